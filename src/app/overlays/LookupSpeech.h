#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "system/SpeechEngine.h"

namespace velmora {

// Reads an English word or its sentence aloud, one at a time. A second request for the
// part that is playing stops it; a request for the other part switches to it.
//
// Lives on the UI executor. The engine's calls run in order on `speechCalls` (one at a
// time: a strand or a thread of their own), so a stop queued after a start always
// cancels it; the engine's end reports are posted to the UI executor and matched by
// message there.
class LookupSpeech : public std::enable_shared_from_this<LookupSpeech> {
public:
    enum class Part { word, sentence };

    static constexpr double kRate = 0.46; // of the 0 to 1 scale where 0.5 is normal speed

    [[nodiscard]] static std::shared_ptr<LookupSpeech> create(
        asio::any_io_executor ui, asio::any_io_executor speechCalls, std::shared_ptr<SpeechEngine> engine);

    LookupSpeech(const LookupSpeech&) = delete;
    LookupSpeech& operator=(const LookupSpeech&) = delete;

    void toggle(Part part, const std::string& text);
    // Silence at once; what the model calls when a lookup starts or closes and when the
    // account goes away.
    void stop();

    [[nodiscard]] ChangeSignal& changed() noexcept { return m_changed; }
    [[nodiscard]] const std::optional<Part>& playing() const noexcept { return m_playing.get(); }

    // The first voice whose language is exactly "en-US", one with the variant "none"
    // preferred; nothing when there is none (the engine's default English then speaks).
    [[nodiscard]] static std::optional<SpeechEngine::Voice> bestVoice(const std::vector<SpeechEngine::Voice>& voices);
    // The 0 to 1 rate scale (0.5 normal) on the synthesiser's -100 to 100 (0 normal).
    [[nodiscard]] static int synthesiserRate(double rate);

private:
    LookupSpeech(asio::any_io_executor ui, asio::any_io_executor speechCalls, std::shared_ptr<SpeechEngine> engine);
    void started(Generation::Id run, std::optional<SpeechEngine::MessageId> message);
    void ended(SpeechEngine::MessageId message);

    asio::any_io_executor m_ui;
    asio::any_io_executor m_speechCalls;
    std::shared_ptr<SpeechEngine> m_engine;
    ChangeSignal m_changed;
    Published<std::optional<Part>> m_playing{m_changed};
    Generation m_run; // one per started message; a stop renews it
    std::optional<SpeechEngine::MessageId> m_current;
    // Messages that ended while their start was still on its way back: a very short text
    // may be over before its identifier reaches the UI thread.
    std::vector<SpeechEngine::MessageId> m_endedEarly;
};

} // namespace velmora
