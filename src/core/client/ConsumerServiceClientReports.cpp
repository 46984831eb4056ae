// The feedback, diagnostics and word-list operations of ConsumerServiceClient, and its
// WordSyncService side.
#include "client/ConsumerServiceClient.h"

#include <chrono>
#include <utility>

#include "client/WordMerge.h"

namespace velmora {

using namespace std::chrono_literals;

// A report has no identifier to check here, so it goes straight to the encoder. Anything the
// encoder throws arises before a request exists.
Awaitable<void> ConsumerServiceClient::sendFeedback(FeedbackReport report) const
{
    return prepared([&] {
        const auto request = ServiceRequest{
            .method = HttpMethod::post, .path = "v1/feedback", .timeout = 10s, .body = encodeFeedbackReport(report)};
        return send(request);
    });
}

// The identifier is checked first and then encoded next to the value; it is not part of the path.
// The two diagnostics below follow the same order and differ in their path and encoder.
Awaitable<void> ConsumerServiceClient::reportPermissionBlock(ConsumerPermissionBlock value, std::string id) const
{
    return prepared([&] {
        validateTaskID(id);
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/diagnostics/permission-blocks",
            .timeout = 10s,
            .body = encodePermissionBlockReport(value, id)};
        return send(request);
    });
}

// Takes the identifier from the caller instead of making one, so a caller that reports the same
// issue again can repeat the identifier it used before.
Awaitable<void> ConsumerServiceClient::reportLookupReadIssue(ConsumerLookupReadIssue value, std::string id) const
{
    return prepared([&] {
        validateTaskID(id);
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/diagnostics/lookup-read-issues",
            .timeout = 10s,
            .body = encodeLookupReadIssueReport(value, id)};
        return send(request);
    });
}

// Returns nothing on success, as the other reports do: send is given no decoder, so no reply
// content reaches the caller.
Awaitable<void> ConsumerServiceClient::reportOnboarding(ConsumerOnboardingStep value, std::string id) const
{
    return prepared([&] {
        validateTaskID(id);
        const auto request = ServiceRequest{.method = HttpMethod::post,
            .path = "v1/diagnostics/onboarding",
            .timeout = 10s,
            .body = encodeOnboardingReport(value, id)};
        return send(request);
    });
}

// Sends the given words in one PUT and returns the list decoded from the reply. That list, and not
// the argument, is the outcome of the merge. The words are only read by the encoder, so nothing
// has to outlive this scope.
Awaitable<WireWordList> ConsumerServiceClient::mergeWords(std::vector<WireWord> words) const
{
    return prepared([&] {
        const auto request = ServiceRequest{
            .method = HttpMethod::put, .path = "v1/words", .timeout = 20s, .body = encodeWordMerge(words)};
        return call(request, decodeWordMerge);
    });
}

// Uses the same address as mergeWords with DELETE and no body, so it names no single word. Words
// held on this device are not touched here.
Awaitable<void> ConsumerServiceClient::deleteSyncedWords() const
{
    return prepared([&] {
        const auto request = ServiceRequest{.method = HttpMethod::del, .path = "v1/words", .timeout = 20s};
        return send(request);
    });
}

Awaitable<WireWordList> ConsumerServiceClient::mergeWords(std::vector<WireWord> words)
{
    // The const view is what reaches the overload doing the work; a plain call would come back to
    // this function forever.
    return std::as_const(*this).mergeWords(std::move(words));
}

} // namespace velmora
