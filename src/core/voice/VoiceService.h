#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/Asio.h"
#include "service/ConsumerTaskStatus.h"
#include "service/VoiceTaskCreation.h"
#include "voice/VoiceChannel.h"
#include "voice/VoiceMode.h"

namespace velmora {

// The service's voice operations as the voice session needs them; the signed-in service
// client implements it. The session holds it by shared_ptr for as long as it is attached,
// calls it on the UI executor and resumes there. Failures are ConsumerServiceError;
// cancelling the awaiting task ends the call with Cancelled.
class VoiceService {
public:
    virtual ~VoiceService() = default;

    // Creates the voice task `taskId` (a client-made UUID). The vocabulary is cleaned again
    // before sending, and "zh" is the language the service assumes.
    virtual Awaitable<VoiceTaskCreation> createVoice(
        VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language)
        = 0;
    // Asks the service to cancel the task; callers ignore its failures.
    virtual Awaitable<void> cancelVoice(std::string taskId) = 0;
    virtual Awaitable<ConsumerTaskStatus> taskStatus(std::string taskId) = 0;
    // The task's stream, not yet connected. Throws ConsumerServiceError (invalidResponse)
    // when the creation allows no stream, or (invalidEndpoint) when no stream address can
    // be formed. The session task and its sender share the channel, hence shared_ptr.
    [[nodiscard]] virtual std::shared_ptr<VoiceChannel> channel(const VoiceTaskCreation& creation) = 0;
};

} // namespace velmora
