// The service information, login and account operations of ConsumerServiceClient.
#include "client/ConsumerServiceClient.h"

#include <chrono>
#include <utility>

#include "service/AccountDeletion.h"

namespace velmora {

using namespace std::chrono_literals;

Awaitable<ConsumerServiceInfo> ConsumerServiceClient::serviceInfo() const
{
    const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/service-info", .timeout = 10s};
    co_return co_await call(request, decodeConsumerServiceInfo);
}

Awaitable<ConsumerSMSChallenge> ConsumerServiceClient::requestSMS(SMSRequest sms) const
{
    checked([&] { checkSMSRequest(sms); }); // the phone rule first
    validateTaskID(sms.deviceId);
    const auto request = ServiceRequest{
        .method = HttpMethod::post, .path = "v1/auth/sms", .timeout = 15s, .body = encodeSMSRequest(sms)};
    co_return co_await call(request, decodeSMSRequestReply);
}

Awaitable<ConsumerLoginSession> ConsumerServiceClient::verifySMS(SMSVerification verification) const
{
    checked([&] { checkSMSVerification(verification); }); // the challenge, then the code
    validateTaskID(verification.deviceId);
    const auto request = ServiceRequest{.method = HttpMethod::post,
        .path = "v1/auth/session",
        .timeout = 10s,
        .body = encodeSMSVerification(verification)};
    co_return co_await call(request, decodeSMSVerificationReply);
}

Awaitable<ConsumerAccountSnapshot> ConsumerServiceClient::snapshot() const
{
    const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/me", .timeout = 10s};
    co_return co_await call(request, decodeConsumerAccountSnapshot);
}

Awaitable<ConsumerAccount> ConsumerServiceClient::account() const
{
    const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/me", .timeout = 10s};
    // The whole snapshot must decode: a reply with a broken quota is no account either.
    const auto decode = [](const nlohmann::json& json) { return decodeConsumerAccountSnapshot(json).account; };
    co_return co_await call(request, decode);
}

Awaitable<std::vector<ConsumerCard>> ConsumerServiceClient::resetCards() const
{
    const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/reset-cards", .timeout = 10s};
    co_return co_await call(request, decodeCardList);
}

Awaitable<void> ConsumerServiceClient::useResetCard(std::string requestId) const
{
    validateTaskID(requestId);
    const auto request = ServiceRequest{.method = HttpMethod::post,
        .path = "v1/reset-cards/use",
        .timeout = 10s,
        .body = encodeResetCardUse(requestId)};
    co_await send(request);
}

Awaitable<std::vector<ConsumerDevice>> ConsumerServiceClient::devices() const
{
    const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/devices", .timeout = 10s};
    co_return co_await call(request, decodeDeviceList);
}

Awaitable<void> ConsumerServiceClient::revokeDevice(std::string deviceId) const
{
    validateTaskID(deviceId);
    const auto request = ServiceRequest{.method = HttpMethod::del, .path = "v1/devices/" + deviceId, .timeout = 10s};
    co_await send(request);
}

Awaitable<void> ConsumerServiceClient::signOut() const
{
    const auto request = ServiceRequest{.method = HttpMethod::del, .path = "v1/session", .timeout = 10s};
    co_await send(request);
}

Awaitable<void> ConsumerServiceClient::deleteAccount() const
{
    const auto request = ServiceRequest{
        .method = HttpMethod::del, .path = "v1/account", .timeout = 10s, .body = encodeAccountDeletion()};
    co_await call(request, checkAccountDeletionReply);
}

} // namespace velmora
