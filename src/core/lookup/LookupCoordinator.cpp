/*
 * Runs one word lookup at a time as a coroutine on the UI executor, from input check to recorded
 * charge. query() settles what it can at once and otherwise starts lookup() with a Run, which
 * holds the lookup's own copies. lookup() requests the delivery, enriches it, publishes it and
 * confirms it, and ends through finish(), either directly or by way of fail(). The coordinator may
 * be cancelled, reused or destroyed during a wait, so Run::current() is asked again before its
 * state is touched. Advancing the generation and clearing the task identifier is what makes an
 * older run stale.
 */
#include "lookup/LookupCoordinator.h"

#include <functional>
#include <utility>

#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "service/ConsumerServiceError.h"
#include "service/NetworkReachability.h"
#include "service/ServiceNotice.h"
#include "service/TransportError.h"
#include "support/Digest.h"
#include "support/Log.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

constexpr std::string_view kStartNotice = "输入单词和它所在的句子后查词。";
constexpr std::string_view kSignInNotice = "请先登录。";
constexpr std::string_view kRejectedNotice = "单词或句子太长了，请缩短后再查。";
constexpr std::string_view kCachedNotice = "刚刚查过这个词，直接用上次的结果，不占用次数。";
constexpr std::string_view kRequestNotice = "正在查词…";
constexpr std::string_view kConfirmingNotice = "结果出来了，正在记录次数…";
constexpr std::string_view kChargedNotice = "查好了，本次用了 1 次。";
constexpr std::string_view kKeptNotice = "结果已保留。次数没记录成功，可在“我的账号”刷新查看。";
constexpr std::string_view kQuotaNotice = "查词次数用完了，刷新后可以继续。已经查到的结果还能看。";
// Appended by failureNotice() to the sentence ServiceNotice supplies, so it has to read well as a
// second sentence.
constexpr std::string_view kNotChargedSuffix = "没成功的查询不占用次数。";
constexpr std::string_view kGenericNotice = "没查成功，请再试一次。没成功的查询不占用次数。";
constexpr std::string_view kCancelledNotice = "已取消。";

constexpr std::string_view kQuotaExhaustedCode = "QUOTA_EXHAUSTED";

// At most `limit` user-perceived characters. A text of no more bytes than that cannot
// hold more characters, which spares ICU for every ordinary word and sentence.
bool withinCharacters(std::string_view text, std::size_t limit)
{
    // A 3-byte word passes a limit of 100 on its size alone. A word of 40 Chinese characters takes
    // 120 bytes in UTF-8, so its characters are counted, and 40 passes.
    return text.size() <= limit || graphemeCount(text) <= limit;
}

// The delivery matches the request: the service's own checks come first, these on top.
bool acceptable(const LookupDelivery& delivery, std::string_view taskID, std::string_view word)
{
    // The word is compared byte for byte with the trimmed word that was sent, so an answer that
    // only changes its case is refused.
    return delivery.taskId == taskID && delivery.attempt == 1 && delivery.policyVersion == kLookupPolicyVersion
        && delivery.result.word == word;
}

// An exception_ptr can be inspected only by rethrowing it, hence the throw and catch inside a
// plain test. An error of another type gives false and does not escape.
bool isServerCode(const std::exception_ptr& error, std::string_view code)
{
    try {
        std::rethrow_exception(error);
    } catch (const ConsumerServiceError& service) {
        return service.kind() == ConsumerServiceError::Kind::server && service.code() == code;
    } catch (...) {
        return false;
    }
}

bool isNotConnected(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        return transport.kind() == TransportError::Kind::notConnected;
    } catch (...) {
        return false;
    }
}

std::exception_ptr invalidResponse()
{
    return std::make_exception_ptr(ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse});
}

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

