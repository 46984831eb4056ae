#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The desktop's speech synthesiser: installed voices, one message spoken at a time, an
// immediate stop, and a report when a message ends or is cancelled. The calls may block
// on the synthesiser's socket: they run on an executor of their own, one at a time and
// in order, never on the UI thread.
class SpeechEngine {
public:
    using MessageId = std::int64_t;

    struct Voice {
        std::string name = {};
        std::string language = {}; // "en-US"
        std::string variant = {}; // "none" for the voice's own sound
        bool operator==(const Voice&) const = default;
    };

    enum class End { finished, cancelled };
    // Called on any thread (the synthesiser's own) once per message that ended.
    using EndHandler = std::function<void(MessageId, End)>;

    virtual ~SpeechEngine() = default;

    // Set once, before the first `speak`.
    virtual void setEndHandler(EndHandler handler) = 0;
    // The installed voices of `language` ("en-US"); an engine may list more.
    [[nodiscard]] virtual std::vector<Voice> voices(const std::string& language) = 0;
    // Starts speaking `text` with `voice` (none: the synthesiser's default for English)
    // at `rate` (-100 to 100, 0 the user's normal speed). Returns the message's
    // identifier, or nothing when the synthesiser refused it.
    [[nodiscard]] virtual std::optional<MessageId> speak(
        const std::string& text, const std::optional<Voice>& voice, int rate)
        = 0;
    // Stops the message being spoken at once and drops any queued ones.
    virtual void cancel() = 0;
};

} // namespace velmora
