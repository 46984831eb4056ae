// The model's lookups end to end: the real client and transport, the stand-in service on
// loopback, the dictionary database the build made and the account's vocabulary book file;
// only the word under the pointer is scripted.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "lookup/LocalDictionary.h"
#include "support/ModelHarness.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using testing::ModelHarness;

class LookupModelAtStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        h.resources = VELMORA_RESOURCES;
        model = h.make();
        ASSERT_TRUE(model->lookup().dictionary) << "no dictionary under " << VELMORA_RESOURCES;
        client = std::make_shared<ConsumerServiceClient>(
            boost::urls::url{standin.endpoint()}, standin.signIn("lookup-model-device"), h.background().executor());
        ModelHarness::signIn(*model, client, "acct-1");
        model->lookup().attach(client);
        // Set-up is over here, so the request counts the tests compare start from zero and hold
        // only what the test itself caused.
        standin.clearRequests();
    }
    void TearDown() override
    {
        // The pointer lookup and the dictionary are closed first, then the UI executor runs until
        // the lookup has wound down. The outcome of runUntil is not checked, so a lookup that
        // stays busy does not fail a test here.
        model->mouseLookup().close();
        search().closeDictionary();
        h.ui.runUntil([&] { return !model->lookup().busy(); });
    }

    DictionarySearch& search() { return model->dictionarySearch(); }

    StandinProcess standin;
    ModelHarness h; // after the stand-in, before the models: see ModelHarness::background
    std::shared_ptr<AppModel> model;
    std::shared_ptr<ConsumerServiceClient> client;
};

TEST_F(LookupModelAtStandin, AWordUnderThePointerIsExplainedWithTheLocalPhonetic)
{
    model->mouseLookup().lookupAtMouse();
    ASSERT_TRUE(model->mouseLookup().pick()->reading);
    // The scripted answer needs a read to answer, so the test waits until the model's read has
    // arrived at mouseWords.
    ASSERT_TRUE(h.ui.runUntil([&] { return h.mouseWords->waitingReads() == 1; }));
    h.mouseWords->answer(
        PointedReading{MouseWord{"bank", "We sat on the river bank all afternoon.", "辅助功能取词", 20}});
    // The result is available while its confirmation is still under way. Waiting for both keeps
    // the checks below from running before the charge has been settled.
    ASSERT_TRUE(h.ui.runUntil([&] { return model->lookup().result() && !model->lookup().confirming(); }));

    EXPECT_EQ(model->mouseLookup().pick()->word, "bank");
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "辅助功能取词");
    const auto& result = *model->lookup().result();
    EXPECT_NE(result.meaning.find("河岸"), std::string::npos) << result.meaning;
    auto dictionary = LocalDictionary::open(std::filesystem::path{VELMORA_RESOURCES} / "Dictionary/dictionary.sqlite");
    ASSERT_TRUE(dictionary);
    // The expected phonetic is read from the database directly, so the comparison shows that the
    // local entry's phonetic ended up in the result.
    const auto local = dictionary->entry("bank");
    ASSERT_TRUE(local && !local->phonetic.empty());
    EXPECT_EQ(result.phonetic, local->phonetic);
    EXPECT_EQ(standin.received("POST", "/v1/lookups"), 1u);
    EXPECT_TRUE(h.lookupOverlay->visible);

    // The lookup used one of the seeded account's 42 lookups: the refresh it starts shows
    // what is left.
    ASSERT_TRUE(h.ui.runUntil([&] {
        // A snapshot may be present and still show zero lookups, so its presence alone does not
        // end the wait. With 42 seeded lookups and one charged, the refreshed figure is 42 - 1 =
        // 41.
        const auto& snapshot = model->account().snapshot().get();
        return snapshot && snapshot->quota.lookup.availableUnits != 0;
    }));
    EXPECT_EQ(model->account().snapshot()->value().quota.lookup.availableUnits, 41);
    EXPECT_EQ(model->account().snapshot()->value().quota.lookup.freeUnits, 50);
    EXPECT_EQ(standin.received("GET", "/v1/me"), 1u);
}

