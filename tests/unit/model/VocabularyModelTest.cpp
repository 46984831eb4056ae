/*
 * Drives two word lists of a signed-in account through the model: the vocabulary book filled from
 * lookups, and the user's own words kept in the preferences. The first fixture feeds results
 * through a fake lookup service, saves them and reads the entries, the toast and the clipboard.
 * The second adds learned words, then rereads the stored preferences and watches the flash panel
 * and the transport for undo and sync. Both work as "acct-1", whose id is part of the book's file
 * and of the preference key.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "support/Digest.h"
#include "support/FakeLookupService.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::FakeLookupService;
using testing::ModelHarness;

class VocabularyModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
        model->lookup().attach(lookupService);
    }
    // Ends a lookup that is still open and lets its remaining work run while the model and the
    // harness still exist.
    void TearDown() override
    {
        model->lookup().cancel(LookupCoordinator::Force::yes);
        h.runUntilIdle();
    }

    // The lookup panel shows `word` met in `sentence`.
    void showLookup(const std::string& word, const std::string& sentence, const std::string& meaning = "a meaning")
    {
        // The order matters: the query has to reach the service before a result can be delivered,
        // and each step is given an idle run before the next.
        model->lookup().query(word, sentence);
        h.runUntilIdle();
        lookupService->deliver(LookupResult{.word = word,
            .phonetic = std::nullopt,
            .basicMeaning = std::nullopt,
            .meaning = meaning,
            .translation = "译文"});
        h.runUntilIdle();
        lookupService->charge();
        h.runUntilIdle();
        // ASSERT_TRUE leaves showLookup alone, so the calling test carries on after a failure
        // here.
        ASSERT_TRUE(model->lookup().result());
    }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<FakeLookupService> lookupService = std::make_shared<FakeLookupService>();
};

TEST_F(VocabularyModel, SavingALookupToasts)
{
    showLookup("ship", "The ship sailed.");
    // Compared as a difference, so the test does not depend on where the version starts.
    const auto version = model->vocabularyVersion();
    model->addLookupToVocabulary();
    EXPECT_EQ(model->vocabularyToast->text, "已加入生词库：ship");
    EXPECT_EQ(model->vocabularyEntries->size(), 1u);
    EXPECT_EQ(model->vocabularyVersion(), version + 1);
    const auto firstID = model->vocabularyToast->id;

    // Same word and same sentence: nothing is added, but the user still gets an answer.
    model->addLookupToVocabulary();
    EXPECT_EQ(model->vocabularyToast->text, "ship 已经在生词库里");
    EXPECT_NE(model->vocabularyToast->id, firstID); // a new message, even with the same text

    // Same word in a new sentence: the existing entry gains a context instead of a second entry
    // appearing.
    showLookup("ship", "We ship it today.");
    model->addLookupToVocabulary();
    EXPECT_EQ(model->vocabularyToast->text, "已为 ship 添加一条新语境");

    // Saved in the account's file at once.
    VocabularyBook reread{VocabularyBook::file("acct-1", h.folder / "data")};
    // Three saves, one entry, read back by a separate book object from the file.
    EXPECT_EQ(reread.entries().size(), 1u);
}

TEST_F(VocabularyModel, MasteredRemovedAndCopied)
{
    showLookup("ship", "The ship sailed.");
    model->addLookupToVocabulary();
    // Copied out now, because the entry it comes from is removed later in the test.
    const auto id = model->vocabularyEntries->front().id;

    model->setVocabularyMastered(id, true);
    EXPECT_EQ(model->vocabularyToast->text, "已标记为已掌握");
    EXPECT_TRUE(model->vocabularyEntries->front().mastered);
    model->setVocabularyMastered(id, false);
    EXPECT_EQ(model->vocabularyToast->text, "已移回生词");

    model->copyVocabulary();
    h.runUntilIdle();
    EXPECT_EQ(model->vocabularyToast->text, "已复制 1 个词，可以粘贴到备忘录或表格里");
    ASSERT_FALSE(h.clipboard->contents(Selection::clipboard).empty());
    EXPECT_NE(h.clipboard->contents(Selection::clipboard).front().bytes.find("ship"), std::string::npos);

    // An unknown id still toasts, with nothing after the colon because there is no word to name.
    model->removeVocabulary("not-there");
    EXPECT_EQ(model->vocabularyToast->text, "已移出生词库：");
    model->removeVocabulary(id);
    EXPECT_EQ(model->vocabularyToast->text, "已移出生词库：ship");
    EXPECT_TRUE(model->vocabularyEntries->empty());

    // An empty book neither copies nor toasts.
    const auto toast = model->vocabularyToast.get();
    // Counting writes catches a copy that puts the same text on the clipboard again, which its
    // contents would not show.
    const auto writes = h.clipboard->writes();
    model->copyVocabulary();
    h.runUntilIdle();
    EXPECT_EQ(model->vocabularyToast.get(), toast);
    EXPECT_EQ(h.clipboard->writes(), writes);
}

TEST_F(VocabularyModel, CopyOfAnEmptyTextLeavesTheClipboard)
{
    model->copy("");
    h.runUntilIdle();
    EXPECT_EQ(h.clipboard->writes(), 0);
    // The same call with real text shows that the empty string was the reason for the silence
    // above.
    model->copy("文字");
    h.runUntilIdle();
    EXPECT_EQ(h.clipboard->contents(Selection::clipboard).front().bytes, "文字");
}

TEST_F(VocabularyModel, OpenVocabularyAsksThePageAndRaisesTheWindow)
{
    // With no main window the request still has to be published, and the window is asked to the
    // front once.
    h.activation->hasMainWindow = false;
    model->openVocabulary();
    EXPECT_EQ(model->navigateRequest->page, "dictionary");
    EXPECT_EQ(model->navigateRequest->tab, "vocab");
    EXPECT_TRUE(isUuid(model->navigateRequest->id));
    EXPECT_EQ(h.activation->broughtToFront, 1);
    EXPECT_EQ(h.activation->presented, 0);
}

TEST_F(VocabularyModel, WithoutABookNothingHappens)
{
    model->removeAccount();
    // Taken after the account is removed. With a book, even an unknown id toasts on removal, so an
    // unchanged toast shows that the calls stop at the missing book.
    const auto toast = model->vocabularyToast.get();
    model->addLookupToVocabulary();
    model->setVocabularyMastered("x", true);
    model->removeVocabulary("x");
    model->copyVocabulary();
    EXPECT_EQ(model->vocabularyToast.get(), toast);
}

// MARK: own words

class OwnWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
    }
    // Reads reopened preferences, not the model's own view, so a word counts once it has been
    // stored. A missing list gives a null value, whose size is 0.
    nlohmann::json stored() const { return h.reopenedPreferences().value("words.acct-1").value_or(nlohmann::json{}); }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
};

TEST_F(OwnWords, LearnedWordKinds)
{
    struct Case {
        const char* word;
        const char* kind;
    };
    // One Latin letter is enough for 英文词, as "iPhone 手机" shows; a digit is not, as "3号线" shows.
    // The spaces around the first word are expected to be trimmed.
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
    // The panel shows the last of the four additions, and offers to undo it.
    EXPECT_EQ(h.flashPanel->content().text, "已把「iPhone 手机」加入常用词");
    EXPECT_TRUE(h.flashPanel->content().undo);
}

TEST_F(OwnWords, DuplicatesFullListsAndUncleanWordsAreSilent)
{
    model->addLearnedWord("Velmora", "acct-1");
    // Taken after the one good addition; the three refused words must not show the panel again.
    const auto shown = h.flashPanel->timesShown();
    model->addLearnedWord("VELMORA", "acct-1");
    model->addLearnedWord("bad\tword", "acct-1");
    model->addLearnedWord("   ", "acct-1");
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(h.flashPanel->timesShown(), shown);

    auto full = nlohmann::json::array();
    // Fills the list to 200 words, w0 to w199, so "new" would be the 201st and is turned away.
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

    // Both rounds click an undo that belongs to "acct-1" while that account is not signed in, once
    // with nobody there and once with somebody else.
    for (const auto account : {"signed out", "acct-2"}) {
        SCOPED_TRACE(account);
        model->addLearnedWord("Velmora", "acct-1");
        model->removeAccount();
        // The loop variable is a C string; wrapping it compares the text and not the pointers.
        if (std::string{account} == "acct-2")
            h.signIn(*model, "acct-2");
        h.flashPanel->clickUndo();
        // The older word and Velmora are both still there, so the late undo removed nothing.
        EXPECT_EQ(stored().size(), 2u);
        model->removeAccount();
        h.signIn(*model, "acct-1");
        // Back to one word for the next round; otherwise Velmora would be a duplicate there and
        // bring up no panel.
        h.store->set("words.acct-1", nlohmann::json::array({{{"id", "old"}, {"text", "墨川"}, {"kind", "其他"}}}));
    }
}

TEST_F(OwnWords, LocalWordsReadsLeniently)
{
    // Two of the four survive: the number 17 is read as the text "17", and an unfamiliar kind is
    // kept. The entry without a kind and the one whose text is a number are left out.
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
    // No stored list is an ordinary empty one, unlike an unreadable list, which throws.
    EXPECT_TRUE(model->localWords("nobody").empty());
}

// An unreadable list must never read as empty: the syncer would send every known word as
// a deletion to every device, and a learned word would overwrite the user's list.
TEST_F(OwnWords, UnreadableListIsNeitherSyncedAwayNorOverwritten)
{
    // Valid JSON, but not a list of word objects: the first is an array of plain strings, the
    // second a bare object.
    const auto unreadable = {nlohmann::json{"not", "objects"}, nlohmann::json{{"id", "x"}}, nlohmann::json{"text"}};
    for (const auto& value : unreadable) {
        SCOPED_TRACE(value.dump());
        h.store->set("words.acct-1", value);
        EXPECT_THROW((void)model->localWords("acct-1"), std::exception);
        model->addLearnedWord("Velmora", "acct-1");
        EXPECT_EQ(stored(), value);

        // Starts as true, so a sync that never finishes fails the check below just as a successful
        // one would.
        bool synced = true;
        auto run = [&]() -> Awaitable<void> { synced = co_await model->wordSyncer()->sync(); };
        (void)Task<void>::spawnCallable(h.ui.executor(), run);
        h.runUntilIdle();
        EXPECT_FALSE(synced);
        EXPECT_TRUE(h.transport->requests().empty());
    }
}

TEST_F(OwnWords, ChangesOneSecondApartSyncOnceTwoSecondsAfterTheLast)
{
    // Queued in advance, so the request finds its answer as soon as it is sent.
    h.transport->queueReply(200, R"({"revision":1,"words":[]})");
    model->addLearnedWord("alpha", "acct-1");
    h.runUntilIdle();
    h.clock.advance(std::chrono::seconds{1});
    model->addLearnedWord("beta", "acct-1");
    h.runUntilIdle();
    // Beta came at 1 s, so the sync is due at 3 s. This stops at 2.999 s, well past the 2 s at
    // which alpha alone would have synced, so the second word restarted the wait.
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
    model->removeAccount();
    // The last argument turns syncing off. SetUp has already signed in without it, so the account
    // is removed and signed in again.
    h.signIn(*model, "acct-1", false);
    model->addLearnedWord("alpha", "acct-1");
    // Well past the two-second wait after a change, so a sync that was merely late would have
    // shown up.
    h.clock.advance(std::chrono::seconds{5});
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
    EXPECT_EQ(stored().size(), 1u);
}

} // namespace
} // namespace velmora
