#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <nlohmann/json.hpp>

#include "client/HttpTransport.h"
#include "client/VoiceTaskRequest.h"
#include "lookup/LookupDelivery.h"
#include "lookup/LookupService.h"
#include "lookup/WireWord.h"
#include "runtime/Asio.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerCard.h"
#include "service/ConsumerDevice.h"
#include "service/ConsumerDiagnostics.h"
#include "service/ConsumerLoginSession.h"
#include "service/ConsumerServiceError.h"
#include "service/ConsumerServiceInfo.h"
#include "service/ConsumerTaskStatus.h"
#include "service/DictionaryItem.h"
#include "service/SMSRequest.h"
#include "service/ServiceCheckError.h"
#include "service/VoiceTaskCreation.h"
#include "vocabulary/WordSyncService.h"
#include "voice/VoiceMode.h"
#include "voice/VoiceService.h"

namespace velmora {

class ConsumerVoiceConnection;

// Whether a request may be sent a second time after its connection was lost during the
// transfer. Only the lookup operations may: their result and charge must not be lost.
enum class Resend { never, onceOnLostConnection };

// One operation's request, as the operation describes it.
struct ServiceRequest {
    HttpMethod method = HttpMethod::get;
    std::string path; // relative to the endpoint, no leading "/": "v1/me"
    std::chrono::milliseconds timeout = std::chrono::seconds{10};
    std::optional<nlohmann::json> body = {}; // a JSON object, sent compact; none: no body
    Resend resend = Resend::never;
};

// The typed client of the vendor's service: an endpoint, an optional bearer token and an
// HTTP session of its own. A value: copies share the session, which goes with the last
// copy (and the last request still running on it). No cache, no cookies; the session may
// keep a few idle connections of its own for the next calls (BeastHttpTransport).
//
// Operations are members built on the pipeline below (prepared, call, send), each a few
// lines, and none of them a coroutine:
//
//     Awaitable<ConsumerTaskStatus> ConsumerServiceClient::taskStatus(std::string taskID) const
//     {
//         return prepared([&] {
//             validateTaskID(taskID); // a refused identifier sends nothing
//             const auto request = ServiceRequest{.method = HttpMethod::get, .path = "v1/tasks/" + taskID};
//             return call(request, decodeConsumerTaskStatus);
//         });
//     }
//
// A member coroutine would start only when its task first runs, and read a client that
// may be gone by then (short-lived clients are dropped as soon as the call is made). So
// the checks run and the request is built at the call, and the run that is returned
// holds copies of the endpoint, the token and the session.
//
// Every failure is ConsumerServiceError or Cancelled; transport, TLS and JSON errors never
// leave the client. Operations may run concurrently from any serial executor (the UI
// executor, a strand) and resume there.
//
// The operations keep no state. Each sends one request (the lookup operations one more
// after a lost connection). An identifier that goes into a path, and the SMS phone and
// code, are checked first: a refused one fails with invalidResponse and sends nothing.
// Operations returning nothing do not read the reply: any 2xx body succeeds.
class ConsumerServiceClient : public LookupService, public WordSyncService, public VoiceService {
public:
    static constexpr std::size_t kMaxReplyBytes = 65'536;

    // Builds the client's own default session: HTTP over the background executor, the
    // system's trust store, no redirects, a 10-second session time-out. Throws
    // ConsumerServiceError invalidEndpoint or invalidSession (see validate).
    ConsumerServiceClient(
        boost::urls::url_view endpoint, std::optional<std::string> bearer, asio::any_io_executor background);
    // The same over a given session (tests, or a session shared on purpose).
    ConsumerServiceClient(
        boost::urls::url_view endpoint, std::optional<std::string> bearer, std::shared_ptr<HttpTransport> session);

    // The construction rules without building anything. The endpoint: https with a host, or
    // http on exactly 127.0.0.1 or ::1; a port is allowed; no user information, password,
    // query or fragment (even empty); the path empty or "/". Else invalidEndpoint. The
    // token, when given: 1 to 128 ASCII letters, digits, "-" or "_". Else invalidSession.
    static void validate(boost::urls::url_view endpoint, const std::optional<std::string>& bearer);
    // Splits endpoint text (a stored session's, the fixture file's) into a URL. Throws
    // invalidEndpoint when it cannot be split; the rules are left to validate.
    [[nodiscard]] static boost::urls::url parseEndpoint(std::string_view text);

    // The identifier rule, applied before an identifier goes into a request: 8 to 100
    // ASCII letters, digits, "-" or "_". Throws invalidResponse otherwise.
    static void validateTaskID(std::string_view identifier);
    [[nodiscard]] static bool isValidTaskID(std::string_view identifier) noexcept;

    [[nodiscard]] const boost::urls::url& endpoint() const noexcept { return m_endpoint; }
    [[nodiscard]] const std::optional<std::string>& bearer() const noexcept { return m_bearer; }
    // The session every request of this client, and its voice stream, goes through.
    [[nodiscard]] const std::shared_ptr<HttpTransport>& session() const noexcept { return m_session; }

