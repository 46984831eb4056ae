#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::standin {

struct StandinRequest;
class StandinWebSocket;

// Where in a voice stream a scripted fault strikes: just before the stand-in would send
// that event (README.md).
enum class StreamStep { ready, transcript, recordingEnded, recognized, result, receipt };

// What happens at the step after the fault's frames went out.
enum class StreamThen {
    carryOn, // the step's own event follows (changed by "merge"), and the stream goes on
    skip, // the step's own event is left out; the stream goes on as if it had been sent
    drop, // the connection is cut without a close frame
    silence, // nothing more is sent; the stand-in reads until the client leaves
    close, // a close frame with the fault's code
    endRecording, // (transcript only) the event, then "recording-ended" and the result
};

// One frame a fault sends before the step's own event; exactly one member is set.
struct InjectedFrame {
    std::optional<nlohmann::json> json = {}; // an event; "taskId" and "attempt" filled in when absent, null removes
    std::optional<std::string> text = {}; // a text frame as it stands
    std::optional<std::size_t> binaryBytes = {}; // a binary frame of that many bytes
    std::optional<std::size_t> textBytes = {}; // a transcript event padded to exactly that many bytes
};

struct StreamFault {
    StreamStep at = StreamStep::ready;
    std::int64_t afterAudioFrames = 1; // transcript: the one answering that audio frame
    std::vector<InjectedFrame> frames = {};
    nlohmann::json merge = nlohmann::json::object(); // members set on the step's event; null removes one
    StreamThen then = StreamThen::carryOn;
    int closeCode = 1000;
};

// Throws std::invalid_argument naming what is wrong.
[[nodiscard]] StreamFault parseStreamFault(const nlohmann::json& json);
[[nodiscard]] std::string_view stepName(StreamStep step) noexcept;

// Who a stream token lets in: one attempt of one voice task.
struct StreamTicket {
    std::string taskId;
    std::string accountId;
};

// The voice area of the stand-in: the stream tokens, the scripted stream faults and a log
// of every stream. The tasks themselves live in StandinState::tasks (kind voice), with
// their mode, vocabulary, language and metrics in `detail`. Used on the server's one thread.
class StandinVoice {
public:
    // A fresh one-time token for the task's current attempt; an earlier one is void.
    [[nodiscard]] std::string issueStreamToken(const std::string& taskId, const std::string& accountId);
    // What the token lets in; the token is used up. Nothing for an unknown or used token.
    [[nodiscard]] std::optional<StreamTicket> takeStreamToken(std::string_view token);
    void voidStreamTokens(std::string_view taskId);
    [[nodiscard]] bool hasUnusedToken(std::string_view taskId) const;

    // How long a stream waits after the recording ends before it answers (the recognised
    // text and the result): a real service may answer at once or take a second.
    std::chrono::milliseconds answerDelay{0};

    // Every voice task made, for the control route.
    std::vector<std::string> taskIds;

    void addFault(StreamFault fault) { m_faults.push_back(std::move(fault)); }
    void clearFaults() { m_faults.clear(); }
    // The first fault scripted for this step (for a transcript, for this audio frame), used up.
    [[nodiscard]] std::optional<StreamFault> takeFault(StreamStep step, std::int64_t audioFrames);
    // The same, left in place.
    [[nodiscard]] const StreamFault* peekFault(StreamStep step, std::int64_t audioFrames) const;

    // The log entry of a new stream (README.md): its index, for stream().
    std::size_t openStream(const StandinRequest& upgrade);
    [[nodiscard]] nlohmann::json& stream(std::size_t index) { return m_streams.at(index); }
    [[nodiscard]] nlohmann::json streamsJson() const;
    void clearStreams() { m_streams.clear(); }

    // The open stream of a task, so that cancelling the task elsewhere can end it.
    void attach(const std::string& taskId, std::weak_ptr<StandinWebSocket> socket, std::size_t log);
    void detach(std::string_view taskId) { m_open.erase(std::string{taskId}); }
    // Cuts the task's open stream, if any, logging why.
    void endStream(std::string_view taskId, std::string_view why);

private:
    struct OpenStream {
        std::weak_ptr<StandinWebSocket> socket;
        std::size_t log = 0;
    };

    std::map<std::string, StreamTicket, std::less<>> m_tokens;
    std::vector<StreamFault> m_faults;
    std::deque<nlohmann::json> m_streams; // a deque: an entry stays put while its stream runs
    std::map<std::string, OpenStream, std::less<>> m_open;
};

class RouteTable;
struct StandinState;

// Creating and retrying voice tasks and their metrics (VoiceTaskRoutes.cpp); the shared
// task routes read and cancel them.
void registerVoiceTaskRoutes(RouteTable& routes, StandinState& state);
// The voice stream and the control routes of its faults and log (VoiceStreamRoutes.cpp).
void registerVoiceStreamRoutes(RouteTable& routes, StandinState& state);

} // namespace velmora::standin
