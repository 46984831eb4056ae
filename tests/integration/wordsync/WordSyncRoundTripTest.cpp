#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ConsumerServiceClient.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/FakeClock.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"
#include "vocabulary/WordSyncer.h"

namespace velmora {
namespace {

// One computer's side of the word list: its stored list and sync state, in memory.
struct Computer {
    std::vector<LocalWord> local;
    WordSyncState state;
    std::shared_ptr<WordSyncer> syncer;

    WordSyncStorage storage()
    {
        return WordSyncStorage{
            .loadLocal = [this] { return local; },
            .saveLocal = [this](const std::vector<LocalWord>& words) { local = words; },
            .loadState = [this] { return state; },
            .saveState = [this](const WordSyncState& value) { state = value; },
        };
    }

    [[nodiscard]] bool has(const std::string& text) const
    {
        return std::any_of(local.begin(), local.end(), [&](const LocalWord& word) { return word.text == text; });
    }
};

class WordSyncRoundTripTest : public ::testing::Test {
protected:
    std::shared_ptr<WordSyncService> clientFor(const std::string& token)
    {
        return std::make_shared<ConsumerServiceClient>(
            boost::urls::url{standin.endpoint()}, token, background.executor());
    }

    void attach(Computer& computer, const std::string& token)
    {
        computer.syncer = WordSyncer::create(ui.executor(), clientFor(token), computer.storage(), wall, monotonic);
    }

    bool sync(Computer& computer)
    {
        const ScopedLogCapture log;
        auto syncer = computer.syncer;
        auto task = Task<bool>::spawnCallable(
            ui.executor(), [syncer]() -> Awaitable<bool> { co_return co_await syncer->sync(); });
        EXPECT_TRUE(ui.runUntil([&] { return task.isDone(); }));
        const auto merged = task.resultForTesting();
        if (!merged) {
            for (const auto& line : log.sink().messages())
                ADD_FAILURE() << line; // why the run failed
        }
        return merged;
    }

    StandinProcess standin;
    ManualExecutor ui; // outlives the background threads that post to it
    BackgroundExecutor background{2};
    SystemWallClock wall;
    FakeClock monotonic;
};

TEST_F(WordSyncRoundTripTest, WordsAddedAndDeletedOnOneComputerReachTheOther)
{
    const auto token = standin.signIn("word-sync-test-device");
    Computer first;
    Computer second;
    attach(first, token);
    attach(second, token);

    // The first computer adds a word of its own; the service keeps the account's words too.
    first.local.push_back(LocalWord{.id = "6F9619FF-8B86-4011-B42D-00C04FC964FF", .text = "落笔词", .kind = "其他"});
    ASSERT_TRUE(sync(first));
    EXPECT_TRUE(first.has("落笔词"));
    const auto accountWords = first.local.size();
    EXPECT_GT(accountWords, 1u); // the seeded words came back with it

    // A computer that knows nothing yet receives the whole list, the new word included.
    ASSERT_TRUE(sync(second));
    EXPECT_EQ(second.local.size(), accountWords);
    EXPECT_TRUE(second.has("落笔词"));

    // Deleting it on the second computer sends a tombstone; the first one loses it on its next run.
    std::erase_if(second.local, [](const LocalWord& word) { return word.text == "落笔词"; });
    ASSERT_TRUE(sync(second));
    EXPECT_FALSE(second.has("落笔词"));
    ASSERT_TRUE(sync(first));
    EXPECT_FALSE(first.has("落笔词"));
    EXPECT_EQ(first.local.size(), accountWords - 1);
    EXPECT_EQ(first.local, second.local);
    EXPECT_EQ(first.state.revision, second.state.revision);
}

TEST_F(WordSyncRoundTripTest, AnUnreadableLocalListSendsNothing)
{
    const auto token = standin.signIn("word-sync-test-device");
    Computer computer;
    attach(computer, token);
    ASSERT_TRUE(sync(computer));
    standin.clearRequests();

    auto storage = computer.storage();
    storage.loadLocal = []() -> std::vector<LocalWord> { throw std::runtime_error{"unreadable word list"}; };
    auto broken = WordSyncer::create(ui.executor(), clientFor(token), storage, wall, monotonic);
    auto task = Task<bool>::spawnCallable(
        ui.executor(), [broken]() -> Awaitable<bool> { co_return co_await broken->sync(); });
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }));
    EXPECT_FALSE(task.resultForTesting());
    EXPECT_TRUE(broken->lastFailed());
    EXPECT_TRUE(standin.requests().empty()); // no list of deletions reached the service
}

} // namespace
} // namespace velmora
