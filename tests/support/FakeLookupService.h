#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/LookupRequest.h"
#include "lookup/LookupService.h"
#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora::testing {

// Calls of one kind waiting for the test's answer, oldest first, each with the task it is
// about. A cancelled call ends at once with Cancelled, as a real request does; an answer
// reaches the awaiting task through its executor.
template <typename Value> class HeldCalls {
public:
    HeldCalls() = default;
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    [[nodiscard]] Awaitable<Value> wait(std::string task)
    {
        const auto home = co_await asio::this_coro::executor;
        const auto initiation = [this, home, task](Handler handler) {
            const auto id = ++m_nextId;
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([this, id, alive = std::weak_ptr{m_alive}](asio::cancellation_type) {
                    if (alive.expired())
                        return;
                    const auto found = std::find_if(
                        m_pending.begin(), m_pending.end(), [id](const Pending& pending) { return pending.id == id; });
                    if (found == m_pending.end())
                        return;
                    auto pending = std::move(*found);
                    m_pending.erase(found);
                    detail::postCompletion(
                        std::move(pending.handler), pending.home, std::make_exception_ptr(Cancelled{}), Value{});
                });
            }
            m_pending.push_back({id, task, std::move(handler), home});
        };
        auto token = detail::awaitableToken();
        co_return co_await asio::async_initiate<asio::use_awaitable_t<asio::any_io_executor>,
            void(std::exception_ptr, Value)>(initiation, token);
    }

    // Completes the oldest waiting call. Throws std::logic_error when none waits.
    void complete(std::exception_ptr error, Value value)
    {
        if (m_pending.empty())
            throw std::logic_error{"no call is waiting for an answer"};
        auto pending = std::move(m_pending.front());
        m_pending.pop_front();
        asio::get_associated_cancellation_slot(pending.handler).clear();
        detail::postCompletion(std::move(pending.handler), pending.home, std::move(error), std::move(value));
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_pending.size(); }
    // The task of the oldest waiting call. Throws std::logic_error when none waits.
    [[nodiscard]] const std::string& oldestTask() const
    {
        if (m_pending.empty())
            throw std::logic_error{"no call is waiting for an answer"};
        return m_pending.front().task;
    }

private:
    using Handler = asio::any_completion_handler<void(std::exception_ptr, Value)>;
    struct Pending {
        std::uint64_t id = 0;
        std::string task;
        Handler handler;
        asio::any_io_executor home;
    };

    std::deque<Pending> m_pending;
    std::uint64_t m_nextId = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A lookup service driven by the test. Creating, confirming and reading a receipt each
// wait until the test answers or fails the oldest call of that kind, unless
// `respondAtOnce` was called; cancelling a task is answered at once (or fails, when
// scripted). Every call is recorded. Used on the test's thread only.
class FakeLookupService final : public LookupService {
public:
    struct Confirmation {
        std::string id;
        std::string delivery;
        bool operator==(const Confirmation&) const = default;
    };
    // Explains a request; used by `respondAtOnce`.
    using Explainer = std::function<LookupResult(const LookupRequest&)>;

    [[nodiscard]] Awaitable<LookupDelivery> createLookup(
        std::string word, std::string context, std::string id) override;
    [[nodiscard]] Awaitable<LookupReceipt> confirmLookup(std::string id, std::string delivery) override;
    [[nodiscard]] Awaitable<std::optional<LookupReceipt>> lookupReceipt(std::string id) override;
    [[nodiscard]] Awaitable<void> cancelTask(std::string id) override;

    // Answers the oldest waiting creation with `delivery` as it stands.
    void answerCreation(LookupDelivery delivery);
    // Answers the oldest waiting creation with a delivery the service would make: its
    // task, attempt 1, a fresh delivery identifier, the current policy, and `result`.
    void deliver(LookupResult result);
    void failCreation(std::exception_ptr error);
    template <typename Error> void failCreation(Error error)
    {
        failCreation(std::make_exception_ptr(std::move(error)));
    }

    // Answers the oldest waiting confirmation with `receipt` as it stands.
    void answerConfirmation(LookupReceipt receipt);
    // Answers the oldest waiting confirmation with a receipt that counts for its task.
    void charge();
    void failConfirmation(std::exception_ptr error);
    template <typename Error> void failConfirmation(Error error)
    {
        failConfirmation(std::make_exception_ptr(std::move(error)));
    }

    void answerReceipt(std::optional<LookupReceipt> receipt);
    void failReceipt(std::exception_ptr error);
    template <typename Error> void failReceipt(Error error) { failReceipt(std::make_exception_ptr(std::move(error))); }

    // Every later cancellation fails with `error`; nothing: they succeed again.
    void failCancellations(std::exception_ptr error) { m_cancelFailure = std::move(error); }

    // From now on every creation is answered at once with the explainer's result, and
    // every confirmation and receipt read with a counting receipt.
    void respondAtOnce(Explainer explain) { m_explain = std::move(explain); }

    // A delivery the service would make for task `id`.
    [[nodiscard]] static LookupDelivery deliveryFor(const std::string& id, LookupResult result);
    // A receipt that counts for task `id`.
    [[nodiscard]] static LookupReceipt countingReceipt(const std::string& id);

    [[nodiscard]] const std::vector<LookupRequest>& creations() const noexcept { return m_creations; }
    [[nodiscard]] const std::vector<Confirmation>& confirmations() const noexcept { return m_confirmations; }
    [[nodiscard]] const std::vector<std::string>& receiptReads() const noexcept { return m_receiptReads; }
    [[nodiscard]] const std::vector<std::string>& cancellations() const noexcept { return m_cancellations; }
    [[nodiscard]] std::size_t waitingCreations() const noexcept { return m_heldCreations.size(); }
    [[nodiscard]] std::size_t waitingConfirmations() const noexcept { return m_heldConfirmations.size(); }
    [[nodiscard]] std::size_t waitingReceipts() const noexcept { return m_heldReceipts.size(); }

private:
    std::vector<LookupRequest> m_creations;
    std::vector<Confirmation> m_confirmations;
    std::vector<std::string> m_receiptReads;
    std::vector<std::string> m_cancellations;
    HeldCalls<LookupDelivery> m_heldCreations;
    HeldCalls<LookupReceipt> m_heldConfirmations;
    HeldCalls<std::optional<LookupReceipt>> m_heldReceipts;
    std::exception_ptr m_cancelFailure;
    Explainer m_explain;
};

} // namespace velmora::testing