    // Voice tasks. `taskId` of createVoice is client-made and sent unchecked; the
    // vocabulary is cleaned and "zh" left out (encodeVoiceTaskRequest). The creation must
    // name the task sent (else invalidResponse); otherwise it is only decoded here: its
    // stream parameters are checked when the stream is opened.
    [[nodiscard]] Awaitable<VoiceTaskCreation> createVoice(
        VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language) const;
    [[nodiscard]] Awaitable<void> cancelVoice(std::string taskId) const; // cancelTask
    [[nodiscard]] Awaitable<void> cancelTask(std::string taskId) const;
    // Only decoded: what a status is worth is the caller's decision.
    [[nodiscard]] Awaitable<ConsumerTaskStatus> taskStatus(std::string taskId) const;
    [[nodiscard]] Awaitable<void> reportVoiceMetrics(std::string taskId, VoiceMetricsReport report) const;
    [[nodiscard]] Awaitable<VoiceTaskCreation> retryVoice(std::string taskId) const;

    // Lookups, resent once after a lost connection so that neither a result nor its charge
    // is lost. `id` is the client-made task identifier; the creation sends it unchecked.
    // The delivery is checked against the request (decodeLookupCreation), the receipt
    // against the task (decodeLookupConfirmation).
    [[nodiscard]] Awaitable<LookupDelivery> createLookup(std::string word, std::string context, std::string id) const;
    [[nodiscard]] Awaitable<LookupReceipt> confirmLookup(std::string id, std::string deliveryId) const;
    // The task's counting receipt; nothing when the service shows none that counts for it,
    // which is no error. Fails only for an undecodable reply or the pipeline's errors.
    [[nodiscard]] Awaitable<std::optional<LookupReceipt>> lookupReceipt(std::string id) const;

    // The translation box: the translated text, its language codes echoed exactly.
    [[nodiscard]] Awaitable<std::string> translate(std::string text, std::string from, std::string to) const;
    // The dictionary search: at most 3 items in the service's order, possibly none; one
    // bad item refuses them all.
    [[nodiscard]] Awaitable<std::vector<DictionaryItem>> dictionary(std::string query) const;

    // Login and account. The SMS operations are made with a client without token; the
    // phone, the challenge identifier, the code and the device identifier are checked
    // before sending. A login token breaking the token rule fails verifySMS with
    // invalidSession.
    [[nodiscard]] Awaitable<ConsumerServiceInfo> serviceInfo() const;
    [[nodiscard]] Awaitable<ConsumerSMSChallenge> requestSMS(SMSRequest request) const;
    [[nodiscard]] Awaitable<ConsumerLoginSession> verifySMS(SMSVerification verification) const;
    [[nodiscard]] Awaitable<ConsumerAccountSnapshot> snapshot() const;
    [[nodiscard]] Awaitable<ConsumerAccount> account() const; // the snapshot's account
    [[nodiscard]] Awaitable<std::vector<ConsumerCard>> resetCards() const;
    [[nodiscard]] Awaitable<void> useResetCard(std::string requestId) const;
    [[nodiscard]] Awaitable<std::vector<ConsumerDevice>> devices() const;
    [[nodiscard]] Awaitable<void> revokeDevice(std::string deviceId) const;
    [[nodiscard]] Awaitable<void> signOut() const;
    // Succeeds only on a reply {"deleted": true}.
    [[nodiscard]] Awaitable<void> deleteAccount() const;

    // Feedback and diagnostics; `id` is a new client-made identifier per report.
    [[nodiscard]] Awaitable<void> sendFeedback(FeedbackReport report) const;
    [[nodiscard]] Awaitable<void> reportPermissionBlock(ConsumerPermissionBlock value, std::string id) const;
    [[nodiscard]] Awaitable<void> reportLookupReadIssue(ConsumerLookupReadIssue value, std::string id) const;
    [[nodiscard]] Awaitable<void> reportOnboarding(ConsumerOnboardingStep value, std::string id) const;

    // The user's own word list: the merge sends the list exactly as given and checks only
    // the revision and the count (decodeWordMerge); the words are the syncer's to judge.
    [[nodiscard]] Awaitable<WireWordList> mergeWords(std::vector<WireWord> words) const;
    [[nodiscard]] Awaitable<void> deleteSyncedWords() const;

    // LookupService and WordSyncService, as the coordinators and the syncer hold the
    // signed-in client: each forwards to the operation of the same name.
    [[nodiscard]] Awaitable<LookupDelivery> createLookup(
        std::string word, std::string context, std::string id) override;
    [[nodiscard]] Awaitable<LookupReceipt> confirmLookup(std::string id, std::string deliveryId) override;
    [[nodiscard]] Awaitable<std::optional<LookupReceipt>> lookupReceipt(std::string id) override;
    [[nodiscard]] Awaitable<void> cancelTask(std::string id) override;
    [[nodiscard]] Awaitable<WireWordList> mergeWords(std::vector<WireWord> words) override;
    // VoiceService, as the voice session holds the signed-in client: the task operations
    // forward to those of the same name; channel is the voice stream's (below).
    [[nodiscard]] Awaitable<VoiceTaskCreation> createVoice(
        VoiceMode mode, std::string taskId, std::vector<std::string> vocabulary, std::string language) override;
    [[nodiscard]] Awaitable<void> cancelVoice(std::string taskId) override;
    [[nodiscard]] Awaitable<ConsumerTaskStatus> taskStatus(std::string taskId) override;

