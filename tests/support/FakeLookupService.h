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

#include "client/LookupRequest.h"
#include "lookup/LookupService.h"
#include "support/HeldCalls.h"

namespace velmora::testing {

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
    [[nodiscard]] std::size_t waitingCreations() const noexcept { return m_heldCreations.pending(); }
    [[nodiscard]] std::size_t waitingConfirmations() const noexcept { return m_heldConfirmations.pending(); }
    [[nodiscard]] std::size_t waitingReceipts() const noexcept { return m_heldReceipts.pending(); }

private:
    std::vector<LookupRequest> m_creations;
    std::vector<Confirmation> m_confirmations;
    std::vector<std::string> m_receiptReads;
    std::vector<std::string> m_cancellations;
    HeldCalls<LookupDelivery> m_heldCreations{"createLookup"};
    HeldCalls<LookupReceipt> m_heldConfirmations{"confirmLookup"};
    HeldCalls<std::optional<LookupReceipt>> m_heldReceipts{"lookupReceipt"};
    std::exception_ptr m_cancelFailure;
    Explainer m_explain;
};

} // namespace velmora::testing
