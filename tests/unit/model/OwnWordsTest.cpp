/*
 * Checks the words a user teaches the app, from adding and undoing to reading and syncing. Words
 * are kept per account as a JSON array in the preferences, and adding one also shows a flash panel
 * with an undo and starts a delayed sync. The tests look at the reopened preferences, the panel
 * and the requests sent, and move a fake clock to reach the sync.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "support/Digest.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::ModelHarness;

class OwnWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Granted permissions would be reported at sign-in, and several tests below count every
        // request.
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
    }
    // A missing record gives a null JSON value, whose size is 0.
    nlohmann::json stored() const { return h.reopenedPreferences().value("words.acct-1").value_or(nlohmann::json{}); }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

// A word with Latin letters is 英文词 even when mixed, as in "iPhone 手机"; digits alone do not count,
// so "3号线" is 其他. Outer blanks are trimmed before storing.
TEST_F(OwnWords, LearnedWordKinds)
{
    struct Case {
        const char* word;
        const char* kind;
    };
    const Case cases[] = {{"  Velmora  ", "英文词"}, {"墨川", "其他"}, {"3号线", "其他"}, {"iPhone 手机", "英文词"}};
    for (const auto& c : cases)
        model->addLearnedWord(c.word, "acct-1");
    const auto list = stored();
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].at("kind"), cases[i].kind);
        EXPECT_TRUE(isUuid(list[i].at("id").get<std::string>()));
    }
    EXPECT_EQ(list[0].at("text"), "Velmora");
    EXPECT_EQ(h.flashPanel->content().text, "已把「iPhone 手机」加入常用词");
    EXPECT_TRUE(h.flashPanel->content().undo);
}

// Duplicates are found without regard to case, and a tab inside a word or a word of blanks is
// refused. The panel stays as it was, since it would announce a word that was not added.
TEST_F(OwnWords, DuplicatesFullListsAndUncleanWordsAreSilent)
{
    model->addLearnedWord("Velmora", "acct-1");
    const auto shown = h.flashPanel->timesShown();
    model->addLearnedWord("VELMORA", "acct-1");
    model->addLearnedWord("bad\tword", "acct-1");
    model->addLearnedWord("   ", "acct-1");
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(h.flashPanel->timesShown(), shown);

    auto full = nlohmann::json::array();
    // The texts run from w0 to w199, so "new" is no duplicate and only the limit of 200 can keep
    // it out.
    for (int i = 0; i < 200; ++i)
        full.push_back({{"id", std::to_string(i)}, {"text", "w" + std::to_string(i)}, {"kind", "其他"}});
    h.store->set("words.acct-1", full);
    model->addLearnedWord("new", "acct-1");
    EXPECT_EQ(stored().size(), 200u);
}

TEST_F(OwnWords, UndoRemovesOnlyTheNewWordOfTheSameAccount)
{
    h.store->set("words.acct-1", nlohmann::json::array({{{"id", "old"}, {"text", "墨川"}, {"kind", "其他"}}}));
    model->addLearnedWord("Velmora", "acct-1");
    ASSERT_TRUE(h.flashPanel->clickUndo());
    EXPECT_EQ(stored(), nlohmann::json::array({{{"id", "old"}, {"text", "墨川"}, {"kind", "其他"}}}));
    EXPECT_FALSE(h.flashPanel->isVisible());

    // Once acct-1 is no longer signed in, a click on its undo must change nothing: the old word
    // and Velmora both stay, which makes two.
    for (const auto account : {"signed out", "acct-2"}) {
        SCOPED_TRACE(account);
        model->addLearnedWord("Velmora", "acct-1");
        model->account().clear();
        if (std::string{account} == "acct-2")
            h.signIn(*model, "acct-2");
        h.flashPanel->clickUndo();
        EXPECT_EQ(stored().size(), 2u);
        model->account().clear();
        h.signIn(*model, "acct-1");
        h.store->set("words.acct-1", nlohmann::json::array({{{"id", "old"}, {"text", "墨川"}, {"kind", "其他"}}}));
    }
}

// Bad entries are skipped one by one: those without a kind or with a number as text drop out,
// leaving two of four. A numeric id becomes a string, and an unknown kind is kept as it is.
TEST_F(OwnWords, LocalWordsReadsLeniently)
{
    h.store->set("words.acct-1", nlohmann::json::parse(R"([
        {"id": 17, "text": "seventeen", "kind": "其他"},
        {"id": "a", "text": "no kind"},
        {"id": "b", "text": 5, "kind": "其他"},
        {"id": "c", "text": "任意", "kind": "自定义"}
    ])"));
    const auto words = model->localWords("acct-1");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (LocalWord{"17", "seventeen", "其他"}));
    EXPECT_EQ(words[1].kind, "自定义");
    EXPECT_TRUE(model->localWords("nobody").empty());
}

// An unreadable list must never read as empty: the syncer would send every known word as
// a deletion to every device, and a learned word would overwrite the user's list.
TEST_F(OwnWords, UnreadableListIsNeitherSyncedAwayNorOverwritten)
{
    const auto unreadable = {nlohmann::json{"not", "objects"}, nlohmann::json{{"id", "x"}}, nlohmann::json{"text"}};
    for (const auto& value : unreadable) {
        SCOPED_TRACE(value.dump());
        h.store->set("words.acct-1", value);
        EXPECT_THROW((void)model->localWords("acct-1"), std::exception);
        model->addLearnedWord("Velmora", "acct-1");
        EXPECT_EQ(stored(), value);

        // Starts as true, so the false checked below must come from sync itself.
        bool synced = true;
        auto run = [&]() -> Awaitable<void> { synced = co_await model->wordSyncer()->sync(); };
        (void)Task<void>::spawnCallable(h.ui.executor(), run);
        h.runUntilIdle();
        EXPECT_FALSE(synced);
        EXPECT_TRUE(h.transport->requests().empty());
    }
}

// The second change restarts the wait: alpha at 0 s and beta at 1 s make the sync due at 3 s. The
// clock stops at 2.999 s first, then takes the last millisecond.
TEST_F(OwnWords, ChangesOneSecondApartSyncOnceTwoSecondsAfterTheLast)
{
    h.transport->queueReply(200, R"({"revision":1,"words":[]})");
    model->addLearnedWord("alpha", "acct-1");
    h.runUntilIdle();
    h.clock.advance(std::chrono::seconds{1});
    model->addLearnedWord("beta", "acct-1");
    h.runUntilIdle();
    h.clock.advance(std::chrono::milliseconds{1'999});
    EXPECT_TRUE(h.transport->requests().empty());
    h.clock.advance(std::chrono::milliseconds{1});
    h.runUntilIdle();
    ASSERT_EQ(h.transport->requests().size(), 1u);
    EXPECT_EQ(h.transport->requests()[0].url.path(), "/v1/words");
    h.clock.advance(std::chrono::seconds{10});
    EXPECT_EQ(h.transport->requests().size(), 1u);
}

TEST_F(OwnWords, NoSyncWhenDisabled)
{
    // SetUp signed in with syncing on, so the account has to sign in again with it off. The word
    // is still stored locally.
    model->account().clear();
    h.signIn(*model, "acct-1", false);
    model->addLearnedWord("alpha", "acct-1");
    h.clock.advance(std::chrono::seconds{5});
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
    EXPECT_EQ(stored().size(), 1u);
}

// The model's clipboard copy, which the page and the vocabulary use.
TEST_F(OwnWords, CopyOfAnEmptyTextLeavesTheClipboard)
{
    // An empty copy must not wipe what the user has on the clipboard, so not even an empty write
    // is made.
    model->copy("");
    h.runUntilIdle();
    EXPECT_EQ(h.clipboard->writes(), 0);
    model->copy("文字");
    h.runUntilIdle();
    EXPECT_EQ(h.clipboard->contents(Selection::clipboard).front().bytes, "文字");
}

} // namespace
} // namespace velmora
