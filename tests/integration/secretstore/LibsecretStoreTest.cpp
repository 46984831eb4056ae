/*
 * Runs LibsecretStore against a running secret service, with SecretServiceProbe as a second way to
 * look at and change what the service holds. The first group checks the store itself: its items,
 * its failures and its use from several threads. The second puts ConsumerSessionVault on top and
 * follows a session to the keyring on disk and back. The service outlives each test, so tests
 * delete the items they write and undo a changed lock or default collection before they go on.
 * Password and folders of the test keyring come from environment variables.
 */
#include "system/LibsecretStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/ConsumerSessionVault.h"
#include "identity/ApplicationIdentity.h"
#include "runtime/BlockingExecutor.h"
#include "runtime/Task.h"
#include "support/Digest.h"
#include "support/ManualExecutor.h"
#include "support/SecretServiceProbe.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = SessionVaultError::Kind;
using testing::SecretServiceProbe;
using testing::secretServiceVariable;

// Gives the kind of a SessionVaultError, or nothing if the work went through. Exceptions of other
// types pass on and fail the test, so they cannot be mistaken for a store failure.
template <typename Work> std::optional<Kind> vaultErrorOf(Work&& work)
{
    try {
        work();
    } catch (const SessionVaultError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class LibsecretStoreTest : public ::testing::Test {
protected:
    // A new name for each test, so items left by an earlier test or run cannot be found by this
    // one.
    void SetUp() override { service = "app.velmora.test." + randomUuid() + ".session"; }

    std::string service;
    LibsecretStore store;
    SecretServiceProbe probe;
};

TEST_F(LibsecretStoreTest, WritesReplacesReadsAndDeletesOneItem)
{
    EXPECT_EQ(store.read(service, "account"), std::nullopt);

    store.write("first", service, "account");
    EXPECT_EQ(store.read(service, "account"), "first");
    store.write("second", service, "account");
    EXPECT_EQ(store.read(service, "account"), "second");
    // Asked through the probe, because reading through the store would not show whether the second
    // write replaced the item or put another one beside it.
    EXPECT_EQ(probe.searchItems({{"service", service}, {"account", "account"}}).size(), 1u);

    store.deleteItem(service, "account");
    EXPECT_EQ(store.read(service, "account"), std::nullopt);
    EXPECT_TRUE(probe.searchItems({{"service", service}}).empty());
    store.deleteItem(service, "account"); // absent: not an error
}

TEST_F(LibsecretStoreTest, KeepsTheItemInTheDefaultCollectionUnderItsSchemaServiceAndAccount)
{
    store.write("data", service, "account");
    const auto found = probe.searchItems(
        {{"xdg:schema", std::string{LibsecretStore::kSchemaName}}, {"service", service}, {"account", "account"}});
    ASSERT_EQ(found.size(), 1u);
    // rfind with position 0 looks only at the start, so this means that the item's path begins
    // with the collection's. The slash keeps a collection whose name merely begins the same from
    // matching.
    EXPECT_EQ(found[0].rfind(probe.defaultCollection() + "/", 0), 0u) << found[0];
    store.deleteItem(service, "account");
}

TEST_F(LibsecretStoreTest, ItemsOfOtherAccountsAndServicesAreLeftAlone)
{
    // The other names begin with the ones that get deleted ("account-2", ".session.other"), so a
    // match on part of a name would remove too much and show up here.
    const auto otherService = service + ".other";
    store.write("mine", service, "account");
    store.write("other account", service, "account-2");
    store.write("other service", otherService, "account");

    store.deleteItem(service, "account");
    EXPECT_EQ(store.read(service, "account"), std::nullopt);
    EXPECT_EQ(store.read(service, "account-2"), "other account");
    EXPECT_EQ(store.read(otherService, "account"), "other service");
    store.deleteItem(service, "account-2");
    store.deleteItem(otherService, "account");
}

TEST_F(LibsecretStoreTest, KeepsEveryByte)
{
    // The length is given because the first byte is zero: taken as a C string, the literal would
    // end there and be empty. The 0xff byte cannot occur in UTF-8, so the store must not treat its
    // data as text.
    const std::string data{"\0\x01\xff{\"k\":\"\xe5\xa2\xa8\"}\n", 14};
    const std::string large(4097, 'x');
    store.write(data, service, "bytes");
    store.write(large, service, "large");
    EXPECT_EQ(store.read(service, "bytes"), data);
    EXPECT_EQ(store.read(service, "large"), large);
    store.deleteItem(service, "bytes");
    store.deleteItem(service, "large");
}

TEST_F(LibsecretStoreTest, ALockedDefaultCollectionIsUnlockedFirstAndStaysClosedWhenThePromptIsNotAnswered)
{
    // Written while the collection is open, so that there is something for the failed calls below
    // to leave untouched.
    store.write("kept", service, "account");
    const auto collection = probe.defaultCollection();
    probe.lock(collection);
    ASSERT_TRUE(probe.isLocked(collection));

    // The service asks for the password in the desktop's prompt; without a display to show
    // it on, the prompt is dismissed: a failure of a store that exists, the item untouched.
    EXPECT_EQ(vaultErrorOf([&] { (void)store.read(service, "account"); }), Kind::unavailable);
    EXPECT_EQ(vaultErrorOf([&] { store.write("new", service, "account"); }), Kind::unavailable);
    EXPECT_EQ(vaultErrorOf([&] { store.deleteItem(service, "account"); }), Kind::unavailable);
    // The failed calls must not have opened the collection on their way.
    EXPECT_TRUE(probe.isLocked(collection));

    // Opened again with the password directly, without a prompt. The read that follows finds
    // "kept", which shows that neither the failed write of "new" nor the failed delete took
    // effect.
    probe.unlock(collection, secretServiceVariable("VELMORA_TEST_KEYRING_PASSWORD"));
    ASSERT_FALSE(probe.isLocked(collection));
    EXPECT_EQ(store.read(service, "account"), "kept");
    store.deleteItem(service, "account");
}

TEST_F(LibsecretStoreTest, NoSecretServiceOrNoDefaultCollectionIsNoStore)
{
    // The three operations have to agree on noStore. This is a different answer from the
    // unavailable of a locked collection, where a store does exist.
    const auto checkNoStore = [&] {
        EXPECT_EQ(vaultErrorOf([&] { (void)store.read(service, "account"); }), Kind::noStore);
        EXPECT_EQ(vaultErrorOf([&] { store.write("data", service, "account"); }), Kind::noStore);
        EXPECT_EQ(vaultErrorOf([&] { store.deleteItem(service, "account"); }), Kind::noStore);
    };
    {
        SCOPED_TRACE("nobody owns the service's name");
        const testing::ScopedEnvironment elsewhere{"SECRET_SERVICE_BUS_NAME", "app.velmora.test.NoSecretService"};
        checkNoStore();
    }
    {
        SCOPED_TRACE("a keyring never set up");
        // Remembered first, because the default collection is a setting of the service and not of
        // this test. Left at "/", which stands for no collection, it would make the writes below
        // and in later tests fail.
        const auto collection = probe.defaultCollection();
        probe.setDefaultCollection("/");
        checkNoStore();
        probe.setDefaultCollection(collection);
    }
    // The same store object works again once the service and the collection are back, so an
    // earlier noStore must not stick to it.
    store.write("data", service, "account");
    EXPECT_EQ(store.read(service, "account"), "data");
    store.deleteItem(service, "account");
}

TEST(LibsecretStoreDeathTest, NoSessionBusIsNoStore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process that has never met a bus
    // The outcome travels in the exit code: 0 for noStore, 3 for another kind of vault error, 2 if
    // the read returned. The changed bus address stays in the child process, and _Exit ends that
    // without running exit handlers.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
            int status = 2;
            try {
                (void)LibsecretStore{}.read("app.velmora.test.session", "account");
            } catch (const SessionVaultError& error) {
                status = error.kind() == Kind::noStore ? 0 : 3;
            }
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LibsecretStoreTest, InstancesOnSeveralThreadsTakeTurns)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and written by each thread at its own index, so no lock is
    // needed and the elements never move.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            LibsecretStore own;
            // One service but an account for each thread, so a value that differs comes from calls
            // getting mixed up and not from two threads writing the same item.
            const auto account = "thread-" + std::to_string(t);
            for (int round = 0; round < 5; ++round) {
                const auto data = account + "/" + std::to_string(round);
                own.write(data, service, account);
                if (own.read(service, account) != data)
                    ++mismatches[t];
            }
            own.deleteItem(service, account);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(probe.searchItems({{"service", service}}).empty());
}

std::string contents(const fs::path& path)
{
    // Binary, so the bytes come as they are. A file that cannot be opened gives an empty string,
    // not an error.
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

// Every regular file below the folders, by path and content.
std::vector<std::pair<fs::path, std::string>> filesBelow(const std::vector<fs::path>& folders)
{
    // Other entries, such as the sockets found in a runtime folder, are passed over because they
    // cannot be read like files. A folder that does not exist makes the iterator throw.
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator{folder})
            if (entry.is_regular_file())
                files.emplace_back(entry.path(), contents(entry.path()));
    return files;
}

class VaultOnTheSecretServiceTest : public ::testing::Test {
protected:
    // Starts the operation on ui and runs that executor on the test's thread until the task is
    // done, which turns an asynchronous call into a plain one. The result is returned by value,
    // since the task ends with this function.
    template <typename T> auto finish(Awaitable<T> operation)
    {
        auto task = Task<T>::spawn(ui, std::move(operation));
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        return task.resultForTesting();
    }

    // Members are destroyed in reverse order, so ui is still there while blocking shuts down.
    ManualExecutor ui;
    BlockingExecutor blocking{1};
    SecretServiceProbe probe;
};

TEST_F(VaultOnTheSecretServiceTest, SavesLoadsAndClearsWithoutTheTokenInTheClearOnDisk)
{
    const boost::urls::url endpoint{"https://api.example.com"};
    const auto now = std::int64_t{1'800'000'000'000};
    // The token is "tok_" and 60 hex digits made from a new random value, 64 characters in all, so
    // finding it on disk could only mean that this run wrote it. The expiry lies after now, so
    // loading does not treat the session as expired.
    const StoredConsumerSession session{
        .endpoint = endpoint,
        .accountID = "用户-42",
        .token = "tok_" + sha256Hex(randomUuid()).substr(0, 60),
        .expiresAt = now + 3'600'000,
    };
    const fs::path home = secretServiceVariable("VELMORA_TEST_KEYRING_HOME");
    const fs::path keyringFile = home / ".local/share/keyrings/login.keyring";
    // Taken before the save. The comparison further down shows that the save did reach this file;
    // otherwise searching it for the token would prove nothing.
    const auto keyringBefore = contents(keyringFile);

    ConsumerSessionVault vault{endpoint, std::make_shared<LibsecretStore>(), blocking.makeStrand()};
    // The vault's service name is the application's own and not a random one, so this also needs
    // earlier tests to have left no item for the endpoint.
    EXPECT_EQ(finish(vault.load(now)), std::nullopt);
    (void)finish(vault.save(session, now));
    EXPECT_EQ(finish(vault.load(now)), session);

    // A second vault with its own store and strand shares nothing in memory with the first, so the
    // session it loads must come from the service.
    ConsumerSessionVault second{endpoint, std::make_shared<LibsecretStore>(), blocking.makeStrand()};
    EXPECT_EQ(finish(second.load(now)), session);
    EXPECT_EQ(
        probe.searchItems({{"service", ApplicationIdentity::secretItemService()}, {"account", vault.account()}}).size(),
        1u);

    // The keyring on disk took the item, encrypted.
    EXPECT_NE(contents(keyringFile), keyringBefore);
    for (const auto& [path, data] : filesBelow({home, secretServiceVariable("XDG_RUNTIME_DIR")})) {
        EXPECT_EQ(data.find(session.token), std::string::npos) << path;
        // The encoded form is looked for as well, so the record as a whole must not lie on disk in
        // the clear either.
        EXPECT_EQ(data.find(encodeStoredConsumerSession(session)), std::string::npos) << path;
    }

    (void)finish(second.clear());
    // The item was cleared through the second vault, and the first must notice: it may not answer
    // from what it saved or loaded before. Clearing once more, with nothing left, is not an error.
    EXPECT_EQ(finish(vault.load(now)), std::nullopt);
    (void)finish(vault.clear());
}

TEST_F(VaultOnTheSecretServiceTest, AnExpiredItemIsRemovedFromTheService)
{
    const boost::urls::url endpoint{"http://127.0.0.1:4317"};
    // Saved at 1'000 while still valid, then loaded at exactly 2'000: the moment of expiry itself
    // already counts as expired.
    const StoredConsumerSession session{.endpoint = endpoint, .accountID = "u", .token = "t0k", .expiresAt = 2'000};
    ConsumerSessionVault vault{endpoint, std::make_shared<LibsecretStore>(), blocking.makeStrand()};
    (void)finish(vault.save(session, 1'000));

    EXPECT_EQ(finish(vault.load(2'000)), std::nullopt);
    // Loading does more than hide the expired session: the item must be gone from the service too,
    // which only the probe can show.
    EXPECT_TRUE(probe.searchItems({{"service", ApplicationIdentity::secretItemService()}, {"account", vault.account()}})
                    .empty());
}

} // namespace
} // namespace velmora
