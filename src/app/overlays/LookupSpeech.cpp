#include "app/overlays/LookupSpeech.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/asio/post.hpp>

namespace velmora {

namespace {
constexpr std::size_t kEndedEarlyKept = 8;
}

std::shared_ptr<LookupSpeech> LookupSpeech::create(
    asio::any_io_executor ui, asio::any_io_executor speechCalls, std::shared_ptr<SpeechEngine> engine)
{
    auto speech = std::shared_ptr<LookupSpeech>{new LookupSpeech{ui, std::move(speechCalls), engine}};
    // The engine reports on its own thread: hand the message to the UI executor, where
    // the current one is known, and never keep the object alive from there.
    engine->setEndHandler(
        [weak = std::weak_ptr<LookupSpeech>{speech}, ui](SpeechEngine::MessageId message, SpeechEngine::End) {
            asio::post(ui, [weak, message] {
                if (auto self = weak.lock())
                    self->ended(message);
            });
        });
    return speech;
}

LookupSpeech::LookupSpeech(
    asio::any_io_executor ui, asio::any_io_executor speechCalls, std::shared_ptr<SpeechEngine> engine)
    : m_ui(std::move(ui)), m_speechCalls(std::move(speechCalls)), m_engine(std::move(engine))
{
}

void LookupSpeech::toggle(Part part, const std::string& text)
{
    const auto was = m_playing.get();
    stop();
    if (was == part || text.empty())
        return;
    m_playing = part;
    // Posted now, not from a task started later, so that a stop asked for after this start
    // reaches the synthesiser after it too.
    asio::post(m_speechCalls, [weak = weak_from_this(), ui = m_ui, engine = m_engine, run = m_run.current(), text] {
        std::optional<SpeechEngine::MessageId> message;
        try {
            message = engine->speak(text, bestVoice(engine->voices("en-US")), synthesiserRate(kRate));
        } catch (const std::exception&) {
            // Nothing was spoken: the UI side shows silence.
        }
        asio::post(ui, [weak, run, message] {
            if (auto self = weak.lock())
                self->started(run, message);
        });
    });
}

void LookupSpeech::started(Generation::Id run, std::optional<SpeechEngine::MessageId> message)
{
    // Stopped or replaced meanwhile: the stop was queued behind this start and cancels it.
    if (!m_run.isCurrent(run))
        return;
    if (!message || std::erase(m_endedEarly, *message) > 0) {
        m_playing = std::nullopt;
        return;
    }
    m_current = message;
}

void LookupSpeech::stop()
{
    m_run.next();
    m_current.reset();
    m_endedEarly.clear();
    m_playing = std::nullopt;
    asio::post(m_speechCalls, [engine = m_engine] { engine->cancel(); });
}

void LookupSpeech::ended(SpeechEngine::MessageId message)
{
    if (!m_current) {
        if (m_playing.get()) {
            m_endedEarly.push_back(message);
            if (m_endedEarly.size() > kEndedEarlyKept)
                m_endedEarly.erase(m_endedEarly.begin());
        }
        return;
    }
    // A late report of a stopped message never clears the one that replaced it.
    if (*m_current != message)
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
