// The feedback, diagnostics and word-list operations of ConsumerServiceClient, and its
// WordSyncService side.
#include "client/ConsumerServiceClient.h"

#include <chrono>
#include <utility>

#include "client/WordMerge.h"

namespace velmora {

using namespace std::chrono_literals;

Awaitable<void> ConsumerServiceClient::sendFeedback(FeedbackReport report) const
{
    const auto request = ServiceRequest{
        .method = HttpMethod::post, .path = "v1/feedback", .timeout = 10s, .body = encodeFeedbackReport(report)};
    co_await send(request);
}

Awaitable<void> ConsumerServiceClient::reportPermissionBlock(ConsumerPermissionBlock value, std::string id) const
{
    validateTaskID(id);
    const auto request = ServiceRequest{.method = HttpMethod::post,
        .path = "v1/diagnostics/permission-blocks",
        .timeout = 10s,
        .body = encodePermissionBlockReport(value, id)};
    co_await send(request);
}

Awaitable<void> ConsumerServiceClient::reportLookupReadIssue(ConsumerLookupReadIssue value, std::string id) const
{
    validateTaskID(id);
    const auto request = ServiceRequest{.method = HttpMethod::post,
        .path = "v1/diagnostics/lookup-read-issues",
        .timeout = 10s,
        .body = encodeLookupReadIssueReport(value, id)};
    co_await send(request);
}

Awaitable<void> ConsumerServiceClient::reportOnboarding(ConsumerOnboardingStep value, std::string id) const
{
    validateTaskID(id);
    const auto request = ServiceRequest{.method = HttpMethod::post,
        .path = "v1/diagnostics/onboarding",
        .timeout = 10s,
        .body = encodeOnboardingReport(value, id)};
    co_await send(request);
}

Awaitable<WireWordList> ConsumerServiceClient::mergeWords(std::vector<WireWord> words) const
{
    const auto request
        = ServiceRequest{.method = HttpMethod::put, .path = "v1/words", .timeout = 20s, .body = encodeWordMerge(words)};
    co_return co_await call(request, decodeWordMerge);
}

Awaitable<void> ConsumerServiceClient::deleteSyncedWords() const
{
    const auto request = ServiceRequest{.method = HttpMethod::del, .path = "v1/words", .timeout = 20s};
    co_await send(request);
}

Awaitable<WireWordList> ConsumerServiceClient::mergeWords(std::vector<WireWord> words)
{
    return std::as_const(*this).mergeWords(std::move(words));
}

} // namespace velmora
