/*
 * Drives the vocabulary through a whole signed-in AppModel with a scripted lookup service behind
 * it. Tests that need an entry first bring a lookup to its result, save it, and then judge each
 * action by the last message posted and by the entries, the clipboard or the account's file. Some
 * effects are queued, so the harness must be drained before they can be read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "app/model/AppModel.h"
#include "support/Digest.h"
#include "support/FakeLookupService.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::FakeLookupService;
using testing::ModelHarness;
using Kind = VocabularyMessage::Kind;

class VocabularyFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
        model->lookup().attach(lookupService);
    }
    // Runs before the fixture's members are destroyed, so the model and the service are still
    // alive while the cancelled lookup's queued work drains.
    void TearDown() override
    {
        model->lookup().cancel(LookupCoordinator::Force::yes);
        h.runUntilIdle();
    }

    // The lookup panel shows `word` met in `sentence`.
    void showLookup(const std::string& word, const std::string& sentence, const std::string& meaning = "a meaning")
    {
        // The queue is drained after each step, so the service has the query before it is told to
        // deliver an answer.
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
        // A fatal assertion in a helper ends only the helper; the calling test goes on.
        ASSERT_TRUE(model->lookup().result());
    }

    Vocabulary& vocabulary() { return model->vocabulary(); }
    // The last message's kind and word.
    std::optional<std::pair<Kind, std::string>> told()
    {
        if (const auto& message = vocabulary().message().get())
            return std::pair{message->kind, message->word};
        return std::nullopt;
    }

    ModelHarness h;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<FakeLookupService> lookupService = std::make_shared<FakeLookupService>();
};

TEST_F(VocabularyFlow, SavingALookupToasts)
{
    showLookup("ship", "The ship sailed.");
    // Read after the lookup is shown, so the expected step of one counts the save alone.
    const auto version = vocabulary().version();
    vocabulary().addLookup();
    EXPECT_EQ(told(), std::pair(Kind::added, std::string{"ship"}));
    EXPECT_EQ(vocabulary().entries()->size(), 1u);
    EXPECT_EQ(vocabulary().version(), version + 1);
    const auto firstID = vocabulary().message()->value().id;

    vocabulary().addLookup();
    EXPECT_EQ(told(), std::pair(Kind::alreadySaved, std::string{"ship"}));
    EXPECT_NE(vocabulary().message()->value().id, firstID); // a new message, even with the same text

    // The same word in a different sentence extends the saved entry: the file read back below
    // still holds one.
    showLookup("ship", "We ship it today.");
    vocabulary().addLookup();
    EXPECT_EQ(told(), std::pair(Kind::contextAdded, std::string{"ship"}));

    // Saved in the account's file at once.
    VocabularyBook reread{VocabularyBook::file("acct-1", h.folder / "data")};
    EXPECT_EQ(reread.entries().size(), 1u);
}

TEST_F(VocabularyFlow, MasteredRemovedAndCopied)
{
    showLookup("ship", "The ship sailed.");
    vocabulary().addLookup();
    // A copy, so it stays usable after the entry itself has been removed.
    const auto id = vocabulary().entries()->front().id;

    vocabulary().setMastered(id, true);
    EXPECT_EQ(told()->first, Kind::mastered);
    EXPECT_TRUE(vocabulary().entries()->front().mastered);
    vocabulary().setMastered(id, false);
    EXPECT_EQ(told()->first, Kind::unmastered);

    vocabulary().copyAll();
    // The copy is read only after a drain, whereas the messages of setMastered() and remove() are
    // there as soon as the call returns.
    h.runUntilIdle();
    ASSERT_TRUE(vocabulary().message().get());
    EXPECT_EQ(vocabulary().message()->value().kind, Kind::copied);
    EXPECT_EQ(vocabulary().message()->value().count, 1u);
    ASSERT_FALSE(h.clipboard->contents(Selection::clipboard).empty());
    EXPECT_NE(h.clipboard->contents(Selection::clipboard).front().bytes.find("ship"), std::string::npos);

    // An unknown id still posts a removal, with an empty word, and leaves the real entry for the
    // next call to find.
    vocabulary().remove("not-there");
    EXPECT_EQ(told(), std::pair(Kind::removed, std::string{}));
    vocabulary().remove(id);
    EXPECT_EQ(told(), std::pair(Kind::removed, std::string{"ship"}));
    EXPECT_TRUE(vocabulary().entries()->empty());

    // An empty book neither copies nor toasts.
    const auto toast = vocabulary().message().get();
    const auto writes = h.clipboard->writes();
    vocabulary().copyAll();
    // Drained before comparing, so that a copy still in the queue would be caught.
    h.runUntilIdle();
    EXPECT_EQ(vocabulary().message().get(), toast);
    EXPECT_EQ(h.clipboard->writes(), writes);
}

TEST_F(VocabularyFlow, ShowAsksThePageAndRaisesTheWindow)
{
    // Even with no main window, show() asks once to come to the front and does not present
    // anything itself.
    h.activation->hasMainWindow = false;
    vocabulary().show();
    EXPECT_EQ(vocabulary().navigateRequest()->page, "dictionary");
    EXPECT_EQ(vocabulary().navigateRequest()->tab, "vocab");
    EXPECT_TRUE(isUuid(vocabulary().navigateRequest()->id));
    EXPECT_EQ(h.activation->broughtToFront, 1);
    EXPECT_EQ(h.activation->presented, 0);
}

TEST_F(VocabularyFlow, WithoutABookNothingHappens)
{
    model->account().clear();
    // Taken after the account is cleared, so only the four calls below could change it.
    const auto toast = vocabulary().message().get();
    vocabulary().addLookup();
    vocabulary().setMastered("x", true);
    vocabulary().remove("x");
    vocabulary().copyAll();
    EXPECT_EQ(vocabulary().message().get(), toast);
}

} // namespace
} // namespace velmora
