#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "service/VoiceReceipt.h"

namespace velmora {

// What one accepted frame of the voice stream tells the session.
struct VoiceUpdate {
    // The service is ready for audio.
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    // The current text of one sentence of the running recognition.
    struct Transcript {
        std::int64_t sentenceId = 0; // from 1
        std::string text = {};
        bool final = false;
        bool operator==(const Transcript&) const = default;
    };
    // The whole recognised text.
    struct Recognized {
        std::string text = {};
        bool operator==(const Recognized&) const = default;
    };
    // The finished text, to be acknowledged with its delivery identifier.
    struct Result {
        std::string original = {};
        std::string text = {};
        std::string deliveryId = {};
        bool polished = true; // false: the recognised text came back untidied
        bool operator==(const Result&) const = default;
    };
    // The service stopped the recording itself: it is producing the text now.
    struct Processing {
        bool operator==(const Processing&) const = default;
    };
    // The service ended the recording at its length limit.
    struct RecordingLimit {
        bool operator==(const RecordingLimit&) const = default;
    };
    // The service cancelled the task.
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    // The service failed the task with a code (already normalised by the stream).
    struct Failure {
        std::string code = {};
        bool operator==(const Failure&) const = default;
    };

    using Value = std::variant<Ready, Transcript, Recognized, Result, VoiceReceipt, Failure, Processing, RecordingLimit,
        Cancelled>;

    Value value = Ready{};

    bool operator==(const VoiceUpdate&) const = default;
};

} // namespace velmora
