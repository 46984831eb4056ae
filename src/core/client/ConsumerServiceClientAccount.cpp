// The service information, login and account operations of ConsumerServiceClient.
#include "client/ConsumerServiceClient.h"

#include <chrono>
#include <utility>

#include "service/AccountDeletion.h"

namespace velmora {

using namespace std::chrono_literals;

// The lambda refers to its surroundings by reference and the function is no coroutine, so those
// references hold only until the function returns. In the methods with parameters, checks and
// encoding therefore have to run before the awaitable is handed back, not when it is first
// awaited.
Awaitable<ConsumerServiceInfo> ConsumerServiceClient::serviceInfo() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/service-info", .timeout = 10s};
        return call(request, decodeConsumerServiceInfo);
    });
}

// Both checks come before the body is encoded, so a request that fails one is never built. With a
// bad phone number and a bad device identifier together, the phone number is the one complained
// about.
Awaitable<ConsumerSMSChallenge> ConsumerServiceClient::requestSMS(SMSRequest sms) const
{
    return prepared([&] {
        checked([&] { checkSMSRequest(sms); }); // the phone rule first
        // Device identifiers follow the same rule as task identifiers, so one check serves both.
        validateTaskID(sms.deviceId);
        const auto request = ServiceRequest{
            .method = HttpMethod::post, .path = "v1/auth/sms", .timeout = 15s, .body = encodeSMSRequest(sms)};
        return call(request, decodeSMSRequestReply);
    });
}

// The second half of the login begun by requestSMS. The decoded session is only returned: nothing
// here saves it or starts using its token, which is left to the caller.
Awaitable<ConsumerLoginSession> ConsumerServiceClient::verifySMS(SMSVerification verification) const
{
    return prepared([&] {
        checked([&] { checkSMSVerification(verification); }); // the challenge, then the code
        validateTaskID(verification.deviceId);
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/auth/session",
            .timeout = 10s,
            .body = encodeSMSVerification(verification)};
        return call(request, decodeSMSVerificationReply);
    });
}

// Reads the same address as account() but hands back all that was decoded, so a caller needing the
// account and more of the snapshot should call this once instead of both.
Awaitable<ConsumerAccountSnapshot> ConsumerServiceClient::snapshot() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/me", .timeout = 10s};
        return call(request, decodeConsumerAccountSnapshot);
    });
}

Awaitable<ConsumerAccount> ConsumerServiceClient::account() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/me", .timeout = 10s};
        // The whole snapshot must decode: a reply with a broken quota is no account either.
        const auto decode = [](const nlohmann::json& json) { return decodeConsumerAccountSnapshot(json).account; };
        return call(request, decode);
    });
}

Awaitable<std::vector<ConsumerCard>> ConsumerServiceClient::resetCards() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/reset-cards", .timeout = 10s};
        return call(request, decodeCardList);
    });
}

// The identifier travels in the body, not in the path, and is checked before it is encoded. There
// is no result to decode, so the request goes through send and not through call.
Awaitable<void> ConsumerServiceClient::useResetCard(std::string requestId) const
{
    return prepared([&] {
        validateTaskID(requestId);
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/reset-cards/use",
            .timeout = 10s,
            .body = encodeResetCardUse(requestId)};
        return send(request);
    });
}

Awaitable<std::vector<ConsumerDevice>> ConsumerServiceClient::devices() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/devices", .timeout = 10s};
        return call(request, decodeDeviceList);
    });
}

// The identifier becomes the last path segment exactly as given, with no escaping here, so the
// check has to come before the path is joined. For example, "abc" gives "v1/devices/abc".
Awaitable<void> ConsumerServiceClient::revokeDevice(std::string deviceId) const
{
    return prepared([&] {
        validateTaskID(deviceId);
        const auto request
            = ServiceRequest{.method = HttpMethod::del, .path = "v1/devices/" + deviceId, .timeout = 10s};
        return send(request);
    });
}

// Only asks the service to end the session. Nothing local is cleared here, so a session kept in a
// ConsumerSessionVault stays there until its clear() is called.
Awaitable<void> ConsumerServiceClient::signOut() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::del, .path = "v1/session", .timeout = 10s};
        return send(request);
    });
}

// Unlike signOut and revokeDevice, this DELETE carries a body and its reply is examined:
// checkAccountDeletionReply takes the decoder's place in call although there is no value to
// return.
Awaitable<void> ConsumerServiceClient::deleteAccount() const
{
    return prepared([&] {
        const auto request = ServiceRequest{
            .method = HttpMethod::del, .path = "v1/account", .timeout = 10s, .body = encodeAccountDeletion()};
        return call(request, checkAccountDeletionReply);
    });
}

} // namespace velmora