// A test may end while the refresh that follows a lookup is still at the service: the
// model it holds then goes first, and the socket threads and the UI executor after it.
TEST(LookupModelTeardown, ARefreshInFlightAtTheEndIsAnsweredBeforeTheSocketThreadsStop)
{
    StandinProcess standin;
    // Observes the model without owning it, and lives outside the block so that it can be asked
    // after the harness has gone.
    std::weak_ptr<AppModel> released;
    {
        ModelHarness h;
        h.permissions = testing::noPermissions();
        h.resources = VELMORA_RESOURCES;
        auto model = h.make();
        const auto client = std::make_shared<ConsumerServiceClient>(
            boost::urls::url{standin.endpoint()}, standin.signIn("lookup-teardown-device"), h.background().executor());
        ModelHarness::signIn(*model, client, "acct-1");
        model->lookup().attach(client);
        standin.clearRequests();

        model->mouseLookup().lookupAtMouse();
        ASSERT_TRUE(h.ui.runUntil([&] { return h.mouseWords->waitingReads() == 1; }));
        h.mouseWords->answer(PointedReading{MouseWord{"bank", "We sat on the river bank.", "辅助功能取词", 20}});
        ASSERT_TRUE(h.ui.runUntil([&] { return model->lookup().result() && !model->lookup().busy(); }));
        // The weak reference is taken before the test gives up its own. If the model is still
        // alive after reset(), something else owns it, and without that the block's end would not
        // exercise the teardown at all.
        released = model;
        model.reset();
        ASSERT_FALSE(released.expired()) << "the refresh started by the lookup's end holds the model";
    }
    // Leaving the block destroyed the harness. The model must have been released by then, or the
    // pending refresh would have kept it alive for good.
    EXPECT_TRUE(released.expired());
    std::size_t refreshes = 0;
    for (const auto& request : standin.requests())
        refreshes += request.value("method", "") == "GET" && request.value("path", "") == "/v1/me";
    EXPECT_EQ(refreshes, 1u);
}

TEST_F(LookupModelAtStandin, DictionarySearchesAndTheirFailures)
{
    search().searchDictionary("  bank ");
    ASSERT_TRUE(h.ui.runUntil([&] { return !search().dictionaryBusy(); }));
    ASSERT_TRUE(search().dictionaryAnswer().get());
    ASSERT_FALSE(search().dictionaryAnswer().get()->items.empty());
    EXPECT_EQ(search().dictionaryAnswer().get()->items[0].word, "bank");
    EXPECT_EQ(search().dictionaryNotice().get(), DictionaryNotice{});

    // A word without entries still yields an answer, with an empty list and the nothingFound
    // notice. The failed search further down leaves no answer at all, which is how the two cases
    // are told apart.
    search().searchDictionary("qwzx");
    ASSERT_TRUE(h.ui.runUntil([&] { return !search().dictionaryBusy(); }));
    ASSERT_TRUE(search().dictionaryAnswer().get());
    EXPECT_TRUE(search().dictionaryAnswer().get()->items.empty());
    EXPECT_EQ(search().dictionaryNotice()->kind, DictionaryNotice::Kind::nothingFound);

    standin.scriptFault({{"path", "/v1/dictionary"}, {"status", 500}});
    search().searchDictionary("river");
    ASSERT_TRUE(h.ui.runUntil([&] { return !search().dictionaryBusy(); }));
    EXPECT_FALSE(search().dictionaryAnswer().get());
    EXPECT_EQ(search().dictionaryNotice()->kind, DictionaryNotice::Kind::failed);
    // Three searches gave three requests, so the search answered with status 500 was not sent a
    // second time.
    EXPECT_EQ(standin.received("POST", "/v1/dictionary"), 3u);
}

TEST_F(LookupModelAtStandin, AChineseTextIsTranslatedIntoEnglish)
{
    model->setLanguages("zh", "en");
    search().translate(" 河岸 ");
    ASSERT_TRUE(h.ui.runUntil([&] { return !search().translateBusy(); }));
    ASSERT_TRUE(search().translation().get());
    const auto& translation = *search().translation().get();
    // The source keeps the blanks around the text exactly as they were passed in.
    EXPECT_EQ(translation.source, " 河岸 ");
    EXPECT_EQ(translation.from, "zh");
    EXPECT_EQ(translation.to, "en");
    EXPECT_FALSE(translation.text.empty());
    EXPECT_EQ(search().translateNotice()->kind, TranslateNotice::Kind::none);
}

TEST_F(LookupModelAtStandin, AnEntrySavedFromTheDictionaryIsInTheBookFile)
{
    search().searchDictionary("bank");
    ASSERT_TRUE(h.ui.runUntil([&] { return !search().dictionaryBusy(); }));
    ASSERT_TRUE(search().dictionaryAnswer().get());
    // The index refers to the items of the current answer, so the search has to have ended with an
    // answer before this call.
    search().addDictionaryItem(0);
    ASSERT_TRUE(model->vocabulary().message().get());
    EXPECT_EQ(model->vocabulary().message()->value().kind, VocabularyMessage::Kind::added);

    // A second book is opened on the same account's file, so the entry has to have reached the
    // disk and not just the model's memory.
    VocabularyBook reread{VocabularyBook::file("acct-1", h.folder / "data")};
    ASSERT_EQ(reread.entries().size(), 1u);
    EXPECT_EQ(reread.entries()[0].word, "bank");
    // The sentence of the dictionary item becomes the entry's first context; at(0) throws if no
    // context was stored.
    EXPECT_EQ(reread.entries()[0].contexts.at(0).sentence, search().dictionaryAnswer().get()->items[0].sentence);
}

} // namespace
} // namespace velmora
