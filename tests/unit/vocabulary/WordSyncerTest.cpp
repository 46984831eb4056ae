/*
 * Checks the run that reads a stored word list, sends it to a service, and saves the merged
 * result. The executor works only when told to and the fake service holds each request until a
 * test answers or fails it, so a test can change the store in between. A run reads the list again
 * when the reply arrives: a changed list is sent once more, an unchanged one is replaced by the
 * merged list, and the state is saved after it. The fake clock runs the executor as it advances,
 * which lets the delayed runs be tested without waiting.
 */
#include "vocabulary/WordSyncer.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "support/FakeClock.h"
#include "support/FakeWordSyncService.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeWordSyncService;
using testing::WordListServer;

WireWord live(std::string id, std::string text, std::int64_t updatedAt)
{
    return {.id = std::move(id), .text = std::move(text), .kind = "英文词", .updatedAt = updatedAt};
}

// The account's stored list and state, as the application keeps them, with a way to
// make each part fail.
struct Store {
    std::vector<LocalWord> words;
    WordSyncState state;
    // Both counters rise only after a save has gone through, so a test can tell a list that was
    // not saved from one saved with equal content.
    int localSaves = 0;
    int stateSaves = 0;
    bool localUnreadable = false;
    bool localUnwritable = false;
    std::function<void()> onLoad; // runs at every read of the list, as a user's edit would

    // The callbacks point back to this object, so it must stay where it is and outlive their use
    // by a syncer.
    WordSyncStorage storage()
    {
        return {
            .loadLocal =
                [this] {
                    // Runs before the list is copied out, so an edit made by the hook is already
                    // part of what this read returns.
                    if (onLoad)
                        onLoad();
                    if (localUnreadable)
                        throw std::runtime_error{"stored word list does not parse"};
                    return words;
                },
            .saveLocal =
                [this](const std::vector<LocalWord>& list) {
                    if (localUnwritable)
                        throw std::runtime_error{"word list not stored"};
                    words = list;
                    ++localSaves;
                },
            .loadState = [this] { return state; },
            .saveState =
                [this](const WordSyncState& saved) {
                    state = saved;
                    ++stateSaves;
                },
        };
    }
};

class WordSyncerTest : public ::testing::Test {
protected:
    WordSyncerTest()
    {
        // Runs the work that comes due when time moves, so a test needs no separate call to the
        // executor after clock.advance.
        clock.setDriver([this] { ui.runUntilIdle(); });
    }

    // Uses the service held by the fixture at this moment. A test that wants a fresh one must
    // replace it before calling this.
    std::shared_ptr<WordSyncer> makeSyncer(Store& where)
    {
        return WordSyncer::create(ui, service, where.storage(), clock, clock);
    }

    // Starts a sync and runs it until it finishes or waits for the service, so on return a request
    // is normally pending. The task is returned unfinished in that case.
    Task<bool> startSync(std::shared_ptr<WordSyncer> syncer)
    {
        // A lambda coroutine reads its captures from the closure object, so the closure is moved
        // into the task and does not end with this function. It also holds a reference to the
        // syncer.
        auto work = [syncer]() -> Awaitable<bool> { co_return co_await syncer->sync(); };
        auto task = Task<bool>::spawnCallable(ui, std::move(work));
        ui.runUntilIdle();
        return task;
    }

    // Answers the waiting merge as the service would: the sent list, with a revision.
    void echo(std::int64_t revision)
    {
        // A failed ASSERT leaves only this helper; the test that called it goes on to its next
        // line.
        ASSERT_EQ(service->pending(), 1u);
        service->answer({.revision = revision, .words = service->requests().back()});
        ui.runUntilIdle();
    }

    ManualExecutor ui;
    FakeClock clock;
    std::shared_ptr<FakeWordSyncService> service = std::make_shared<FakeWordSyncService>();
    Store store;
    // Must come last: it is built from the members above, and it is destroyed before them.
    std::shared_ptr<WordSyncer> syncer = makeSyncer(store);
};

