/*
 * Turns the JSON description of a stream fault into a checked StreamFault, and keeps what is known
 * of voice streams: single-use tokens, the open socket of a task, the pending faults and a log of
 * streams. Faults wait in order until a step asks for one that is due. openStream returns the
 * index of its log entry; attach keeps such an index beside the socket, so that endStream can
 * record how the stream ended before it drops the connection.
 */
#include "StandinVoice.h"

#include <algorithm>
#include <stdexcept>

#include "RouteTable.h"
#include "StandinWebSocket.h"
#include "support/Digest.h"

namespace velmora::standin {

namespace {

// Never returns, so the code after a failed check can rely on the value having passed it.
[[noreturn]] void refuse(const std::string& problem)
{
    throw std::invalid_argument{"stream fault: " + problem};
}

std::size_t count(const nlohmann::json& value, const char* key, std::size_t max)
{
    // The type is tested first, so negative numbers, fractions and strings are refused here and
    // never converted. The limit itself is allowed, and so is 0; a caller that needs at least 1
    // checks that itself.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
        refuse(std::string{key} + " must be a whole number up to " + std::to_string(max));
    return static_cast<std::size_t>(value.get<std::uint64_t>());
}

InjectedFrame parseFrame(const nlohmann::json& json)
{
    // Exactly one key makes begin() the whole content; on an empty object it could not be read.
    if (!json.is_object() || json.size() != 1)
        refuse("each of frames is an object with one of json, text, binary, textBytes");
    const auto& key = json.begin().key();
    const auto& value = json.begin().value();
    InjectedFrame frame;
    if (key == "json") {
        if (!value.is_object())
            refuse("json must be an object");
        frame.json = value;
    } else if (key == "text") {
        if (!value.is_string())
            refuse("text must be a string");
        frame.text = value.get<std::string>();
    } else if (key == "binary") {
        // Only a size is stored, from 0 to 16777216 bytes.
        frame.binaryBytes = count(value, "binary", 16 * 1024 * 1024);
    } else if (key == "textBytes") {
        frame.textBytes = count(value, "textBytes", 16 * 1024 * 1024);
    } else {
        refuse("unknown frame kind " + key);
    }
    return frame;
}

} // namespace

// These names are also what parseStreamFault accepts for "at", so changing one changes which
// scripts are valid.
std::string_view stepName(StreamStep step) noexcept
{
    switch (step) {
    case StreamStep::ready:
        return "ready";
    case StreamStep::transcript:
        return "transcript";
    case StreamStep::recordingEnded:
        return "recording-ended";
    case StreamStep::recognized:
        return "recognized";
    case StreamStep::result:
        return "result";
    case StreamStep::receipt:
        return "receipt";
    }
    return "ready";
}

StreamFault parseStreamFault(const nlohmann::json& json)
{
    if (!json.is_object())
        refuse("not an object");
    // A misspelt key is refused instead of being ignored, which would leave a script that quietly
    // does less than it says. A new key has to be listed here too.
    static const std::vector<std::string> known = {"at", "afterAudioFrames", "frames", "merge", "then", "code"};
    for (const auto& [key, value] : json.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            refuse("unknown key " + key);
    }
    StreamFault fault;
    if (!json.contains("at") || !json["at"].is_string())
        refuse("at must name a step");
    const auto at = json["at"].get<std::string>();
    // A step missing from this list cannot be scripted, even if stepName knows it.
    const auto steps = {StreamStep::ready, StreamStep::transcript, StreamStep::recordingEnded, StreamStep::recognized,
        StreamStep::result, StreamStep::receipt};
    const auto step = std::find_if(steps.begin(), steps.end(), [&](StreamStep s) { return stepName(s) == at; });
    if (step == steps.end())
        refuse("unknown step " + at);
    fault.at = *step;
    if (json.contains("afterAudioFrames")) {
        if (fault.at != StreamStep::transcript)
            refuse("afterAudioFrames belongs to the transcript step");
        fault.afterAudioFrames
            = static_cast<std::int64_t>(count(json["afterAudioFrames"], "afterAudioFrames", 1'000'000));
        // count lets 0 through, so the lower bound is checked here: 1 is the smallest value
        // accepted, 1000000 the largest.
        if (fault.afterAudioFrames < 1)
            refuse("afterAudioFrames counts from 1");
    }
    if (json.contains("frames")) {
        if (!json["frames"].is_array())
            refuse("frames must be an array");
        for (const auto& frame : json["frames"])
            fault.frames.push_back(parseFrame(frame));
    }
    if (json.contains("merge")) {
        if (!json["merge"].is_object())
            refuse("merge must be an object");
        fault.merge = json["merge"];
    }
    if (json.contains("then")) {
        static const std::map<std::string, StreamThen> thens = {{"continue", StreamThen::carryOn},
            {"skip", StreamThen::skip}, {"drop", StreamThen::drop}, {"silence", StreamThen::silence},
            {"close", StreamThen::close}, {"endRecording", StreamThen::endRecording}};
        // A value that is not a string becomes end() as well, so it gets the same refusal as an
        // unknown word.
        const auto found = json["then"].is_string() ? thens.find(json["then"].get<std::string>()) : thens.end();
        if (found == thens.end())
            refuse("then must be continue, skip, drop, silence, close or endRecording");
        fault.then = found->second;
        if (fault.then == StreamThen::endRecording && fault.at != StreamStep::transcript)
            refuse("endRecording belongs to the transcript step");
    }
    if (json.contains("code")) {
        // Reads fault.then, so "then" has to be parsed before this.
        if (fault.then != StreamThen::close)
            refuse("code belongs to then: close");
        // count sets the upper bound and the next check the lower: 999 passes here and is refused
        // below, 5000 is refused here.
        fault.closeCode = static_cast<int>(count(json["code"], "code", 4999));
        if (fault.closeCode < 1000)
            refuse("code must be a close code from 1000 to 4999");
    }
    return fault;
}

std::string StandinVoice::issueStreamToken(const std::string& taskId, const std::string& accountId)
{
    // Voiding first leaves at most one unused token for a task: issuing a second makes the first
    // worthless.
    voidStreamTokens(taskId);
    auto token = "vst_" + randomUuid();
    m_tokens.insert_or_assign(token, StreamTicket{taskId, accountId});
    return token;
}

std::optional<StreamTicket> StandinVoice::takeStreamToken(std::string_view token)
{
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end())
        return std::nullopt;
    // The ticket is moved out before the erase destroys it. With the entry gone, taking the same
    // token again gives nullopt.
    auto ticket = std::move(found->second);
    m_tokens.erase(found);
    return ticket;
}

