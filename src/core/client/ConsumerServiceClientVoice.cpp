// The voice task operations of ConsumerServiceClient.
#include "client/ConsumerServiceClient.h"

#include <chrono>
#include <utility>

namespace velmora {

using namespace std::chrono_literals;

// Encodes the task, sends it and accepts only a reply about the same task. The parameters are
// moved into task, so later steps read them from there.
Awaitable<VoiceTaskCreation> ConsumerServiceClient::createVoice(
    VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language) const
{
    return prepared([&] {
        const auto task = VoiceTaskRequest{.id = std::move(taskId),
            .mode = mode,
            .vocabulary = std::move(vocabulary),
            .language = std::move(language)};
        // Cleaning the vocabulary runs ICU, whose failure must leave as the client's error too.
        auto body = checked([&] { return encodeVoiceTaskRequest(task); });
        const auto request = ServiceRequest{
            .method = HttpMethod::post, .path = "v1/voice/tasks", .timeout = 10s, .body = std::move(body)};
        // The stream, its cancel, its status and the text record must all name the task
        // that was sent: a reply about another one is refused.
        const auto decode = [id = task.id](const nlohmann::json& json) {
            auto creation = decodeVoiceTaskCreation(json);
            // If "a" was sent and the reply names "b", this throws and the caller gets no
            // creation. The identifier was copied into the decoder because task is gone by the
            // time the reply arrives.
            if (creation.task.id != id)
                throw ServiceCheckError::invalidResponse("VoiceTaskCreation: task.id does not echo the request");
            return creation;
        };
        return call(request, decode);
    });
}

// Voice tasks have no cancel address of their own: this is cancelTask under another name, with the
// identifier check done there.
Awaitable<void> ConsumerServiceClient::cancelVoice(std::string taskId) const
{
    return cancelTask(std::move(taskId));
}

// For the identifier "abc" the path is "v1/tasks/abc/cancel". The check runs first because the
// identifier is joined in unescaped, between two fixed parts of the path.
Awaitable<void> ConsumerServiceClient::cancelTask(std::string taskId) const
{
    return prepared([&] {
        validateTaskID(taskId);
        const auto request
            = ServiceRequest{.method = HttpMethod::post, .path = "v1/tasks/" + taskId + "/cancel", .timeout = 10s};
        return send(request);
    });
}

// Reads the state of a task without changing it. lookupReceipt sends a GET to the same address, so
// a change to the path here concerns both.
Awaitable<ConsumerTaskStatus> ConsumerServiceClient::taskStatus(std::string taskId) const
{
    return prepared([&] {
        validateTaskID(taskId);
        const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/tasks/" + taskId, .timeout = 10s};
        return call(request, decodeConsumerTaskStatus);
    });
}

// The identifier is in the path only; the encoder sees just the report and cannot tell which task
// it belongs to.
Awaitable<void> ConsumerServiceClient::reportVoiceMetrics(std::string taskId, VoiceMetricsReport report) const
{
    return prepared([&] {
        validateTaskID(taskId);
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/tasks/" + taskId + "/metrics",
            .timeout = 10s,
            .body = encodeVoiceMetricsReport(report)};
        return send(request);
    });
}

// Names an existing task instead of sending its mode, vocabulary and language again, hence no
// body. The reply is a full VoiceTaskCreation, so it can be passed to voiceConnection, which takes
// the identifier, attempt and stream token from it.
Awaitable<VoiceTaskCreation> ConsumerServiceClient::retryVoice(std::string taskId) const
{
    return prepared([&] {
        validateTaskID(taskId);
        const auto request
            = ServiceRequest{.method = HttpMethod::post, .path = "v1/voice/tasks/" + taskId + "/retry", .timeout = 10s};
        return call(request, decodeVoiceTaskCreation);
    });
}

Awaitable<VoiceTaskCreation> ConsumerServiceClient::createVoice(
    VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language)
{
    // Going through as_const avoids choosing this overload again, which would never end.
    return std::as_const(*this).createVoice(mode, std::move(taskId), std::move(vocabulary), std::move(language));
}

Awaitable<void> ConsumerServiceClient::cancelVoice(std::string taskId)
{
    // Ends in the const cancelTask by way of the const cancelVoice.
    return std::as_const(*this).cancelVoice(std::move(taskId));
}

Awaitable<ConsumerTaskStatus> ConsumerServiceClient::taskStatus(std::string taskId)
{
    return std::as_const(*this).taskStatus(std::move(taskId));
}

} // namespace velmora