// The echo contains the list that is already stored, so saving it again would change nothing. The
// state still has to be saved, because the revision and the known records are new.
TEST_F(WordSyncerTest, ANewAccountStoresTheStateButNotTheUnchangedList)
{
    store.words = {{"a", "ship", "英文词"}, {"b", "boat", "英文词"}};
    auto run = startSync(syncer);
    EXPECT_TRUE(syncer->running());
    const auto now = clock.nowMilliseconds();
    EXPECT_EQ(
        service->requests(), (std::vector<std::vector<WireWord>>{{live("a", "ship", now), live("b", "boat", now)}}));
    echo(1);
    ASSERT_TRUE(run.isDone());
    EXPECT_TRUE(run.resultForTesting());
    EXPECT_FALSE(syncer->running());
    EXPECT_EQ(store.localSaves, 0);
    EXPECT_EQ(store.stateSaves, 1);
    EXPECT_EQ(store.state.revision, 1);
    EXPECT_EQ(store.state.known.size(), 2u);
}

TEST_F(WordSyncerTest, AReplyIsAdoptedOnlyWhenTheListDidNotChangeMeanwhile)
{
    store.words = {{"a", "ship", "英文词"}};
    auto run = startSync(syncer);
    store.words.push_back({"b", "boat", "英文词"}); // the user adds a word while the request is out
    service->answer({.revision = 1, .words = {live("a", "ship", 1), live("z", "from elsewhere", 1)}});
    ui.runUntilIdle();
    // The first reply was merged from a list without boat, so it is discarded as a whole. Adopting
    // it would have lost the word just added.
    EXPECT_EQ(store.stateSaves, 0);
    ASSERT_EQ(service->requests().size(), 2u); // the changed list goes out at once
    EXPECT_EQ(service->requests()[1].size(), 2u);
    service->answer({.revision = 2, .words = {live("a", "ship", 1), live("b", "boat", 2), live("z", "zz", 1)}});
    ui.runUntilIdle();
    EXPECT_TRUE(run.resultForTesting());
    // The text "zz" comes from the second reply; "from elsewhere" in the first never reached the
    // store.
    EXPECT_EQ(
        store.words, (std::vector<LocalWord>{{"a", "ship", "英文词"}, {"b", "boat", "英文词"}, {"z", "zz", "英文词"}}));
    EXPECT_EQ(store.state.revision, 2);
}

TEST_F(WordSyncerTest, AListThatChangesDuringEveryRequestStopsAfterFourRequests)
{
    int edits = 0;
    // Each read returns a list one word longer than the read before, so the comparison after a
    // reply never finds the list unchanged.
    store.onLoad = [&] { store.words.push_back({"w" + std::to_string(edits++), "word", "英文词"}); };
    auto run = startSync(syncer);
    for (int i = 0; i < 4; ++i)
        echo(i + 1);
    EXPECT_EQ(service->requests().size(), 4u);
    EXPECT_EQ(service->pending(), 0u);
    ASSERT_TRUE(run.isDone());
    // Stopping after four requests does not count as a failure, although nothing was adopted or
    // saved.
    EXPECT_TRUE(run.resultForTesting());
    EXPECT_EQ(store.stateSaves, 0);
    EXPECT_EQ(store.localSaves, 0);
}