    // A failed check of the service's records, as the client's error of the same kind.
    [[nodiscard]] static ConsumerServiceError fromCheck(const ServiceCheckError& error);

    // Runs a local check or body encoder of an operation before anything is sent: a
    // ServiceCheckError becomes ConsumerServiceError of its kind, a JsonDecodeError
    // invalidResponse.
    template <typename Check> static decltype(auto) checked(Check&& check)
    {
        try {
            return std::forward<Check>(check)();
        } catch (const ServiceCheckError& error) {
            throw fromCheck(error);
        } catch (const ConsumerServiceError&) {
            throw;
        } catch (const std::exception&) { // JsonDecodeError, nlohmann's own
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse};
        }
    }

    // The voice stream of a created task (ConsumerServiceClientStream.cpp). Checks the
    // creation's stream parameters (checkVoiceStream: invalidResponse) and forms the stream
    // address from the endpoint ("wss" for https, else "ws"; invalidEndpoint when it cannot
    // be formed), then makes the connection on this client's session: bound to the address,
    // not opened, nothing sent. Neither token travels in the address or in a header; the
    // stream token is kept for the connection's first frame. The task identifier is not put
    // through the identifier rule. Callable from any thread.
    [[nodiscard]] std::shared_ptr<ConsumerVoiceConnection> voiceConnection(const VoiceTaskCreation& creation) const;
    // The voice service's channel: voiceConnection as a VoiceChannel; failures pass through.
    [[nodiscard]] std::shared_ptr<VoiceChannel> channel(const VoiceTaskCreation& creation) override;

protected:
    // Protected, not private, only so that tests can reach the pipeline through a subclass.

    // The request pipeline: returns the body of a 2xx reply (possibly empty). Fails with
    // server, invalidResponse or network, or Cancelled when the calling task is cancelled,
    // which is checked at the transfer and again once a reply has arrived.
    [[nodiscard]] Awaitable<std::string> request(ServiceRequest request) const;

    // The pipeline, then `decode(const nlohmann::json&)` on the 2xx body. A body that is not
    // JSON, and a JsonDecodeError or nlohmann error from `decode`, end as invalidResponse; a
    // ServiceCheckError from `decode` as ConsumerServiceError of its kind (a login token
    // breaking the token rule: invalidSession).
    template <typename Decode>
    [[nodiscard]] Awaitable<std::invoke_result_t<Decode&, const nlohmann::json&>> call(
        ServiceRequest request, Decode decode) const
    {
        return decodeAfter(this->request(std::move(request)), std::move(decode));
    }

    // The pipeline for operations whose reply is not read: any 2xx body succeeds.
    [[nodiscard]] Awaitable<void> send(ServiceRequest request) const;

    // How every operation starts: `prepare` runs now, while the client surely exists, checks
    // the arguments and returns the run from `call` or `send`, which has copied what it
    // needs. The run never reads the client, so it may outlive it. A check that fails here
    // fails the run where it is awaited, as a failure during the run would.
    template <typename Prepare> static std::invoke_result_t<Prepare&> prepared(Prepare&& prepare)
    {
        try {
            return prepare();
        } catch (...) {
            return failedRun<typename std::invoke_result_t<Prepare&>::value_type>(std::current_exception());
        }
    }

    template <typename Decode>
    static auto decodeReply(std::string_view body, Decode& decode)
        -> std::invoke_result_t<Decode&, const nlohmann::json&>
    {
        const auto json = parseReply(body);
        return checked([&]() -> decltype(auto) { return decode(json); });
    }

    // Throws invalidResponse for text that is not JSON.
    [[nodiscard]] static nlohmann::json parseReply(std::string_view body);

private:
    // Parameters by value: the run owns the reply and the decoder.
    template <typename Decode>
    static Awaitable<std::invoke_result_t<Decode&, const nlohmann::json&>> decodeAfter(
        Awaitable<std::string> reply, Decode decode)
    {
        const auto body = co_await std::move(reply);
        co_return decodeReply(body, decode);
    }

    template <typename T> static Awaitable<T> failedRun(std::exception_ptr failure)
    {
        co_await asio::this_coro::executor; // a coroutine, so the failure waits for its await
        std::rethrow_exception(std::move(failure));
    }

    boost::urls::url m_endpoint;
    std::optional<std::string> m_bearer;
    std::shared_ptr<HttpTransport> m_session;
};

} // namespace velmora
