/*
 * Checks translation and dictionary search on a signed-in model: which inputs send a request, what
 * is published, and how results are told or dropped. A call queues its work, runUntilIdle()
 * carries it to the fake transport, and answer() queues a reply that a further run delivers.
 * Leaving out that further run puts a reply on its way while the test signs out, searches again or
 * closes, which is how the late-answer tests work. The last group saves entries of an answer into
 * the vocabulary book and watches the message, the entries and the version.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "support/LoginTesting.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::ModelHarness;

// Builds inputs of an exact length for the limit rows; zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A decomposed "é": two code points, one character.
const std::string kAccented = "e\u0301";

// The meaning is the same for any word, so tests that need two entries for one word tell them
// apart by the sentence.
nlohmann::json item(const std::string& word, const std::string& sentence = "A sentence.")
{
    // A brace list made up of pairs that begin with a string becomes a JSON object. Lists of items
    // are therefore passed through json::array, which keeps them arrays.
    return nlohmann::json{{"word", word}, {"phonetic", "/bæŋk/"}, {"meaning", "河岸"}, {"sentence", sentence},
        {"translation", "一个句子。"}};
}

std::string dictionaryReply(const std::string& query, nlohmann::json items)
{
    return nlohmann::json{{"query", query}, {"items", std::move(items)}}.dump();
}

class DictionaryAndTranslation : public ::testing::Test {
public:
    void SetUp() override
    {
        // Set before make(), so the model is built over these permissions.
        h.permissions = testing::noPermissions();
        model = h.make();
        h.signIn(*model);
        h.runUntilIdle();
        // Taken once sign-in has settled, so its requests do not appear in sent().
        sentBefore = h.transport->requests().size();
    }

    // The bodies of the requests to `path` since the set-up.
    std::vector<nlohmann::json> sent(std::string_view path) const
    {
        std::vector<nlohmann::json> bodies;
        const auto& requests = h.transport->requests();
        for (std::size_t i = sentBefore; i < requests.size(); ++i) {
            // Requests without a body are passed over, so the size of the result is the number of
            // requests to that path that carried JSON.
            if (requests[i].url.path() == path && requests[i].body)
                bodies.push_back(nlohmann::json::parse(*requests[i].body));
        }
        return bodies;
    }

    DictionarySearch& search() { return model->dictionarySearch(); }
    Vocabulary& vocabulary() { return model->vocabulary(); }

    ModelHarness h;
    // Declared after the harness and so released before it, while the fakes the harness owns are
    // still there.
    std::shared_ptr<AppModel> model;
    std::size_t sentBefore = 0;
};

// MARK: translation

struct TranslateCase {
    const char* name;
    // Runs after sign-in and before the call under test, to take away a condition or to start a
    // request first.
    std::function<void(DictionaryAndTranslation&)> arrange;
    std::string text;
    // Whether this row's own call adds a request; one sent by arrange does not count.
    bool sends;
};

class TranslateRequests : public DictionaryAndTranslation, public ::testing::WithParamInterface<TranslateCase> { };

TEST_P(TranslateRequests, StartOnlyWithinTheirLimits)
{
    const auto& c = GetParam();
    c.arrange(*this);
    // Puts a request started by arrange on the wire, so that it falls into the baseline below.
    h.runUntilIdle();
    const auto sentNow = sent("/v1/translate").size();
    search().translate(c.text);
    h.runUntilIdle();
    EXPECT_EQ(sent("/v1/translate").size() - sentNow, c.sends ? 1u : 0u);
    // In the Busy row the second text is not sent, yet the state stays busy: sentNow is 1 from the
    // first text, whose reply is still outstanding.
    EXPECT_EQ(search().translateBusy().get(), c.sends || sentNow > 0);
    // A text that is turned down is ignored without a word; the notice is kept for offline and
    // failed requests.
    EXPECT_EQ(search().translateNotice()->kind, TranslateNotice::Kind::none);
}

// The limit is 3000 characters as a reader sees them, counted after trimming. 3000 accented
// letters are 6000 code points and still go out, while 3001 do not. The row with spaces has 2 +
// 3000 + 1 = 3003 characters before trimming and is sent.
INSTANTIATE_TEST_SUITE_P(Model, TranslateRequests,
    ::testing::Values(TranslateCase{"Plain", [](auto&) {}, "河岸", true},
        TranslateCase{"OnlySpaces", [](auto&) {}, " \n\t ", false},
        TranslateCase{"ThreeThousand", [](auto&) {}, repeated(kAccented, 3000), true},
        TranslateCase{"ThreeThousandAndOne", [](auto&) {}, repeated(kAccented, 3001), false},
        TranslateCase{"SpacesAroundThreeThousand", [](auto&) {}, "  " + repeated("字", 3000) + "\n", true},
        TranslateCase{"Busy", [](auto& t) { t.model->dictionarySearch().translate("第一段"); }, "第二段", false},
        TranslateCase{"Demo", [](auto& t) { LoginTesting{t.model->login()}.demoMode() = true; }, "河岸", false},
        TranslateCase{"SignedOut", [](auto& t) { t.model->account().clear(); }, "河岸", false},
        TranslateCase{"NoClient",
            [](auto& t) {
                // Signs in again with an account but a null client, so being signed in is not
                // enough to translate.
                t.model->account().clear();
                ModelHarness::signIn(*t.model, std::shared_ptr<ConsumerServiceClient>{}, "acct-1");
            },
            "河岸", false}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(DictionaryAndTranslation, ATranslationIsPublishedWithItsUntrimmedSource)
{
    model->setLanguages("zh", "en");
    search().translate("  河岸\n");
    h.runUntilIdle();
    const auto bodies = sent("/v1/translate");
    ASSERT_EQ(bodies.size(), 1u);
    // The text is trimmed for the request only. The published translation further down keeps the
    // source as typed, with its spaces and line break.
    EXPECT_EQ(bodies[0], (nlohmann::json{{"text", "河岸"}, {"from", "zh"}, {"to", "en"}}));
    // Stays set until the reply has been delivered, not just until the request has been sent.
    EXPECT_TRUE(search().translateBusy());

    h.transport->answer(200, R"({"text":"river bank","from":"zh","to":"en"})");
    h.runUntilIdle();
    ASSERT_TRUE(search().translation().get());
    EXPECT_EQ(*search().translation().get(),
        (Translation{.source = "  河岸\n", .text = "river bank", .from = "zh", .to = "en"}));
    EXPECT_FALSE(search().translateBusy());
    EXPECT_EQ(search().translateNotice()->kind, TranslateNotice::Kind::none);
}

struct TranslateFailureCase {
    const char* name;
    int status;
    const char* body;
};

class TranslateFailures : public DictionaryAndTranslation,
                          public ::testing::WithParamInterface<TranslateFailureCase> { };

TEST_P(TranslateFailures, AreToldWithOneSentence)
{
    const auto& c = GetParam();
    search().translate(" river ");
    h.runUntilIdle();
    h.transport->answer(c.status, c.body);
    h.runUntilIdle();
    EXPECT_FALSE(search().translation().get());
    // The notice carries the source untrimmed, like a published translation, and is the same for a
    // server error and for a reply that was refused.
    EXPECT_EQ(search().translateNotice().get(),
        (TranslateNotice{.kind = TranslateNotice::Kind::failed, .source = " river "}));
    EXPECT_FALSE(search().translateBusy());
}

INSTANTIATE_TEST_SUITE_P(Model, TranslateFailures,
    ::testing::Values(TranslateFailureCase{"ServerError", 500, R"({"error":"INTERNAL"})"},
        // A reply for other languages than asked is refused by the client like any failure.
        TranslateFailureCase{"WrongEcho", 200, R"({"text":"河岸","from":"en","to":"ja"})"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(DictionaryAndTranslation, TranslatingOfflineOnlyTellsSo)
{
    // The model learns of the lost network here, before the call, so the text is held back and no
    // request has to fail first.
    h.reachability->pathUpdated(PathStatus::unsatisfied);
    search().translate(" river ");
    h.runUntilIdle();
    EXPECT_TRUE(sent("/v1/translate").empty());
    EXPECT_EQ(search().translateNotice().get(),
        (TranslateNotice{.kind = TranslateNotice::Kind::offline, .source = " river "}));
    EXPECT_FALSE(search().translateBusy());
}

TEST_F(DictionaryAndTranslation, ATranslationEndingAfterSignOutIsNotPublished)
{
    search().translate("river");
    h.runUntilIdle();
    model->account().clear();
    // The reply is a success, but it meets a model that has signed out since the request, with no
    // run in between. It must end quietly: no translation, no failure notice, not busy.
    h.transport->answer(200, R"({"text":"河","from":"zh","to":"en"})");
    h.runUntilIdle();
    EXPECT_FALSE(search().translation().get());
    EXPECT_FALSE(search().translateBusy());
    EXPECT_EQ(search().translateNotice()->kind, TranslateNotice::Kind::none);
}

// MARK: dictionary search

struct SearchCase {
    const char* name;
    std::function<void(DictionaryAndTranslation&)> arrange;
    std::string query;
    std::optional<std::string> sent; // the trimmed query sent; none: nothing happens
};

class SearchRequests : public DictionaryAndTranslation, public ::testing::WithParamInterface<SearchCase> { };

TEST_P(SearchRequests, StartOnlyWithinTheirLimits)
{
    const auto& c = GetParam();
    c.arrange(*this);
    search().searchDictionary(c.query);
    h.runUntilIdle();
    const auto bodies = sent("/v1/dictionary");
    // A refused search leaves no trace: nothing is sent, the query stays empty and the busy state
    // stays off.
    if (!c.sent) {
        EXPECT_TRUE(bodies.empty());
        EXPECT_TRUE(search().dictionaryQuery()->empty());
        EXPECT_FALSE(search().dictionaryBusy());
        // The checks below read *c.sent, which holds no value in these rows.
        return;
    }
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].at("query"), *c.sent);
    EXPECT_EQ(search().dictionaryQuery().get(), *c.sent);
    EXPECT_TRUE(search().dictionaryBusy());
}

// The limit is 60 characters as a reader sees them, so 60 accented letters pass with their 120
// code points and 61 do not. The row named Empty holds only spaces, which trimming removes.
INSTANTIATE_TEST_SUITE_P(Model, SearchRequests,
    ::testing::Values(SearchCase{"Trimmed", [](auto&) {}, "  river bank \n", "river bank"},
        SearchCase{"Sixty", [](auto&) {}, repeated(kAccented, 60), repeated(kAccented, 60)},
        SearchCase{"SixtyOne", [](auto&) {}, repeated(kAccented, 61), std::nullopt},
        SearchCase{"Empty", [](auto&) {}, "   ", std::nullopt},
        SearchCase{"Demo", [](auto& t) { LoginTesting{t.model->login()}.demoMode() = true; }, "bank", std::nullopt},
        SearchCase{"SignedOut", [](auto& t) { t.model->account().clear(); }, "bank", std::nullopt}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(DictionaryAndTranslation, AnAnswerIsPublishedForItsQuery)
{
    search().searchDictionary(" bank ");
    h.runUntilIdle();
    h.transport->answer(200, dictionaryReply("bank", nlohmann::json::array({item("bank")})));
    h.runUntilIdle();
    ASSERT_TRUE(search().dictionaryAnswer().get());
    const auto& answer = *search().dictionaryAnswer().get();
    EXPECT_EQ(answer.query, "bank");
    ASSERT_EQ(answer.items.size(), 1u);
    EXPECT_EQ(answer.items[0].meaning, "河岸");
    // The answer carries an id besides its query, so two answers for the same text need not look
    // alike.
    EXPECT_FALSE(answer.id.empty());
    EXPECT_FALSE(search().dictionaryBusy());
    EXPECT_EQ(search().dictionaryNotice().get(), DictionaryNotice{});
}

TEST_F(DictionaryAndTranslation, NoEntriesGiveTheNotFoundNoticeWithTheTrimmedQuery)
{
    search().searchDictionary("  qwzx ");
    h.runUntilIdle();
    h.transport->answer(200, dictionaryReply("qwzx", nlohmann::json::array()));
    h.runUntilIdle();
    ASSERT_TRUE(search().dictionaryAnswer().get());
    // An empty list is still a published answer, with a notice beside it. A failed search has a
    // notice and no answer.
    EXPECT_TRUE(search().dictionaryAnswer().get()->items.empty());
    EXPECT_EQ(search().dictionaryNotice().get(),
        (DictionaryNotice{.kind = DictionaryNotice::Kind::nothingFound, .query = "qwzx"}));
    EXPECT_FALSE(search().dictionaryBusy());
}

TEST_F(DictionaryAndTranslation, AFailedSearchIsToldWithOneSentence)
{
    search().searchDictionary("bank");
    h.runUntilIdle();
    h.transport->answer(500, R"({"error":"INTERNAL"})");
    h.runUntilIdle();
    // No empty answer is published on failure, which would read as a word without entries.
    EXPECT_FALSE(search().dictionaryAnswer().get());
    EXPECT_EQ(search().dictionaryNotice()->kind, DictionaryNotice::Kind::failed);
    EXPECT_FALSE(search().dictionaryBusy());
}

TEST_F(DictionaryAndTranslation, ANewerSearchSupersedesARunningOne)
{
    search().searchDictionary("bank");
    h.runUntilIdle();
    search().searchDictionary("river");
    h.runUntilIdle();
    // Only the newer request can still be answered, so the reply below goes to "river".
    EXPECT_EQ(h.transport->waiting(), 1u); // the first request was cancelled
    EXPECT_EQ(search().dictionaryQuery().get(), "river");
    EXPECT_TRUE(search().dictionaryBusy());
    h.transport->answer(200, dictionaryReply("river", nlohmann::json::array({item("river")})));
    h.runUntilIdle();
    ASSERT_TRUE(search().dictionaryAnswer().get());
    EXPECT_EQ(search().dictionaryAnswer().get()->query, "river");
    EXPECT_FALSE(search().dictionaryBusy());
}

// The first request's answer is already on its way when the same text is searched again:
// it must neither publish nor end the busy state of the second search.
TEST_F(DictionaryAndTranslation, AnAnswerOfAnEarlierSearchForTheSameTextIsDropped)
{
    search().searchDictionary("bank");
    h.runUntilIdle();
    // Queued but not delivered, because no run follows before the second search. Both searches
    // have the query "bank", so comparing query texts could not tell this reply from the right
    // one.
    h.transport->answer(200, dictionaryReply("bank", nlohmann::json::array({item("bank", "The first.")})));
    search().searchDictionary("bank");
    h.runUntilIdle();
    EXPECT_FALSE(search().dictionaryAnswer().get());
    // If the dropped reply ended the busy state, the second search would look finished while its
    // request is still waiting.
    EXPECT_TRUE(search().dictionaryBusy());

    h.transport->answer(200, dictionaryReply("bank", nlohmann::json::array({item("bank", "The second.")})));
    h.runUntilIdle();
    ASSERT_TRUE(search().dictionaryAnswer().get());
    // The two replies differ only in their sentence, which shows that the second one was
    // published.
    EXPECT_EQ(search().dictionaryAnswer().get()->items.at(0).sentence, "The second.");
    EXPECT_FALSE(search().dictionaryBusy());
}

TEST_F(DictionaryAndTranslation, SearchingOfflineWhileASearchRunsEndsItsBusyState)
{
    search().searchDictionary("bank");
    h.runUntilIdle();
    // The reply for "bank" is on its way when the network goes and "river" is searched. The new
    // search replaces the old one, so that reply must not be published.
    h.transport->answer(200, dictionaryReply("bank", nlohmann::json::array({item("bank")})));
    h.reachability->pathUpdated(PathStatus::unsatisfied);
    search().searchDictionary("river");
    h.runUntilIdle();
    EXPECT_EQ(search().dictionaryQuery().get(), "river");
    EXPECT_FALSE(search().dictionaryAnswer().get());
    EXPECT_EQ(search().dictionaryNotice()->kind, DictionaryNotice::Kind::offline);
    // The replaced search no longer ends the busy state and the offline one sends nothing, so the
    // offline path has to clear it itself.
    EXPECT_FALSE(search().dictionaryBusy());
    // The one request is the earlier "bank"; "river" was never sent.
    EXPECT_EQ(sent("/v1/dictionary").size(), 1u);
}

TEST_F(DictionaryAndTranslation, CloseClearsAndALateAnswerChangesNothing)
{
    search().searchDictionary("bank");
    h.runUntilIdle();
    h.transport->answer(200, dictionaryReply("bank", nlohmann::json::array({item("bank")})));
    // Closed with the reply already queued and no run in between. The following run must not bring
    // back the answer, the query or a notice.
    search().closeDictionary();
    h.runUntilIdle();
    EXPECT_FALSE(search().dictionaryAnswer().get());
    EXPECT_FALSE(search().dictionaryBusy());
    EXPECT_TRUE(search().dictionaryQuery()->empty());
    EXPECT_EQ(search().dictionaryNotice().get(), DictionaryNotice{});
}

// MARK: saving an entry

class DictionaryItems : public DictionaryAndTranslation {
protected:
    // Searches and answers in one go, so that a test starts with a published answer whose items
    // can be saved by index.
    void answer(const std::string& query, nlohmann::json items)
    {
        search().searchDictionary(query);
        h.runUntilIdle();
        h.transport->answer(200, dictionaryReply(query, std::move(items)));
        h.runUntilIdle();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(search().dictionaryAnswer().get());
    }
};

TEST_F(DictionaryItems, SavingToastsByOutcomeAndRefreshesTheList)
{
    // Same word, different sentences: saving the second item adds a context to the entry of the
    // first rather than a new entry.
    answer("bank", nlohmann::json::array({item("bank", "The river bank."), item("bank", "A bank loan.")}));
    using Kind = VocabularyMessage::Kind;
    struct Step {
        int index;
        Kind told;
        std::size_t entries;
    };
    // Index 0 is new, then already known with the same sentence; index 1 brings another sentence
    // for "bank". The book holds one entry after each step.
    for (const auto& step : {Step{0, Kind::added, 1}, Step{0, Kind::alreadySaved, 1}, Step{1, Kind::contextAdded, 1}}) {
        const auto version = vocabulary().version();
        search().addDictionaryItem(step.index);
        // Read without a run, so saving has to finish within the call.
        ASSERT_TRUE(vocabulary().message().get());
        EXPECT_EQ(vocabulary().message()->value().kind, step.told);
        EXPECT_EQ(vocabulary().message()->value().word, "bank");
        EXPECT_EQ(vocabulary().entries()->size(), step.entries);
        // The version rises by one for each save, even where the book already had the item, so a
        // list that watches it is refreshed every time.
        EXPECT_EQ(vocabulary().version(), version + 1);
    }
    const auto& entry = vocabulary().entries()->front();
    EXPECT_EQ(entry.phonetic, "/bæŋk/");
    EXPECT_EQ(entry.basicMeaning, "河岸"); // the entry's meaning serves as both

    // Indices outside the answer do nothing.
    const auto told = vocabulary().message().get();
    // Two items give the indices 0 and 1, so 2 is the first one past the end. The index is signed,
    // so a negative one has to be turned away as well.
    search().addDictionaryItem(2);
    search().addDictionaryItem(-1);
    EXPECT_EQ(vocabulary().message().get(), told);
}

TEST_F(DictionaryItems, AFullBookToastsAndStillRefreshesTheList)
{
    // Fills the book directly, with no search or message involved. The words differ, so each takes
    // an entry of its own, and "bank" is not among them and would need one more.
    for (int i = 0; i < static_cast<int>(VocabularyBook::kMaxEntries); ++i)
        (void)vocabulary().book()->add(
            "word" + std::to_string(i), std::nullopt, std::nullopt, "意思", "A sentence.", "");
    answer("bank", nlohmann::json::array({item("bank")}));
    // Read after the filling, so the difference below comes from the single save.
    const auto version = vocabulary().version();
    search().addDictionaryItem(0);
    ASSERT_TRUE(vocabulary().message().get());
    EXPECT_EQ(vocabulary().message()->value().kind, VocabularyMessage::Kind::full);
    EXPECT_EQ(vocabulary().entries()->size(), VocabularyBook::kMaxEntries);
    // Rises although the number of entries stays at the maximum: a save that was turned down
    // refreshes the list too.
    EXPECT_EQ(vocabulary().version(), version + 1);
}

TEST_F(DictionaryItems, NothingIsSavedWithoutAnAnswerOrABook)
{
    const auto version = vocabulary().version();
    // Nothing has been searched yet, so index 0 points to no item and the call has no effect.
    search().addDictionaryItem(0);
    EXPECT_EQ(vocabulary().version(), version);
    answer("bank", nlohmann::json::array({item("bank")}));
    model->account().clear();
    // Taken after sign-out, so a change of version caused by signing out itself is not put down to
    // the save.
    const auto afterSignOut = vocabulary().version();
    search().addDictionaryItem(0);
    EXPECT_EQ(vocabulary().version(), afterSignOut);
}

} // namespace
} // namespace velmora