TEST_F(WordSyncerTest, ASyncDuringARunReturnsAtOnceAndAsksForOneMorePass)
{
    store.words = {{"a", "ship", "英文词"}};
    auto first = startSync(syncer);
    auto second = startSync(syncer);
    ASSERT_TRUE(second.isDone());
    // True here does not mean that a merge has finished; the second call only left its wish with
    // the run under way.
    EXPECT_TRUE(second.resultForTesting());
    EXPECT_EQ(service->requests().size(), 1u);
    echo(1);
    EXPECT_EQ(store.stateSaves, 1); // adopted, then once more
    // The first run carries out the extra pass itself, so its caller waits for both.
    EXPECT_FALSE(first.isDone());
    ASSERT_EQ(service->requests().size(), 2u);
    echo(2);
    EXPECT_TRUE(first.resultForTesting());
    EXPECT_EQ(store.state.revision, 2);
    // The wish is used up by one pass; the run does not go on sending.
    EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(WordSyncerTest, FailuresEndTheRunWithoutSavingAnything)
{
    const auto nothing = [](Store&) {};
    const auto answerWithANewWord = [this](Store&) {
        service->answer({.revision = 4, .words = {live("a", "ship", 1), live("z", "new", 1)}});
    };
    // Each row breaks one step of the run. The hook before acts when the syncer exists but has not
    // started, and requestOut acts while the request waits.
    const struct {
        const char* why;
        std::function<void(Store&)> before; // before the run starts
        std::function<void(Store&)> requestOut; // while the request waits; ends it
        bool sends;
    } cases[] = {
        {"the request fails", nothing, [this](Store&) { service->fail(std::runtime_error{"SERVICE_UNAVAILABLE"}); },
            true},
        // An empty list in its place would send every known word as a deletion.
        {"the stored list cannot be read", [](Store& s) { s.localUnreadable = true; }, nothing, false},
        {"the list becomes unreadable during the request", nothing,
            [&](Store& s) {
                // Set before the answer is given, so the read that follows the reply is the one
                // that fails.
                s.localUnreadable = true;
                answerWithANewWord(s);
            },
            true},
        // The state would then know words the list lacks: the next run would delete them.
        {"the merged list cannot be stored", [](Store& s) { s.localUnwritable = true; }, answerWithANewWord, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Begins with a known word and revision 3, so a state that was reset or advanced by
        // mistake would differ from the copy taken below.
        Store where{
            .words = {{"a", "ship", "英文词"}}, .state = {.revision = 3, .known = {{"a", live("a", "ship", 1)}}}};
        const auto before = where.state;
        // Replaced for each case so that the count of requests starts at zero, and before
        // makeSyncer, which picks it up.
        service = std::make_shared<FakeWordSyncService>();
        auto failing = makeSyncer(where);
        c.before(where);
        auto run = startSync(failing);
        EXPECT_EQ(service->requests().size(), c.sends ? 1u : 0u);
        c.requestOut(where);
        ui.runUntilIdle();
        ASSERT_TRUE(run.isDone());
        EXPECT_FALSE(run.resultForTesting());
        EXPECT_TRUE(failing->lastFailed());
        EXPECT_FALSE(failing->running());
        EXPECT_EQ(where.state, before);
        EXPECT_EQ(where.stateSaves, 0);
        // The word "new" from the reply must not appear, even where the reply arrived and only the
        // saving failed.
        EXPECT_EQ(where.words, (std::vector<LocalWord>{{"a", "ship", "英文词"}}));
    }
}

TEST_F(WordSyncerTest, TheNextSuccessfulRunClearsTheFailure)
{
    // The store is empty here; an empty list is still sent, so there is a request to fail.
    auto run = startSync(syncer);
    service->fail(std::runtime_error{"NETWORK"});
    ui.runUntilIdle();
    EXPECT_FALSE(run.resultForTesting());
    EXPECT_TRUE(syncer->lastFailed());
    auto again = startSync(syncer);
    EXPECT_FALSE(syncer->lastFailed()); // cleared when the run starts
    echo(1);
    EXPECT_TRUE(again.resultForTesting());
    EXPECT_FALSE(syncer->lastFailed());
}

TEST_F(WordSyncerTest, SyncSoonWaitsTwoSecondsAfterTheLastCall)
{
    syncer->syncSoon();
    // Lets the delayed task begin its wait before time moves, so that the delay counts from this
    // moment.
    ui.runUntilIdle();
    clock.advance(1s);
    syncer->syncSoon();
    ui.runUntilIdle();
    clock.advance(1900ms);
    EXPECT_TRUE(service->requests().empty());
    EXPECT_TRUE(syncer->syncPending());
    clock.advance(100ms);
    EXPECT_EQ(service->requests().size(), 1u);
    echo(1);
    EXPECT_FALSE(syncer->syncPending());
    EXPECT_EQ(store.stateSaves, 1);
}

TEST_F(WordSyncerTest, ReplacingADelayedSyncDoesNotAbortItsMerge)
{
    store.words = {{"a", "ship", "英文词"}};
    syncer->syncSoon();
    ui.runUntilIdle();
    clock.advance(2s);
    ASSERT_EQ(service->pending(), 1u);
    syncer->syncSoon(); // a change while the merge is out cancels the waiting caller only
    ui.runUntilIdle();
    echo(1);
    // The reply was still adopted, although the delayed task that had started this merge was
    // replaced.
    EXPECT_EQ(store.stateSaves, 1);
    clock.advance(2s);
    // The second call kept its own delay and led to a run of its own.
    ASSERT_EQ(service->requests().size(), 2u);
    echo(2);
    EXPECT_EQ(store.state.revision, 2);
}

TEST_F(WordSyncerTest, DroppingTheSyncerCancelsTheDelayButLetsARunFinish)
{
    Store other{.words = {{"a", "ship", "英文词"}}};
    auto dropped = makeSyncer(other);
    dropped->syncSoon();
    ui.runUntilIdle();
    // Gives up the last reference while only the delay is running, so no request follows after it
    // would have ended.
    dropped.reset();
    clock.advance(5s);
    EXPECT_TRUE(service->requests().empty());

    auto running = makeSyncer(other);
    auto run = startSync(running);
    // The task's closure still holds the syncer, so this gives up only the test's own reference
    // and the merge can finish.
    running.reset();
    echo(4);
    EXPECT_TRUE(run.resultForTesting());
    EXPECT_EQ(other.state.revision, 4); // the account it was made for
}

// The first entry for an identifier counts, so "ship's boat" is dropped. The shortened list is
// stored before the reply comes, hence one save while the request is still out.
TEST_F(WordSyncerTest, ARepeatedIdentifierLeavesTheStoredListAsItIsSent)
{
    // Also when the request then fails: the list the user keeps is the list that went out.
    store.words = {{"a", "ship", "英文词"}, {"b", "boat", "英文词"}, {"a", "ship's boat", "英文词"}};
    auto run = startSync(syncer);
    const std::vector<LocalWord> once = {{"a", "ship", "英文词"}, {"b", "boat", "英文词"}};
    EXPECT_EQ(store.words, once);
    EXPECT_EQ(store.localSaves, 1);
    const auto now = clock.nowMilliseconds();
    EXPECT_EQ(
        service->requests(), (std::vector<std::vector<WireWord>>{{live("a", "ship", now), live("b", "boat", now)}}));
    service->fail(std::runtime_error{"NETWORK"});
    ui.runUntilIdle();
    EXPECT_FALSE(run.resultForTesting());
    EXPECT_EQ(store.words, once);
}

TEST_F(WordSyncerTest, ADetachedSyncerNeverTouchesItsAccountAgain)
{
    // Whether the reply is still out or has arrived unread when the account goes away.
    for (const bool replyArrived : {false, true}) {
        SCOPED_TRACE(replyArrived ? "reply arrived" : "reply out");
        Store departing{.words = {{"a", "ship", "英文词"}}};
        // Counts how many copies of the storage callback are alive: one reference belongs to this
        // variable, the others to the callbacks that capture it.
        const auto storageHeld = std::make_shared<int>(0);
        // Captures the counter by reference so that this helper adds nothing to the count; only
        // the inner callback holds a copy.
        const auto holding = [&departing, &storageHeld] {
            auto storage = departing.storage();
            storage.saveState = [&departing, storageHeld](const WordSyncState& saved) {
                departing.state = saved;
                ++departing.stateSaves;
            };
            return storage;
        };
        service = std::make_shared<FakeWordSyncService>();
        auto detaching = WordSyncer::create(ui, service, holding(), clock, clock);
        auto run = startSync(detaching);
        ASSERT_EQ(service->pending(), 1u);
        if (replyArrived)
            service->answer({.revision = 1, .words = {live("a", "ship", 1), live("z", "new", 1)}});
        detaching->detach();
        // Checked before the executor runs again, so detach itself must let go of the callbacks
        // and not leave that to the cancelled run.
        EXPECT_EQ(storageHeld.use_count(), 1) << "the callbacks are released";
        ui.runUntilIdle();
        EXPECT_EQ(service->pending(), 0u) << "the merge under way is cancelled";
        ASSERT_TRUE(run.isDone());
        // The cancelled merge ends as an unsuccessful result for its caller, not as an exception.
        EXPECT_FALSE(run.resultForTesting());
        EXPECT_FALSE(detaching->running());
        EXPECT_EQ(departing.stateSaves, 0);
        EXPECT_EQ(departing.localSaves, 0);
        EXPECT_EQ(departing.words, (std::vector<LocalWord>{{"a", "ship", "英文词"}}));

        // Nothing starts again, at once or later.
        EXPECT_FALSE(startSync(detaching).resultForTesting());
        detaching->syncSoon();
        clock.advance(5s);
        // The one request is the one sent before detaching; neither the direct call nor the
        // delayed one added another.
        EXPECT_EQ(service->requests().size(), 1u);
    }
}

TEST_F(WordSyncerTest, DetachingDropsADelayedSync)
{
    store.words = {{"a", "ship", "英文词"}};
    syncer->syncSoon();
    ui.runUntilIdle();
    syncer->detach();
    // The pending flag falls at once, before the executor has run the cancelled delay to its end.
    EXPECT_FALSE(syncer->syncPending());
    clock.advance(5s);
    EXPECT_TRUE(service->requests().empty());
}

// The run does not belong to the task that asked for it. Cancelling the task ends its wait with
// Cancelled, while the merge goes on and its reply is saved.
TEST_F(WordSyncerTest, CancellingTheCallerLeavesTheRunAlone)
{
    store.words = {{"a", "ship", "英文词"}};
    auto run = startSync(syncer);
    run.cancel();
    ui.runUntilIdle();
    EXPECT_THROW(run.resultForTesting(), Cancelled);
    EXPECT_TRUE(syncer->running());
    echo(1);
    EXPECT_FALSE(syncer->running());
    EXPECT_EQ(store.stateSaves, 1);
}

TEST_F(WordSyncerTest, TwoComputersConvergeThroughTheService)
{
    WordListServer server;
    // Requests are now answered by the shared server without help from the test, so a sync is
    // finished by the time startSync returns.
    service->respondWith([&](const std::vector<WireWord>& words) { return server.merge(words); });
    Store laptop;
    Store desktop;
    auto onLaptop = makeSyncer(laptop);
    auto onDesktop = makeSyncer(desktop);
    // The laptop syncs twice because its first run cannot yet see what the desktop sends
    // afterwards; the last run brings that over.
    const auto syncBoth = [&] {
        EXPECT_TRUE(startSync(onLaptop).resultForTesting());
        EXPECT_TRUE(startSync(onDesktop).resultForTesting());
        EXPECT_TRUE(startSync(onLaptop).resultForTesting());
    };

    laptop.words = {{"a", "Velmora", "产品名"}};
    desktop.words = {{"b", "墨川", "其他"}};
    syncBoth();
    // Both hold the same words, but each keeps its own word first and puts the one from the
    // service behind it.
    EXPECT_EQ(laptop.words, (std::vector<LocalWord>{{"a", "Velmora", "产品名"}, {"b", "墨川", "其他"}}));
    EXPECT_EQ(desktop.words, (std::vector<LocalWord>{{"b", "墨川", "其他"}, {"a", "Velmora", "产品名"}}));

    // Gives the edit a later time than the records sent in the first round.
    clock.advance(1s);
    // The word b is in the desktop's known state, so leaving it out of the list sends a tombstone,
    // which then removes it from the laptop.
    desktop.words = {{"a", "Velmora AI", "产品名"}}; // edits one word and deletes the other
    syncBoth();
    EXPECT_EQ(laptop.words, desktop.words);
    EXPECT_EQ(laptop.words, (std::vector<LocalWord>{{"a", "Velmora AI", "产品名"}}));
}

TEST_F(WordSyncerTest, AReplyThatRepeatsAWordLeavesItOnceInTheList)
{
    store.words = {{"a", "ship", "英文词"}};
    auto run = startSync(syncer);
    service->answer({.revision = 1, .words = {live("z", "new", 1), live("a", "ship", 1), live("z", "new", 2)}});
    ui.runUntilIdle();
    EXPECT_TRUE(run.resultForTesting());
    // The word z stands first and last in the reply but is added once, behind the word that was
    // already here.
    EXPECT_EQ(store.words, (std::vector<LocalWord>{{"a", "ship", "英文词"}, {"z", "new", "英文词"}}));
}

} // namespace
} // namespace velmora
