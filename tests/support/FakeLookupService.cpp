/*
 * Records each call and then settles it in one of two ways. With an explainer set, the answer is
 * built here after a turn of the executor; without one, the call is held, by kind, until the test
 * answers or fails it. The choice is made as a call starts, so calls already held stay held when
 * respondAtOnce comes later. Cancellations are not held in either mode.
 */
#include "support/FakeLookupService.h"

#include <string_view>

#include <boost/asio/post.hpp>

#include "support/Digest.h"

namespace velmora::testing {

namespace {

// Resumes the caller through its executor, as a real reply arrives.
Awaitable<void> replyTurn()
{
    const auto home = co_await asio::this_coro::executor;
    auto token = detail::awaitableToken();
    // A post never continues inline, so the call suspends even though its answer is ready.
    co_await asio::post(home, token);
}

} // namespace

LookupDelivery FakeLookupService::deliveryFor(const std::string& id, LookupResult result)
{
    return LookupDelivery{
        .taskId = id,
        .attempt = 1,
        .deliveryId = randomUuid(),
        .result = std::move(result),
        .policyVersion = std::string{kLookupPolicyVersion},
    };
}

LookupReceipt FakeLookupService::countingReceipt(const std::string& id)
{
    return LookupReceipt{.taskId = id, .outcome = "delivered", .chargedUnits = 1};
}

Awaitable<LookupDelivery> FakeLookupService::createLookup(std::string word, std::string context, std::string id)
{
    m_creations.push_back({.id = id, .word = std::move(word), .context = std::move(context)});
    if (m_explain) {
        co_await replyTurn();
        auto delivery = deliveryFor(id, m_explain(m_creations.back()));
        co_return delivery;
    }
    // The id is held as the call's subject, from which deliver takes the task it answers for.
    co_return co_await m_heldCreations.hold(std::move(id));
}

Awaitable<LookupReceipt> FakeLookupService::confirmLookup(std::string id, std::string delivery)
{
    m_confirmations.push_back({.id = id, .delivery = std::move(delivery)});
    if (m_explain) {
        co_await replyTurn();
        // The delivery identifier is not checked here; a test can compare it through
        // confirmations().
        co_return countingReceipt(id);
    }
    co_return co_await m_heldConfirmations.hold(std::move(id));
}

Awaitable<std::optional<LookupReceipt>> FakeLookupService::lookupReceipt(std::string id)
{
    m_receiptReads.push_back(id);
    if (m_explain) {
        co_await replyTurn();
        // Never empty in this mode; a missing receipt takes a held call and
        // answerReceipt(std::nullopt).
        co_return std::optional{countingReceipt(id)};
    }
    co_return co_await m_heldReceipts.hold(std::move(id));
}

Awaitable<void> FakeLookupService::cancelTask(std::string id)
{
    m_cancellations.push_back(std::move(id));
    co_await replyTurn();
    // Read after the turn, so a failure set while the call is under way still applies.
    if (m_cancelFailure)
        std::rethrow_exception(m_cancelFailure);
}

void FakeLookupService::answerCreation(LookupDelivery delivery)
{
    m_heldCreations.answer(std::move(delivery));
}

void FakeLookupService::deliver(LookupResult result)
{
    // The task is that of the call answerCreation then completes, so the two match. A delivery for
    // another task has to go through answerCreation itself.
    answerCreation(deliveryFor(m_heldCreations.oldestSubject(), std::move(result)));
}

void FakeLookupService::failCreation(std::exception_ptr error)
{
    m_heldCreations.fail(std::move(error));
}

void FakeLookupService::answerConfirmation(LookupReceipt receipt)
{
    m_heldConfirmations.answer(std::move(receipt));
}

void FakeLookupService::charge()
{
    answerConfirmation(countingReceipt(m_heldConfirmations.oldestSubject()));
}

void FakeLookupService::failConfirmation(std::exception_ptr error)
{
    m_heldConfirmations.fail(std::move(error));
}

void FakeLookupService::answerReceipt(std::optional<LookupReceipt> receipt)
{
    m_heldReceipts.answer(std::move(receipt));
}

void FakeLookupService::failReceipt(std::exception_ptr error)
{
    m_heldReceipts.fail(std::move(error));
}

} // namespace velmora::testing
