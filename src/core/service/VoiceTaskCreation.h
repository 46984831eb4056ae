#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>
#include <nlohmann/json_fwd.hpp>

namespace velmora {

// The voice task as the service created it.
struct VoiceTaskIdentity {
    std::string id = {}; // the identifier the client sent
    std::string state = {}; // "active" for a task that may stream
    std::int64_t attempt = 0;

    bool operator==(const VoiceTaskIdentity&) const = default;
};

// The reply of creating a voice task and of retrying one. The stream fields are optional
// only for decoding: checkVoiceStream refuses a creation that lacks any of them.
struct VoiceTaskCreation {
    VoiceTaskIdentity task = {};
    std::optional<std::string> streamToken = {}; // authenticates the stream's first frame, once
    std::optional<std::string> streamPath = {};
    std::optional<std::string> format = {};
    std::optional<std::int64_t> sampleRate = {};
    std::optional<std::int64_t> channels = {};
    std::optional<std::int64_t> maxRecordingMs = {};

    bool operator==(const VoiceTaskCreation&) const = default;
};

// The stream parameters this client speaks; a creation asking for anything else is refused.
inline constexpr std::string_view kVoiceStreamPath = "/v1/voice/stream";
inline constexpr std::string_view kVoiceStreamFormat = "pcm16le";
inline constexpr std::int64_t kVoiceStreamSampleRate = 16'000;
inline constexpr std::int64_t kVoiceStreamChannels = 1;
inline constexpr std::int64_t kVoiceStreamMaxRecordingMs = 300'000;
inline constexpr std::size_t kMaxStreamTokenCharacters = 100;

// The reply of createVoice and retryVoice: decoding is the only check there; the stream
// parameters are checked when the stream is opened. Throws JsonDecodeError.
[[nodiscard]] VoiceTaskCreation decodeVoiceTaskCreation(const nlohmann::json& json);

// The stream bootstrap's checks of a creation, in order: a stream token of 1 to 100
// characters, the path "/v1/voice/stream", format "pcm16le", 16000 Hz, one channel, a
// 300000 ms limit, task state "active" and attempt at least 1. Throws ServiceCheckError
// (invalidResponse) at the first that fails. The task identifier is not checked.
void checkVoiceStream(const VoiceTaskCreation& creation);

// The stream address for a service endpoint: "wss" for an "https" endpoint and "ws" for
// any other, the endpoint's host and port, the path "/v1/voice/stream", no user, query or
// fragment. Throws ServiceCheckError (invalidEndpoint) when the endpoint is not an absolute
// URL with a host (or, as text, does not parse).
[[nodiscard]] std::string voiceStreamUrl(boost::urls::url_view endpoint);
[[nodiscard]] std::string voiceStreamUrl(std::string_view endpoint);

} // namespace velmora