void StandinVoice::voidStreamTokens(std::string_view taskId)
{
    std::erase_if(m_tokens, [&](const auto& entry) { return entry.second.taskId == taskId; });
}

bool StandinVoice::hasUnusedToken(std::string_view taskId) const
{
    return std::any_of(
        m_tokens.begin(), m_tokens.end(), [&](const auto& entry) { return entry.second.taskId == taskId; });
}

// Holds the socket weakly, so this entry does not keep a connection alive. The log index must come
// from openStream, as endStream looks it up with at(), which throws when it is out of range.
void StandinVoice::attach(const std::string& taskId, std::weak_ptr<StandinWebSocket> socket, std::size_t log)
{
    m_open.insert_or_assign(taskId, OpenStream{std::move(socket), log});
}

void StandinVoice::endStream(std::string_view taskId, std::string_view why)
{
    const auto found = m_open.find(taskId);
    if (found == m_open.end())
        return;
    // Copied because the erase invalidates the iterator. The entry goes before the socket is
    // dropped, so a further endStream for the task finds nothing and cannot overwrite the recorded
    // reason.
    const auto open = found->second;
    m_open.erase(found);
    m_streams.at(open.log)["end"] = why; // whatever it was doing, this is how it ended
    // The socket may be gone already; the reason is in the log either way.
    if (const auto socket = open.socket.lock())
        socket->drop();
}

namespace {

bool isDue(const StreamFault& fault, StreamStep step, std::int64_t audioFrames)
{
    // The frame count must match exactly: a transcript fault set for frame 3 is due at 3, and no
    // longer at 4. Other steps ignore the count.
    return fault.at == step && (step != StreamStep::transcript || fault.afterAudioFrames == audioFrames);
}

} // namespace

// Removes and returns the first due fault in stored order, so two faults for the same step are
// used up by two calls.
std::optional<StreamFault> StandinVoice::takeFault(StreamStep step, std::int64_t audioFrames)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!isDue(*it, step, audioFrames))
            continue;
        auto fault = std::move(*it);
        m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Searches in the same order as takeFault, so it shows the fault that takeFault would return for
// the same arguments. The pointer leads into the stored list and must not be used after that fault
// is taken.
const StreamFault* StandinVoice::peekFault(StreamStep step, std::int64_t audioFrames) const
{
    for (const auto& fault : m_faults) {
        if (isDue(fault, step, audioFrames))
            return &fault;
    }
    return nullptr;
}

std::size_t StandinVoice::openStream(const StandinRequest& upgrade)
{
    auto headers = nlohmann::json::array();
    for (const auto& header : upgrade.headers)
        headers.push_back({{"name", header.name}, {"value", header.value}});
    // Every key exists from the start, as null, zero or an empty array, so a stream that ends
    // early still shows the same keys as a complete one.
    m_streams.push_back({{"target", upgrade.target}, {"headers", headers}, {"taskId", nullptr}, {"attempt", nullptr},
        {"received", nlohmann::json::array()}, {"sent", nlohmann::json::array()}, {"audioFrames", 0}, {"audioBytes", 0},
        {"audioChecksum", nullptr}, {"lateAudioFrames", 0}, {"clientCloseCode", nullptr}, {"end", nullptr}});
    // The first stream gets 0. Indexes are kept elsewhere, so removing or reordering entries while
    // streams are open would make them point to the wrong one.
    return m_streams.size() - 1;
}

nlohmann::json StandinVoice::streamsJson() const
{
    // Starts as an array so that no streams gives [] and not null.
    auto streams = nlohmann::json::array();
    for (const auto& stream : m_streams)
        streams.push_back(stream);
    return streams;
}

} // namespace velmora::standin
