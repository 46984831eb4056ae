/*
 * Decodes the two replies of signing in by SMS, the challenge and then the session with its token.
 * The invite outcome has its own decoder, reached only through the session.
 */
#include "service/ConsumerLoginSession.h"

#include "support/JsonFields.h"

namespace velmora {

namespace {

ConsumerInviteOutcome decodeConsumerInviteOutcome(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerInviteOutcome"};
    return ConsumerInviteOutcome{
        .state = fields.string("state"),
        .reason = fields.optionalString("reason"),
    };
}

} // namespace

ConsumerSMSChallenge decodeConsumerSMSChallenge(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerSMSChallenge"};
    return ConsumerSMSChallenge{
        .challengeId = fields.string("challengeId"),
        .expiresAt = fields.int64("expiresAt"),
        .retryAfterSeconds = fields.int64("retryAfterSeconds"),
    };
}

ConsumerLoginSession decodeConsumerLoginSession(const nlohmann::json& json)
{
    const JsonFields fields{json, "ConsumerLoginSession"};
    const auto* invite = fields.optionalObject("invite");
    // Without an invite object the field stays empty. The std::optional wrapper is needed because
    // a bare ConsumerInviteOutcome and std::nullopt share no common type for the conditional.
    return ConsumerLoginSession{
        .token = fields.string("token"),
        .expiresAt = fields.int64("expiresAt"),
        .invite = invite ? std::optional{decodeConsumerInviteOutcome(*invite)} : std::nullopt,
    };
}

} // namespace velmora
