/*
 * Tests for a vault that keeps one consumer session per endpoint in a key-value secret store. A
 * fake keychain stands in for the store and records the calls made to it, and hand-driven
 * executors decide when coroutine work runs, so the tests can check both the results and the exact
 * store traffic. Time is passed in as a number, which makes the expiry limits exact. Most tests go
 * through a fixture that starts an operation, drains the executor and returns the result or
 * rethrows the error. The last two tests give the vault an executor of its own to check ordering
 * and lifetime.
 */
#include "client/ConsumerSessionVault.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/ConsumerServiceClient.h"
#include "identity/ApplicationIdentity.h"
#include "runtime/Task.h"
#include "support/FakeConsumerKeychain.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using Operation = FakeConsumerKeychain::Operation;
using Call = FakeConsumerKeychain::Call;
using Kind = SessionVaultError::Kind;

// The clock reading the tests pass in, in milliseconds. Since load and save take the time as an
// argument, a limit can be tested one millisecond to either side without waiting.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr auto kEndpoint = "https://api.example.com";
// SHA-256 of the endpoint's text, worked out apart from the code under test.
constexpr auto kAccount = "137b9e5e4e13211ce3487cb1f3148ad0ef4147e2a4647ca12191bd2c8528b646";

// Builds a session that passes the vault's checks at kNow, so a test changes just the field it is
// about. The default expiry is 1,800,000,060,000, one minute after kNow.
StoredConsumerSession session(std::string accountID = "user-1", std::int64_t expiresAt = kNow + 60'000)
{
    return StoredConsumerSession{
        .endpoint = boost::urls::url{kEndpoint},
        .accountID = std::move(accountID),
        .token = "tok_0123456789-abcdefABCDEF",
        .expiresAt = expiresAt,
    };
}

StoredConsumerSession withToken(std::string token)
{
    auto stored = session();
    stored.token = std::move(token);
    return stored;
}

// Counts pieces, not bytes: repeated("账", 100) gives 100 characters but 300 bytes of UTF-8.
std::string repeated(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Valid JSON of `session`, padded with leading white space to exactly `size` bytes.
std::string padded(const StoredConsumerSession& stored, std::size_t size)
{
    // The size must be at least that of the JSON. The subtraction is unsigned, so a smaller size
    // would wrap round to a huge padding length.
    const auto json = encodeStoredConsumerSession(stored);
    return std::string(size - json.size(), ' ') + json;
}

// Runs the work and turns a vault error into its kind, so that a test can compare it in one line.
// With no error the result is empty, which compares unequal to any kind. Exceptions of other types
// pass through and fail the test.
template <typename Work> std::optional<Kind> vaultErrorOf(Work&& work)
{
    try {
        work();
    } catch (const SessionVaultError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class ConsumerSessionVaultTest : public ::testing::Test {
protected:
    // Runs one operation to its end on the test's thread. The fixture's vault uses the same
    // executor as the caller, so a single drain carries out both the vault's work and the caller's
    // resumption. An error thrown by the operation comes out of resultForTesting, which is how
    // vaultErrorOf gets to see it.
    template <typename T> auto finish(Awaitable<T> operation)
    {
        auto task = Task<T>::spawn(ui, std::move(operation));
        ui.runUntilIdle();
        return task.resultForTesting();
    }

    std::optional<StoredConsumerSession> load(std::int64_t now = kNow) { return finish(vault.load(now)); }
    void save(StoredConsumerSession stored, std::int64_t now = kNow)
    {
        (void)finish(vault.save(std::move(stored), now));
    }
    void clear() { (void)finish(vault.clear()); }

    // Puts raw bytes in the store behind the vault's back. This leaves no entry in the recorded
    // calls and still works while writes are set to fail, so tests can use it for setup at any
    // point.
    void store(std::string data) { keychain->put(service, kAccount, std::move(data)); }
    [[nodiscard]] std::optional<std::string> stored() const { return keychain->item(service, kAccount); }
    // Expands operations into full call records for this service and account, so comparing with
    // the recorded calls checks the order, the number and the address of the calls together.
    [[nodiscard]] std::vector<Call> callsOf(std::initializer_list<Operation> operations) const
    {
        std::vector<Call> calls;
        for (const auto operation : operations)
            calls.push_back(Call{operation, service, kAccount});
        return calls;
    }

    // The executor and the keychain must be declared before the vault, because members are
    // initialised in declaration order and the vault's initialiser uses both.
    ManualExecutor ui;
    std::shared_ptr<FakeConsumerKeychain> keychain = std::make_shared<FakeConsumerKeychain>();
    ConsumerSessionVault vault{boost::urls::url{kEndpoint}, keychain, ui.executor()};
    std::string service = ApplicationIdentity::secretItemService();
};

TEST_F(ConsumerSessionVaultTest, KeepsTheItemUnderTheBuildsServiceAndTheEndpointsKey)
{
    EXPECT_EQ(vault.account(), kAccount);
    EXPECT_EQ(vault.endpoint().buffer(), kEndpoint);
    EXPECT_EQ(service, ApplicationIdentity::bundleID() + ".session");

    save(session());
    EXPECT_EQ(keychain->calls(), callsOf({Operation::write}));
    // Stops the test here if nothing was stored, since the next line dereferences the optional.
    ASSERT_TRUE(stored());
    EXPECT_EQ(decodeStoredConsumerSession(*stored()), session());
}

TEST_F(ConsumerSessionVaultTest, LoadsWhatWasSavedUntilItIsCleared)
{
    save(session());
    EXPECT_EQ(load(), session());
    EXPECT_TRUE(stored()); // a good session stays where it is

    clear();
    EXPECT_FALSE(stored());
    EXPECT_EQ(load(), std::nullopt);
}

TEST_F(ConsumerSessionVaultTest, LoadOfNoItemReturnsNothingAndDeletesNothing)
{
    // An absent item is a normal outcome and not an error. The single read shows that the delete
    // made for rejected items is not made here.
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(keychain->calls(), callsOf({Operation::read}));
}

TEST_F(ConsumerSessionVaultTest, LoadKeepsGoodItemsAndDeletesEveryRejectedOne)
{
    auto otherEndpoint = session();
    otherEndpoint.endpoint = boost::urls::url{"https://other.example.com"};
    auto endpointWithSlash = session();
    endpointWithSlash.endpoint = boost::urls::url{"https://api.example.com/"};
    const auto good = encodeStoredConsumerSession(session());

    // Each rejected row is meant to break one rule. The handwritten rows expire at
    // 1,900,000,000,000, well after kNow, so expiry cannot be what rejects them. The accepted rows
    // sit right on the limits: 4096 bytes, one millisecond of life left, 100 characters, and a
    // token of 25 × 5 + 3 = 128 characters. The row of "e" plus a combining accent has 200 code
    // points in 300 bytes and still loads, so the account limit counts user-visible characters.
    const struct {
        const char* why;
        std::string data;
        bool loads;
    } cases[] = {
        {"a good session", good, true},
        {"exactly 4096 bytes", padded(session(), 4096), true},
        {"4097 bytes, although valid", padded(session(), 4097), false},
        {"empty data", "", false},
        {"not JSON", "\x01\x02session", false},
        {"not an object", "[" + good + "]", false},
        {"a key missing", R"({"endpoint":"https://api.example.com","accountID":"user-1","expiresAt":1900000000000})",
            false},
        {"expiresAt as a string",
            R"({"endpoint":"https://api.example.com","accountID":"user-1","token":"t","expiresAt":"1900000000000"})",
            false},
        {"endpoint not a URL",
            R"({"endpoint":"api example","accountID":"user-1","token":"t","expiresAt":1900000000000})", false},
        {"ends one millisecond from now", encodeStoredConsumerSession(session("user-1", kNow + 1)), true},
        {"ends now", encodeStoredConsumerSession(session("user-1", kNow)), false},
        {"ended long ago", encodeStoredConsumerSession(session("user-1", 0)), false},
        {"another endpoint under our account", encodeStoredConsumerSession(otherEndpoint), false},
        {"the endpoint with a trailing slash", encodeStoredConsumerSession(endpointWithSlash), false},
        {"an account identifier of 100 characters", encodeStoredConsumerSession(session(repeated("账", 100))), true},
        {"100 characters of two code points each", encodeStoredConsumerSession(session(repeated("e\u0301", 100))),
            true},
        {"an account identifier of 101 characters", encodeStoredConsumerSession(session(repeated("账", 101))), false},
        {"an empty account identifier", encodeStoredConsumerSession(session("")), false},
        {"a relative endpoint",
            R"({"endpoint":"//api.example.com","accountID":"u","token":"t","expiresAt":1900000000000})", false},
        {"a token of 128 allowed characters", encodeStoredConsumerSession(withToken(repeated("aZ9-_", 25) + "abc")),
            true},
        {"a token of 129 characters", encodeStoredConsumerSession(withToken(repeated("a", 129))), false},
        {"an empty token", encodeStoredConsumerSession(withToken("")), false},
        {"a token with a dot", encodeStoredConsumerSession(withToken("abc.def")), false},
        {"a token of fullwidth digits", encodeStoredConsumerSession(withToken("１２３")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        store(c.data);
        // Drops the calls of the previous row, so that the comparison below sees this load alone.
        keychain->clearCalls();

        const auto loaded = load();

        if (c.loads) {
            ASSERT_TRUE(loaded);
            // The expected session is decoded from the row's own data because the accepted rows
            // differ in account, token and expiry.
            EXPECT_EQ(*loaded, decodeStoredConsumerSession(c.data));
            // The comparison is byte for byte, so a load that rewrote a padded item in a tidier
            // form would fail here.
            EXPECT_EQ(stored(), c.data);
            EXPECT_EQ(keychain->calls(), callsOf({Operation::read}));
        } else {
            EXPECT_EQ(loaded, std::nullopt);
            EXPECT_EQ(stored(), std::nullopt);
            // The order matters as well: the item is read and judged first, then deleted, and load
            // still returns normally with nothing.
            EXPECT_EQ(keychain->calls(), callsOf({Operation::read, Operation::deleteItem}));
        }
    }
}

TEST_F(ConsumerSessionVaultTest, LoadFailsWhenTheStoreCannotBeReadAndDeletesNothing)
{
    store(encodeStoredConsumerSession(session()));
    keychain->fail(Operation::read);

    // A failed read must stay distinct from an absent item. The stored session is good, so
    // returning nothing would look like a sign-out, and deleting it would lose the session.
    EXPECT_EQ(vaultErrorOf([&] { (void)load(); }), Kind::unavailable);
    EXPECT_EQ(keychain->calls(), callsOf({Operation::read}));
    EXPECT_TRUE(stored());
}

TEST_F(ConsumerSessionVaultTest, LoadFailsWhenARejectedItemCannotBeDeleted)
{
    // An expiry equal to kNow already counts as ended, so this well-formed item is rejected and
    // load goes on to the delete that is set to fail.
    store(encodeStoredConsumerSession(session("user-1", kNow)));
    keychain->fail(Operation::deleteItem);

    EXPECT_EQ(vaultErrorOf([&] { (void)load(); }), Kind::unavailable);
    EXPECT_TRUE(stored());

    // Once the store recovers, the next load removes it.
    keychain->succeed(Operation::deleteItem);
    // The failed delete left the item in place, so this load rejects the same item again and can
    // now remove it.
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_FALSE(stored());
}

TEST_F(ConsumerSessionVaultTest, SaveRefusesABadSessionBeforeTouchingTheStore)
{
    // Both endpoints are well formed but differ from the one the vault was created for, and that
    // mismatch alone is enough for a refusal.
    auto otherEndpoint = session();
    otherEndpoint.endpoint = boost::urls::url{"https://other.example.com"};
    auto localEndpoint = session();
    localEndpoint.endpoint = boost::urls::url{"http://127.0.0.1:4317"};

    const struct {
        const char* why;
        StoredConsumerSession session;
    } cases[] = {
        {"ends now", session("user-1", kNow)},
        {"ended before now", session("user-1", kNow - 1)},
        {"another endpoint", otherEndpoint},
        {"a local endpoint although valid for a client", localEndpoint},
        {"an empty account identifier", session("")},
        {"an account identifier of 101 characters", session(repeated("a", 101))},
        // The JSON writer would store a replacement character in its place.
        {"an account identifier that is not UTF-8", session("user-\xff")},
    };
    // This text is not a session, yet it must survive each refused save untouched. That shows a
    // refusal neither overwrites nor tidies up what is already there.
    store("previous");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        keychain->clearCalls();
        EXPECT_EQ(vaultErrorOf([&] { save(c.session); }), Kind::invalidData);
        EXPECT_TRUE(keychain->calls().empty());
        EXPECT_EQ(stored(), "previous");
    }
}

TEST_F(ConsumerSessionVaultTest, SaveRefusesATokenWithTheClientsOwnError)
{
    // A bad token is reported as a ConsumerServiceError, unlike the other bad fields, which give a
    // SessionVaultError. If save threw the latter here, it would escape the catch below and fail
    // the test.
    for (const auto* token : {"", "tok en", "tok+en", "tok\r\n"}) {
        SCOPED_TRACE(token);
        try {
            save(withToken(token));
            ADD_FAILURE() << "saved";
        } catch (const ConsumerServiceError& error) {
            EXPECT_EQ(error.kind(), ConsumerServiceError::Kind::invalidSession);
        }
    }
    EXPECT_TRUE(keychain->calls().empty());

    // The vault's own checks come first.
    auto expiredWithBadToken = withToken("bad token");
    // The session now breaks two rules at once, so the kind of error shows which check ran first.
    expiredWithBadToken.expiresAt = kNow;
    EXPECT_EQ(vaultErrorOf([&] { save(expiredWithBadToken); }), Kind::invalidData);
}

TEST_F(ConsumerSessionVaultTest, SaveReplacesTheSavedSession)
{
    save(session("first"));
    // The expiry of kNow + 1 is the smallest that save accepts at kNow, and the load below, made
    // at the same time, still accepts it.
    save(session("second", kNow + 1));
    EXPECT_EQ(load(), session("second", kNow + 1));
    // The count shows that the second save replaced the item in place and did not add one beside
    // it.
    EXPECT_EQ(keychain->itemCount(), 1u);
}

TEST_F(ConsumerSessionVaultTest, SaveAndClearReportAStoreFailure)
{
    keychain->fail(Operation::write);
    EXPECT_EQ(vaultErrorOf([&] { save(session()); }), Kind::unavailable);
    EXPECT_FALSE(stored());

    // The failed write left nothing behind, so an item is placed directly to give the failing
    // clear something to keep.
    store("kept");
    keychain->fail(Operation::deleteItem);
    EXPECT_EQ(vaultErrorOf([&] { clear(); }), Kind::unavailable);
    EXPECT_EQ(stored(), "kept");
}

TEST_F(ConsumerSessionVaultTest, ClearWithNothingSavedSucceeds)
{
    clear();
    // Clear goes straight to the delete without reading first, and a missing item is not an error.
    EXPECT_EQ(keychain->calls(), callsOf({Operation::deleteItem}));
}

TEST_F(ConsumerSessionVaultTest, VaultsOfDifferentEndpointsKeepSeparateItems)
{
    // Shares the fixture's keychain and service, so the account key derived from the endpoint is
    // all that keeps the two items apart.
    ConsumerSessionVault local{boost::urls::url{"http://127.0.0.1:4317"}, keychain, ui.executor()};
    auto localSession = session("local-user");
    localSession.endpoint = boost::urls::url{"http://127.0.0.1:4317"};
    (void)finish(local.save(localSession, kNow));
    save(session());

    EXPECT_EQ(keychain->itemCount(), 2u);
    EXPECT_EQ(finish(local.load(kNow)), localSession);
    EXPECT_EQ(load(), session());
    (void)finish(local.clear());
    // Clearing one vault must leave the other endpoint's session loadable.
    EXPECT_EQ(load(), session());
}

TEST_F(ConsumerSessionVaultTest, SecondVaultOfTheSameEndpointSeesTheSavedSession)
{
    save(session());
    // The second vault has no link to the first except the keychain, so the session it loads must
    // have come from the store and not from memory.
    ConsumerSessionVault again{boost::urls::url{kEndpoint}, keychain, ui.executor()};
    EXPECT_EQ(finish(again.load(kNow)), session());
}

TEST(ConsumerSessionVaultCreationTest, OnlyForAnEndpointAClientWithoutTokenTakes)
{
    ManualExecutor ui;
    const auto keychain = std::make_shared<FakeConsumerKeychain>();
    // The accepted rows are https with a host, an optional port and at most a bare slash, or plain
    // http to a loopback address given as a number. "localhost" is refused because it is a name,
    // and a bare "?" or "#" is refused even with nothing after it.
    const struct {
        const char* endpoint;
        bool accepted;
    } cases[] = {
        {"https://api.example.com", true},
        {"https://api.example.com/", true},
        {"https://api.example.com:8443", true},
        {"http://127.0.0.1:4317", true},
        {"http://[::1]:4317", true},
        {"https://api.example.com/v1", false},
        {"https://api.example.com?query", false},
        {"https://api.example.com?", false},
        {"https://api.example.com#", false},
        {"https://user@api.example.com", false},
        {"http://localhost:4317", false},
        {"http://api.example.com", false},
        {"HTTPS://api.example.com", false},
        {"ftp://api.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const boost::urls::url endpoint{c.endpoint};
        if (c.accepted) {
            const ConsumerSessionVault vault{endpoint, keychain, ui.executor()};
            // The key comes from the endpoint's text as written, not from a normalised form.
            EXPECT_EQ(vault.account(), ApplicationIdentity::accountKey(c.endpoint));
            continue;
        }
        try {
            const ConsumerSessionVault vault{endpoint, keychain, ui.executor()};
            ADD_FAILURE() << "created";
        } catch (const ConsumerServiceError& error) {
            EXPECT_EQ(error.kind(), ConsumerServiceError::Kind::invalidEndpoint);
        }
    }
    // Draining first gives any work posted by a constructor the chance to run, so the empty call
    // list shows that creating a vault does not touch the store.
    ui.runUntilIdle();
    EXPECT_TRUE(keychain->calls().empty());
}

TEST(ConsumerSessionVaultStrandTest, EachOperationRunsWholeOnTheVaultsOwnExecutor)
{
    ManualExecutor ui;
    ManualExecutor strand;
    const auto keychain = std::make_shared<FakeConsumerKeychain>();
    const auto service = ApplicationIdentity::secretItemService();
    // Damaged data makes the load do two store calls, a read and a delete, which leaves a gap
    // where a badly ordered save could slip in.
    keychain->put(service, kAccount, "damaged");
    ConsumerSessionVault vault{boost::urls::url{kEndpoint}, keychain, strand.executor()};

    // Both operations are started before either executor runs. The load is spawned first, so it
    // reaches the strand first.
    auto loading = Task<std::optional<StoredConsumerSession>>::spawn(ui, vault.load(kNow));
    auto saving = Task<>::spawn(ui, vault.save(session(), kNow));
    ui.runUntilIdle();
    EXPECT_TRUE(keychain->calls().empty()); // nothing runs on the caller's executor

    // One handler of the strand is one whole operation: the load reads and deletes the
    // damaged item before the save may begin.
    ASSERT_EQ(strand.context().run_one(), 1u);
    EXPECT_EQ(keychain->calls(),
        (std::vector<Call>{{Operation::read, service, kAccount}, {Operation::deleteItem, service, kAccount}}));
    ASSERT_EQ(strand.context().run_one(), 1u);
    // The third call is the save's write. Had the save run before the load's delete, the new
    // session would have been deleted with the damaged item.
    EXPECT_EQ(keychain->calls().size(), 3u);

    // The strand has finished the work, but the callers resume on their own executor, so it must
    // run again before the results can be read.
    ui.runUntilIdle();
    EXPECT_EQ(loading.resultForTesting(), std::nullopt);
    EXPECT_TRUE(saving.isDone());
    EXPECT_TRUE(keychain->item(service, kAccount));
}

TEST(ConsumerSessionVaultStrandTest, AnOperationOutlivesItsVaultAndItsCancelledCaller)
{
    ManualExecutor ui;
    ManualExecutor strand;
    const auto keychain = std::make_shared<FakeConsumerKeychain>();
    auto vault = std::make_unique<ConsumerSessionVault>(boost::urls::url{kEndpoint}, keychain, strand.executor());

    auto saving = Task<>::spawn(ui, vault->save(session(), kNow));
    // This drain hands the save over to the strand. It has to come before the cancel, since the
    // test is about work already under way when its caller gives up.
    ui.runUntilIdle();
    saving.cancel();
    // The vault is destroyed while its save is still queued, so the operation must itself keep
    // alive what it needs, such as the keychain and the session.
    vault.reset();
    strand.runUntilIdle();
    ui.runUntilIdle();

    // The caller sees the cancellation although the write succeeded, so a cancelled save does not
    // mean that nothing was stored.
    EXPECT_THROW(saving.resultForTesting(), Cancelled);
    EXPECT_TRUE(keychain->item(ApplicationIdentity::secretItemService(), kAccount)); // begun work ran to its end
}

} // namespace
} // namespace velmora
