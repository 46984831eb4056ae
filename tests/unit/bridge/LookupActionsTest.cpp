// The page's dictation, lookup, dictionary and translation actions over the real model:
// each body either reaches its model operation (seen in the model's state or the requests
// it sends) or changes nothing and is named in the log.

#include "BridgeFixture.h"
#include "support/LoginTesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::testing {
namespace {

using nlohmann::json;

// Builds text of an exact length for the limit cases. The count is of pieces, not bytes:
// repeat("字", 3000) is 3000 characters but 9000 bytes in UTF-8, and zero times gives an empty
// string.
std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Counts the requests recorded so far whose URL path equals the given one exactly, so requests to
// other paths do not disturb the number. The record belongs to one harness, which is why a case
// with its own fixture can compare against 1.
std::size_t requestsTo(const ModelHarness& harness, std::string_view path)
{
    std::size_t count = 0;
    for (const auto& request : harness.transport->requests())
        count += request.url.path() == path ? 1 : 0;
    return count;
}

// Counts log lines holding the words "was refused" over the whole captured log. The total means
// little by itself; the caller compares it before and after a post.
std::size_t refusals(const BridgeFixture& f)
{
    std::size_t count = 0;
    for (const auto& message : f.logs.sink().messages())
        count += message.find("was refused") != std::string::npos ? 1 : 0;
    return count;
}

// Three entries make 0, 1 and 2 the usable indexes, so the dictAdd cases can put 2 and 3 on either
// side of the end.
DictionaryAnswer threeItems()
{
    DictionaryAnswer answer{.id = "A-1", .query = "bank", .items = {}};
    for (const auto* word : {"bank", "banker", "bankrupt"})
        answer.items.push_back(
            {.word = word, .phonetic = "/bæŋk/", .meaning = "银行", .sentence = "", .translation = ""});
    return answer;
}

// A signed-in account with nothing running, a ready main-window page.
void signedInPage(BridgeFixture& f)
{
    f.harness.permissions = noPermissions();
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    f.harness.runUntilIdle();
    f.makeReady();
}

// One posted body with the state it needs and the effect it should have. A new case needs a
// predicate that is false in the state its arrange step leaves; otherwise the check could pass
// without the body doing anything.
struct LookupCase {
    const char* name;
    std::function<void(BridgeFixture&)> arrange;
    json body;
    // Looks at the model, the overlay or the sent requests after the post, not at the log, which
    // the test checks separately.
    std::function<bool(BridgeFixture&)> reached;
    // False expects two things at once: the predicate stays false and a refusal is logged. True
    // expects the effect and no new refusal.
    bool reaches;
};

class PageLookupActions : public ::testing::TestWithParam<LookupCase> { };

// Every case gets its own signed-in fixture, so no pick, request or message carries over from
// another case.
TEST_P(PageLookupActions, ReachTheirOperationOnlyWithValidArguments)
{
    const auto& c = GetParam();
    BridgeFixture f;
    signedInPage(f);
    c.arrange(f);
    // Work started by the arrange step has to settle first, or its effects could be taken for
    // those of the posted body.
    f.harness.runUntilIdle();
    // Counted after arranging, so that only refusals caused by the post below can raise the
    // number.
    const auto refusedBefore = refusals(f);
    f.post(c.body);
    EXPECT_EQ(c.reached(f), c.reaches) << c.body.dump();
    // A body that reaches nothing because of its arguments says so in the log.
    EXPECT_EQ(refusals(f) > refusedBefore, !c.reaches) << c.body.dump();
}

const auto nothing = [](BridgeFixture&) {};
// Recognises a pick made from a typed word by its notice text, so a change to that wording breaks
// these cases even when the lookup still works.
const auto pickedManually
    = [](BridgeFixture& f) { return pickNoticeText(f.model->mouseLookup().pick()) == "手动输入的单词。"; };
// Puts an open practice pick in the model directly. Its id is the one the practicePick bodies send
// back as "P-1".
const auto practiceOpen
    = [](BridgeFixture& f) { f.model->mouseLookup().setPickForTesting(LookupPick{.practiceID = "P-1"}); };
// A practice pick that was accepted: the notice says the word costs no use, and the practice id is
// cleared. The word and index are left for the case to check.
const auto practiceTaken = [](BridgeFixture& f) {
    return pickNoticeText(f.model->mouseLookup().pick()) == "试一试里的词，不占用次数。"
        && f.model->mouseLookup().pick()->practiceID.empty();
};
// A practice answer that hit no word. The model was still reached, since the practice id is
// cleared, but the word is empty and the notice differs. Cases using this therefore expect true
// and no refusal in the log.
const auto practiceMissed = [](BridgeFixture& f) {
    return f.model->mouseLookup().pick()->practiceID.empty() && f.model->mouseLookup().pick()->word.empty()
        && pickNoticeText(f.model->mouseLookup().pick()).starts_with("在墨川窗口里");
};
// Shows the three-entry answer without sending a search, so dictAdd and dictClose have something
// to act on.
const auto answerShown = [](BridgeFixture& f) {
    f.model->dictionarySearch().setDictionaryForTesting("bank", false, DictionaryNotice{}, threeItems());
};
// True for any vocabulary message whatever its kind, so it proves that the add reached the model,
// not that the word was saved.
const auto toasted = [](BridgeFixture& f) { return f.model->vocabulary().message().get().has_value(); };
// Exactly one request: a search sent twice fails the case just as a missing one does.
const auto searched = [](BridgeFixture& f) { return requestsTo(f.harness, "/v1/dictionary") == 1; };
const auto translated = [](BridgeFixture& f) { return requestsTo(f.harness, "/v1/translate") == 1; };

// Limits are tested in pairs, such as 60 and 61 characters for a search. The same bad argument can
// end differently: practicePick treats a missing, Boolean or too large index as a miss, while
// lookupWordAt refuses a fraction or a string. The index 4294967296 is 2^32, which would become 0
// if cut to 32 bits. Sixty times "e" plus a combining accent is 120 code points but 60 characters,
// so it is accepted. The names become test names and must be unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(Bodies, PageLookupActions,
    ::testing::Values(
        LookupCase{"LookupAtTheLimits", nothing,
            json{{"action", "lookup"}, {"word", repeat("w", 100)}, {"sentence", repeat("s", 2000)}},
            [](BridgeFixture& f) { return pickedManually(f) && f.model->mouseLookup().pick()->index == -1; }, true},
        LookupCase{"LookupWordOverItsLimit", nothing,
            json{{"action", "lookup"}, {"word", repeat("w", 101)}, {"sentence", "s"}}, pickedManually, false},
        LookupCase{"LookupSentenceOverItsLimit", nothing,
            json{{"action", "lookup"}, {"word", "w"}, {"sentence", repeat("s", 2001)}}, pickedManually, false},
        LookupCase{"LookupWithoutSentence", nothing, json{{"action", "lookup"}, {"word", "w"}}, pickedManually, false},
        LookupCase{"PracticePick", practiceOpen,
            json{{"action", "practicePick"}, {"id", "P-1"}, {"word", "engine"}, {"sentence", "the engine"},
                {"index", 4}},
            [](BridgeFixture& f) {
                // The notice alone would not show that the arguments arrived, so the word and
                // index from the body are compared too.
                return practiceTaken(f) && f.model->mouseLookup().pick()->word == "engine"
                    && f.model->mouseLookup().pick()->index == 4;
            },
            true},
        LookupCase{"PracticePickEmptyWordMisses", practiceOpen,
            json{{"action", "practicePick"}, {"id", "P-1"}, {"word", ""}, {"sentence", "the engine"}, {"index", 4}},
            practiceMissed, true},
        LookupCase{"PracticePickWithoutIndexMisses", practiceOpen,
            json{{"action", "practicePick"}, {"id", "P-1"}, {"word", "engine"}, {"sentence", "the engine"}},
            practiceMissed, true},
        LookupCase{"PracticePickIndexBeyondIntMisses", practiceOpen,
            json{{"action", "practicePick"}, {"id", "P-1"}, {"word", "engine"}, {"sentence", "s"},
                {"index", 4'294'967'296LL}},
            practiceMissed, true},
        LookupCase{"PracticePickBoolIndexMisses", practiceOpen,
            json{{"action", "practicePick"}, {"id", "P-1"}, {"word", "engine"}, {"sentence", "s"}, {"index", true}},
            practiceMissed, true},
        LookupCase{"PracticePickWithoutIdKeepsThePick", practiceOpen,
            json{{"action", "practicePick"}, {"word", "engine"}, {"sentence", "the engine"}, {"index", 4}},
            [](BridgeFixture& f) { return f.model->mouseLookup().pick()->practiceID != "P-1"; }, false},
        LookupCase{"LookupWordAtUtf16Index", nothing,
            // "中文 😀 " is 6 UTF-16 units: index 6 is the start of "engine".
            json{{"action", "lookupWordAt"}, {"text", "中文 😀 engine room"}, {"index", 6}},
            [](BridgeFixture& f) { return pickedManually(f) && f.model->mouseLookup().pick()->word == "engine"; },
            true},
        LookupCase{"LookupWordAtWholeFloatIndex", nothing,
            json{{"action", "lookupWordAt"}, {"text", "engine room"}, {"index", 1.0}},
            [](BridgeFixture& f) { return f.model->mouseLookup().pick()->word == "engine"; }, true},
        LookupCase{"LookupWordAtFractionIndex", nothing,
            json{{"action", "lookupWordAt"}, {"text", "engine room"}, {"index", 1.5}},
            [](BridgeFixture& f) { return !f.model->mouseLookup().pick()->word.empty(); }, false},
        LookupCase{"LookupWordAtTextIndex", nothing,
            json{{"action", "lookupWordAt"}, {"text", "engine room"}, {"index", "1"}},
            [](BridgeFixture& f) { return !f.model->mouseLookup().pick()->word.empty(); }, false},
        LookupCase{"CloseLookup", [](BridgeFixture& f) { f.model->mouseLookup().query("engine", "the engine", 4); },
            json{{"action", "closeLookup"}},
            [](BridgeFixture& f) {
                // Closing leaves a pick object in place with its word and id emptied; the check
                // reads through it rather than expecting none.
                return f.model->mouseLookup().pick()->word.empty() && f.model->mouseLookup().pick()->id.empty();
            },
            true},
        LookupCase{"LookupScreenPermissionWhenNotNeeded", nothing, json{{"action", "lookupScreenPermission"}},
            [](BridgeFixture& f) {
                // A negative check: the notice must no longer begin with the hint about pointing
                // at a word and pressing the shortcut. Any other notice passes.
                return !pickNoticeText(f.model->mouseLookup().pick()).starts_with("指着英文单词按查词快捷键");
            },
            true},
        LookupCase{"LookupSize", nothing, json{{"action", "lookupSize"}, {"height", 321.5}},
            [](BridgeFixture& f) { return f.harness.lookupOverlay->pageHeight == 321.5; }, true},
        LookupCase{"LookupSizeText", nothing, json{{"action", "lookupSize"}, {"height", "321"}},
            [](BridgeFixture& f) { return f.harness.lookupOverlay->pageHeight != 483; }, false},
        LookupCase{"DictSearchAtItsLimit", nothing, json{{"action", "dictSearch"}, {"query", repeat("q", 60)}},
            searched, true},
        LookupCase{"DictSearchOverItsLimit", nothing, json{{"action", "dictSearch"}, {"query", repeat("q", 61)}},
            searched, false},
        LookupCase{"DictSearchCountsCharactersNotBytes", nothing,
            json{{"action", "dictSearch"}, {"query", repeat("e\u0301", 60)}}, searched, true},
        LookupCase{"DictClose", answerShown, json{{"action", "dictClose"}},
            [](BridgeFixture& f) { return !f.model->dictionarySearch().dictionaryAnswer().get(); }, true},
        LookupCase{"DictAddFirst", answerShown, json{{"action", "dictAdd"}, {"index", 0}}, toasted, true},
        LookupCase{"DictAddLast", answerShown, json{{"action", "dictAdd"}, {"index", 2}}, toasted, true},
        LookupCase{"DictAddBeyondThree", answerShown, json{{"action", "dictAdd"}, {"index", 3}}, toasted, false},
        LookupCase{"DictAddNegative", answerShown, json{{"action", "dictAdd"}, {"index", -1}}, toasted, false},
        LookupCase{"DictAddBoolIndex", answerShown, json{{"action", "dictAdd"}, {"index", false}}, toasted, false},
        LookupCase{"TranslateAtItsLimit", nothing, json{{"action", "translate"}, {"text", repeat("字", 3000)}},
            translated, true},
        LookupCase{"TranslateOverItsLimit", nothing, json{{"action", "translate"}, {"text", repeat("字", 3001)}},
            translated, false},
        LookupCase{"TranslateNumber", nothing, json{{"action", "translate"}, {"text", 3}}, translated, false}),
    [](const auto& info) { return std::string{info.param.name}; });

// Runs both actions under the same conditions and expects opposite results: startVoice must not
// bring up the model's demo notice, retryVoice must.
TEST(PageVoiceActions, StartIsRefusedInDemoModeButRetryIsNot)
{
    // The model's own start tells the demo account why it records nothing: a start that
    // reached it shows that notice.
    const std::string demoNotice = "开发模拟请在试写区使用固定样例，不采集麦克风。";
    for (const auto* action : {"startVoice", "retryVoice"}) {
        // A new fixture for each action, so a notice left by one cannot be seen by the other.
        BridgeFixture f;
        signedInPage(f);
        // Switched on only after the ordinary sign-in has finished, so the account is signed in
        // and in demo mode when the action arrives.
        LoginTesting{f.model->login()}.demoMode() = true;
        f.post({{"action", action}});
        // Compares two Booleans, so one line covers both directions: the notice has to be absent
        // for startVoice and present for retryVoice.
        EXPECT_EQ(accountNoticeText(f.model->account().notice()) == demoNotice, std::string{action} == "retryVoice")
            << action;
    }
}

// Skips the sign-in helper on purpose. The action must get as far as the model's own start, which
// answers with the request to sign in.
TEST(PageVoiceActions, StartReachesTheModelsStartWhenSignedOut)
{
    BridgeFixture f;
    f.makeReady();
    f.post({{"action", "startVoice"}});
    EXPECT_EQ(startNoticeText(f.model->dictation().startNotice()), "请先登录。");
    // The same text must also be in the last state pushed to the page, not just in the model.
    EXPECT_EQ(f.lastState()["startNotice"], "请先登录。");
}

// The action name contains U+202E, which reverses the display of the text after it. The log must
// show it as a visible escape, so the line reads in its true order.
TEST(PageActions, AnUnknownActionIsLoggedAndChangesNothing)
{
    BridgeFixture f;
    f.makeReady();
    // Taken once the page is ready, so pushes made while getting ready are not counted against the
    // unknown action.
    const auto pushes = f.pushes();
    f.post({{"action", "format\u202Edisk"}});
    EXPECT_TRUE(f.logs.sink().contains("unknown action format\\u{202E}disk"));
    EXPECT_EQ(f.pushes(), pushes);
}

TEST(PageActions, ARefusedArgumentIsNamedButItsValueNeverLogged)
{
    BridgeFixture f;
    f.makeReady();
    // The code is sent as a number where a string is expected, which gets the login refused. The
    // phone is a proper string, yet it must stay out of the log as well.
    f.post({{"action", "login"}, {"phone", "13800138000"}, {"code", 123456}});
    EXPECT_TRUE(f.logs.sink().contains("action login was refused: \"code\""));
    EXPECT_FALSE(f.logs.sink().contains("13800138000"));
    EXPECT_FALSE(f.logs.sink().contains("123456"));
}

} // namespace
} // namespace velmora::testing
