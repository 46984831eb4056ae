#include "app/overlays/LookupSpeech.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/asio/post.hpp>

namespace velmora {

std::shared_ptr<LookupSpeech> LookupSpeech::create(asio::any_io_executor ui, std::shared_ptr<SpeechEngine> engine)
{
    auto speech = std::shared_ptr<LookupSpeech>{new LookupSpeech{ui, engine}};
    // The engine reports on its own thread: hand the message to the UI executor, where
    // the current one is known, and never keep the object alive from there.
    engine->setEndHandler([weak = std::weak_ptr<LookupSpeech>{speech}, ui](SpeechEngine::MessageId message, SpeechEngine::End) {
        asio::post(ui, [weak, message] {
            if (auto self = weak.lock())
                self->ended(message);
        });
    });
    return speech;
}

LookupSpeech::LookupSpeech(asio::any_io_executor ui, std::shared_ptr<SpeechEngine> engine)
    : m_ui(std::move(ui)), m_engine(std::move(engine))
{
}

void LookupSpeech::toggle(Part part, const std::string& text)
{
    const auto was = m_playing.get();
    stop();
    if (was == part || text.empty())
        return;
    const auto message = m_engine->speak(text, bestVoice(m_engine->voices()), synthesiserRate(kRate));
    if (!message)
        return; // the synthesiser refused it: nothing is playing
    m_current = message;
    m_playing = part;
}

void LookupSpeech::stop()
{
    m_current.reset();
    m_playing = std::nullopt;
    m_engine->cancel();
}

void LookupSpeech::ended(SpeechEngine::MessageId message)
{
    // A late report of a stopped message never clears the one that replaced it.
    if (!m_current || *m_current != message)
        return;
    m_current.reset();
    m_playing = std::nullopt;
}

std::optional<SpeechEngine::Voice> LookupSpeech::bestVoice(const std::vector<SpeechEngine::Voice>& voices)
{
    const SpeechEngine::Voice* first = nullptr;
    for (const auto& voice : voices) {
        if (voice.language != "en-US")
            continue;
        if (voice.variant == "none")
            return voice;
        if (!first)
            first = &voice;
    }
    if (first)
        return *first;
    return std::nullopt;
}

int LookupSpeech::synthesiserRate(double rate)
{
    return static_cast<int>(std::lround(std::clamp((rate - 0.5) * 200.0, -100.0, 100.0)));
}

} // namespace velmora
