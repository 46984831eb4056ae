/*
 * Plays the service behind voice tasks. Requests are recorded with their arguments and then held
 * until the test answers them, whereas channel answers at once with a new fake channel or a
 * scripted error. A test usually answers a creation with creationFor and then drives the channel
 * it finds in channels().
 */
#include "support/FakeVoiceService.h"

#include <utility>

namespace velmora::testing {

Awaitable<VoiceTaskCreation> FakeVoiceService::createVoice(
    VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language)
{
    // The arguments are moved into the record before the wait, so the test can read the task id it
    // has to answer for.
    m_creations.push_back({mode, std::move(taskId), std::move(vocabulary), std::move(language)});
    co_return co_await creates.hold();
}

Awaitable<void> FakeVoiceService::cancelVoice(std::string taskId)
{
    m_cancelled.push_back(std::move(taskId));
    co_await cancels.hold();
}

Awaitable<ConsumerTaskStatus> FakeVoiceService::taskStatus(std::string taskId)
{
    m_statusRequests.push_back(std::move(taskId));
    co_return co_await statuses.hold();
}

std::shared_ptr<VoiceChannel> FakeVoiceService::channel(const VoiceTaskCreation&)
{
    // Taking the error out makes it fail a single call; that call adds nothing to channels(), so
    // the list holds only channels really handed out.
    if (auto error = std::exchange(m_channelError, nullptr))
        std::rethrow_exception(error);
    auto made = std::make_shared<FakeVoiceChannel>();
    // The list shares ownership, so the test can still inspect a channel after its user has
    // dropped it.
    m_channels.push_back(made);
    return made;
}

VoiceTaskCreation FakeVoiceService::creationFor(const std::string& taskId, std::int64_t attempt)
{
    // The stream fields come from the kVoiceStream constants rather than literals, so this answer
    // follows them when they change.
    return VoiceTaskCreation{
        .task = {.id = taskId, .state = "active", .attempt = attempt},
        .streamToken = "stream-token",
        .streamPath = std::string{kVoiceStreamPath},
        .format = std::string{kVoiceStreamFormat},
        .sampleRate = kVoiceStreamSampleRate,
        .channels = kVoiceStreamChannels,
        .maxRecordingMs = kVoiceStreamMaxRecordingMs,
    };
}

} // namespace velmora::testing