LookupCoordinator::LookupCoordinator(
    asio::any_io_executor ui, asio::any_io_executor dictionaryReads, std::shared_ptr<NetworkReachability> reachability)
    : m_ui(std::move(ui)), m_dictionaryReads(std::move(dictionaryReads)), m_reachability(std::move(reachability)),
      m_notice(m_changed, std::string{kStartNotice})
{
}

LookupCoordinator::~LookupCoordinator()
{
    // The run checks `alive` after every wait, so it ends without touching us.
    m_alive.reset();
    m_operation.cancel();
}

std::size_t LookupCoordinator::KeyHash::operator()(const Key& key) const noexcept
{
    // Each part is mixed with the seed so far, so the order of the parts counts. Equal hashes do
    // no harm, since the map still compares whole keys.
    const std::hash<std::string> hash;
    auto seed = hash(key.word);
    for (const auto* part : {&key.context, &key.version})
        seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

bool LookupCoordinator::Run::current() const
{
    // The order matters: `owner` may dangle once `alive` has expired, so it is dereferenced only
    // after that test. No lock is needed, because the owner is destroyed and changed on the
    // executor that runs this check.
    return !alive.expired() && owner->m_taskID && owner->m_generation.isCurrent(generation);
}

void LookupCoordinator::attach(std::shared_ptr<LookupService> service)
{
    // Must come before the new service is stored: cancel() tells whatever m_service holds, and the
    // running task belongs to the old one.
    cancel(Force::yes);
    m_service = std::move(service);
    m_cache.clear();
    m_result = std::nullopt;
    m_context = std::string{};
    m_resultID = std::nullopt;
    m_notice = std::string{m_service ? kStartNotice : kSignInNotice};
}

void LookupCoordinator::query(std::string word, std::string context, Regenerate regenerate)
{
    if (m_busy || !m_service)
        return;
    auto queryWord = trimWhiteSpace(word);
    if (queryWord.empty() || !withinCharacters(queryWord, kMaxWordCharacters)
        || !withinCharacters(context, kMaxContextCharacters)) {
        m_notice = std::string{kRejectedNotice};
        return;
    }
    auto key = Key{queryWord, context, std::string{kLookupPolicyVersion}};

    // The cache is consulted before reachability, so a repeated lookup is answered even while
    // offline.
    if (regenerate == Regenerate::no) {
        if (const auto cached = m_cache.find(key); cached != m_cache.end()) {
            m_result = cached->second;
            m_resultID = randomUuid();
            m_context = std::move(context);
            m_notice = std::string{kCachedNotice};
            return;
        }
    }
    if (!m_reachability->online()) {
        m_result = std::nullopt;
        m_resultID = std::nullopt;
        m_notice = std::string{offlineNotice};
        return;
    }

    const auto generation = m_generation.next();
    // Set before the Run is built, which copies it, and before the coroutine starts, whose first
    // check needs a task identifier to be present.
    m_taskID = randomUuid();
    m_busy = true;
    m_confirming = false;
    m_result = std::nullopt;
    m_resultID = std::nullopt;
    m_context = context;
    m_notice = std::string{kRequestNotice};

    // The word and context can be moved from here, because the key and m_context already took
    // their own copies.
    auto run = Run{
        .owner = this,
        .alive = m_alive,
        .ui = m_ui,
        .generation = generation,
        .service = m_service,
        .word = std::move(queryWord),
        .context = std::move(context),
        .taskID = *m_taskID,
        .key = std::move(key),
    };
    // The previous handle belongs to a finished lookup: dropping it cancels nothing.
    m_operation = Task<void>::spawn(m_ui, lookup(std::move(run)));
}

void LookupCoordinator::cancel(Force force)
{
    if (force == Force::no && m_confirming)
        return;
    // Emptying m_taskID makes the run stale, and the old value tells whether a lookup was running.
    // Without one, the shown result and notice stay as they are.
    auto taskID = std::exchange(m_taskID, std::nullopt);
    auto service = m_service;

    m_generation.next();
    m_operation.cancel();
    m_operation = {};
    m_busy = false;
    m_confirming = false;
    if (taskID) {
        m_result = std::nullopt;
        m_resultID = std::nullopt;
        m_notice = std::string{kCancelledNotice};
        if (service)
            cancelInBackground(m_ui, std::move(service), std::move(*taskID));
    }
}

void LookupCoordinator::clearPresentation()
{
    // Runs first because it may set the cancelled notice, which the starting notice below then
    // replaces.
    cancel(Force::yes);
    m_result = std::nullopt;
    m_resultID = std::nullopt;
    m_context = std::string{};
    m_notice = std::string{kStartNotice};
}

LookupResult LookupCoordinator::withDictionary(LookupResult result, LocalDictionary* dictionary)
{
    if (!dictionary)
        return result;
    const auto entry = dictionary->entry(result.word);
    if (!entry)
        return result;
    // The two fields follow opposite rules: the dictionary's phonetic replaces the service's,
    // while its meaning only fills a gap.
    if (!entry->phonetic.empty())
        result.phonetic = entry->phonetic;
    if (trimWhiteSpace(result.basicMeaning.value_or(std::string{})).empty() && !entry->meaning.empty())
        result.basicMeaning = entry->meaning;
    return result;
}

void LookupCoordinator::cancelInBackground(
    const asio::any_io_executor& ui, std::shared_ptr<LookupService> service, std::string taskID)
{
    // The coroutine reads `service` and `taskID` from the lambda object, not from its own frame,
    // so the lambda must live until the request has ended.
    const auto request = [service = std::move(service), taskID = std::move(taskID)]() -> Awaitable<void> {
        try {
            co_await service->cancelTask(taskID);
        } catch (...) {
            // The task is abandoned either way; nothing here for the user.
        }
    };
    [[maybe_unused]] const auto detached = Task<void>::spawnCallable(ui, request);
}

Awaitable<void> LookupCoordinator::lookup(Run run)
{
    if (!run.current())
        co_return; // cancelled before it began: nothing was sent

    // A catch handler cannot contain co_await, so the exception is kept here and dealt with after
    // the handler.
    std::exception_ptr failure;
    std::optional<LookupDelivery> delivery;
    try {
        logHop(LogCategory::lookup, "Hop request sent");
        delivery = co_await run.service->createLookup(run.word, run.context, run.taskID);
        logHop(LogCategory::lookup, "Hop answer received");
    } catch (...) {
        failure = std::current_exception();
    }
    // No check for a stale run is needed first, as fail() makes it and then does nothing.
    if (failure) {
        co_await fail(run, failure);
        co_return;
    }
    if (!run.current()) {
        // The service made a delivery nobody will confirm: tell it, even though the
        // cancel that made this run stale has most likely done so already.
        cancelInBackground(run.ui, run.service, run.taskID);
        co_return;
    }
    if (!acceptable(*delivery, run.taskID, run.word)) {
        const auto invalid = invalidResponse();
        co_await fail(run, invalid);
        co_return;
    }

    auto shown = std::move(delivery->result);
    if (auto dictionary = run.owner->dictionary) {
        // SQLite blocks: read off the UI executor, one read at a time. A read that fails
        // costs only the enrichment.
        const auto read
            = [dictionary = std::move(dictionary), result = shown] { return withDictionary(result, dictionary.get()); };
        // Both ways of losing the lookup during the read, a Cancelled exception and a stale run,
        // leave through the one exit below, which tells the service.
        bool cancelled = false;
        try {
            // The read works on a copy of `shown`, so when it throws, the service's own result is
            // still whole and is shown without enrichment.
            shown = co_await runOn(run.owner->m_dictionaryReads, read);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const std::exception& error) {
            logDefault(LogCategory::lookup, std::string{"Dictionary read failed: "} + error.what());
        }
        if (cancelled || !run.current()) {
            cancelInBackground(run.ui, run.service, run.taskID);
            co_return;
        }
    }

    auto& self = *run.owner;
    self.m_result = shown;
    self.m_resultID = run.taskID;
    // From here cancel(Force::no) is ignored, while a forced cancel still ends the lookup.
    self.m_confirming = true;
    self.m_notice = std::string{kConfirmingNotice};
    // The callback is copied before the call, so it may replace `onResult` without destroying the
    // function that is running.
    if (const auto onResult = self.onResult)
        onResult(shown, run.context);
    if (!run.current())
        co_return; // the callback ended the lookup, and its cancel told the service

    std::optional<LookupReceipt> receipt;
    try {
        receipt = co_await run.service->confirmLookup(run.taskID, delivery->deliveryId);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale run skips this second request, since nobody is left to show its outcome to.
    if (failure && run.current()) {
        // The confirmation may have reached the service although its reply did not reach
        // us: a recorded charge shows in the task's receipt.
        try {
            receipt = co_await run.service->lookupReceipt(run.taskID);
        } catch (...) {
            receipt = std::nullopt; // its own error says less than the confirmation's
        }
    }
    if (!run.current())
        co_return;
    // `failure` is certainly set here: the receipt can be empty only if the confirmation threw.
    if (!receipt) {
        co_await fail(run, failure);
        co_return;
    }
    if (!isCountingLookupReceipt(*receipt, run.taskID)) {
        const auto invalid = invalidResponse();
        co_await fail(run, invalid);
        co_return;
    }
    // The only place that fills the cache, reached only with a counting receipt. The stored result
    // is the enriched one, so a cached answer needs no dictionary read.
    run.owner->store(run.key, shown);
    run.owner->m_notice = std::string{kChargedNotice};
    finish(run);
}

Awaitable<void> LookupCoordinator::fail(const Run& run, std::exception_ptr error)
{
    if (!run.current())
        co_return;
    logDefault(LogCategory::lookup, "Lookup task " + run.taskID + " failed: " + describe(error));
    // The notice appears before the cancel request is awaited, but the coordinator stays busy
    // until that request ends, so query() does nothing meanwhile.
    run.owner->m_notice = run.owner->failureNotice(error);
    try {
        co_await run.service->cancelTask(run.taskID);
    } catch (...) {
        // Ignored: the notice already says what the user needs to know.
    }
    // The lookup may have been cancelled during the wait above; finish() checks again and then
    // leaves the state alone.
    finish(run);
}

void LookupCoordinator::finish(const Run& run)
{
    if (!run.current())
        return;
    auto& self = *run.owner;
    self.m_busy = false;
    self.m_confirming = false;
    // The run is made stale and the busy flag cleared before the callback, so `onCompletion` can
    // start the next lookup at once.
    self.m_generation.next();
    self.m_taskID = std::nullopt;
    if (const auto onCompletion = self.onCompletion)
        onCompletion();
}

std::string LookupCoordinator::failureNotice(const std::exception_ptr& error) const
{
    // Must be tested first. query() clears the result, so one that is present means the failure
    // came after it was shown, and even a quota error then gives the notice that it was kept.
    if (m_result->has_value())
        return std::string{kKeptNotice};
    if (isServerCode(error, kQuotaExhaustedCode))
        return std::string{kQuotaNotice};
    if (!m_reachability->online() || isNotConnected(error))
        return std::string{offlineNotice};
    if (const auto notice = ServiceNotice::notice(error, true, false))
        return *notice + std::string{kNotChargedSuffix};
    return std::string{kGenericNotice};
}

void LookupCoordinator::store(const Key& key, const LookupResult& result)
{
    // Any entry may go: the cache keeps no order of age or use.
    if (m_cache.size() >= kCacheCapacity && !m_cache.contains(key))
        m_cache.erase(m_cache.begin());
    // With 64 entries, a new key first removes one, leaving 63, and then brings the count back to
    // 64. A key already present is overwritten and nothing is removed.
    m_cache.insert_or_assign(key, result);
}

} // namespace velmora
