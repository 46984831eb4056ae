/*
 * Posts login and preference messages to the bridge as the page would, then reads the outcome from
 * the model, the store, the log and the number of state pushes. The login half swaps the account's
 * network steps for coroutines that count their calls and finish without suspending, so a
 * verification or request can be checked right after the post unless the action is waiting on the
 * clock. The preferences half ends in a parameterized suite over word lists. State the actions
 * depend on, such as a busy flag or a held challenge, is set directly and must be in place before
 * the message is posted.
 */
#include "BridgeFixture.h"
#include "support/LoginTesting.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Account steps that count their calls; a code request may set a challenge.
struct ScriptedLogin {
    int requests = 0;
    int verifications = 0;
    // When false, a code request still completes and is counted but leaves no challenge behind, so
    // the login action has nothing to verify against.
    bool requestSetsChallenge = true;

    // Call it before makeReady(), as the tests here do. The request step looks up f.model when it
    // runs, not here, so the model need not exist yet. The steps keep a pointer to this object and
    // a reference to the fixture, and may run only while both are alive.
    void install(BridgeFixture& f)
    {
        f.options.account.requestSMS = [this, &f]() -> Awaitable<void> {
            ++requests;
            // Set before the coroutine returns, so the action that awaited the request already
            // finds the challenge when it resumes.
            if (requestSetsChallenge)
                LoginTesting{f.model->login()}.holdChallenge(true);
            co_return;
        };
        f.options.account.verifySMS = [this]() -> Awaitable<void> {
            ++verifications;
            co_return;
        };
    }
};

TEST(LoginModeAction, SwitchesTheIntentAndKeepsOrClearsTheNotice)
{
    struct Case {
        json body;
        const char* intent;
        const char* notice;
        bool isError;
    };
    // Only the exact mode "register" switches, and only a Boolean true keeps the notice: the
    // number 1 counts as not keeping, so the text and the error flag are cleared. An unknown or
    // missing mode changes neither the intent nor the notice, even though no "keep" was given.
    const std::vector<Case> cases{
        {{{"action", "loginMode"}, {"mode", "register"}, {"keep", true}}, "register",
            "验证码不正确或已失效，请重新获取。", true},
        {{{"action", "loginMode"}, {"mode", "register"}}, "register", "", false},
        {{{"action", "loginMode"}, {"mode", "register"}, {"keep", 1}}, "register", "", false},
        {{{"action", "loginMode"}, {"mode", "signup"}}, "login", "验证码不正确或已失效，请重新获取。", true},
        {{{"action", "loginMode"}}, "login", "验证码不正确或已失效，请重新获取。", true},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        f.makeReady();
        LoginTesting{f.model->login()}.notice() = LoginNotice{.kind = LoginNoticeKind::codeRejected};
        // The error flag goes on after the notice is assigned, because the assignment replaces the
        // whole value and would wipe a flag set earlier.
        LoginTesting{f.model->login()}.notice().modify([](auto& notice) { notice.isError = true; });
        LoginTesting{f.model->login()}.suggest() = std::string{"register"};
        f.post(c.body);
        EXPECT_EQ(f.model->login().intent().get(), c.intent) << c.body.dump();
        EXPECT_EQ(loginNoticeText(f.model->login().notice()), c.notice) << c.body.dump();
        EXPECT_EQ(f.model->login().notice()->isError, c.isError) << c.body.dump();
    }
}

TEST(RequestCodeAction, RegistrationCleansTheExtrasOrRefusesTheInviteCode)
{
    struct Case {
        json extras;
        const char* inviteCode;
        const char* heardFrom;
        int requests;
        bool refused;
    };
    // Cleaning drops dashes and blanks and raises the case, so "ab-12 cd" becomes "AB12CD". An
    // unknown source such as "tv" is emptied without stopping the request, while an invite code
    // with other characters, or one of 13 letters, stops it: no code is requested. In login mode
    // both extras are ignored, even valid ones.
    const std::vector<Case> cases{
        {{{"mode", "register"}, {"inviteCode", "ab-12 cd"}, {"heardFrom", "zhihu"}}, "AB12CD", "zhihu", 1, false},
        {{{"mode", "register"}, {"inviteCode", ""}, {"heardFrom", "tv"}}, "", "", 1, false},
        {{{"mode", "register"}}, "", "", 1, false},
        {{{"mode", "register"}, {"inviteCode", "邀请码"}}, "", "", 0, true},
        {{{"mode", "register"}, {"inviteCode", "ABCDEFGHIJKLM"}}, "", "", 0, true},
        {{{"mode", "login"}, {"inviteCode", "AB12"}, {"heardFrom", "zhihu"}}, "", "", 1, false},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        ScriptedLogin login;
        login.install(f);
        f.makeReady();
        // Leftovers from an earlier try: the expected values show that they are replaced or
        // emptied in every case, refused ones included, so an old invite code cannot slip into a
        // later registration.
        LoginTesting{f.model->login()}.inviteCode() = std::string{"OLD"};
        LoginTesting{f.model->login()}.heardFrom() = std::string{"friend"};
        const auto seq = f.model->login().attempts();
        const auto pushes = f.pushes();
        auto body = c.extras;
        body["action"] = "requestCode";
        body["phone"] = "13800138000";
        f.post(body);
        EXPECT_EQ(f.model->login().inviteCode().get(), c.inviteCode) << body.dump();
        EXPECT_EQ(f.model->login().heardFrom().get(), c.heardFrom) << body.dump();
        EXPECT_EQ(login.requests, c.requests) << body.dump();
        if (c.refused) {
            EXPECT_EQ(loginNoticeText(f.model->login().notice()),
                "邀请码只能是字母和数字，请检查后重新填写，或留空直接注册。");
            EXPECT_TRUE(f.model->login().notice()->isError);
            // A refusal counts as an attempt as well, although no account step ran.
            EXPECT_EQ(f.model->login().attempts(), seq + 1);
            EXPECT_GE(f.pushes(), pushes + 1);
            // The refusal comes before the number is taken over, so the model's phone is still
            // empty.
            EXPECT_EQ(f.model->login().phone().get(), "");
        } else {
            EXPECT_EQ(f.model->login().phone().get(), "13800138000");
        }
    }
}

TEST(LoginAction, WaitsFifteenSecondsAtMostForABusyAccountOperation)
{
    BridgeFixture f;
    ScriptedLogin login;
    login.install(f);
    f.makeReady();
    // Nobody clears this flag, so only the time limit can end the wait.
    LoginTesting{f.model->login()}.busy() = true;
    // The same number as in the message, with a challenge held: once the wait is over the action
    // can verify directly and needs no new code.
    f.model->login().setPhone("13800138000");
    LoginTesting{f.model->login()}.holdChallenge(true);
    f.post({{"action", "login"}, {"phone", "13800138000"}, {"code", "123456"}});

    // 14,900 ms is still inside the wait; the next 100 ms complete 15,000 and the action goes on
    // although the account is still busy.
    f.harness.clock.advance(14'900ms);
    EXPECT_EQ(login.verifications, 0);
    f.harness.clock.advance(100ms);
    EXPECT_EQ(login.verifications, 1);
    EXPECT_EQ(login.requests, 0);
    EXPECT_TRUE(f.logs.sink().contains("login after wait 15000 ms: challenge true"));
}

TEST(LoginAction, GoesOnAsSoonAsTheBusyOperationEnds)
{
    BridgeFixture f;
    ScriptedLogin login;
    login.install(f);
    f.makeReady();
    LoginTesting{f.model->login()}.busy() = true;
    f.model->login().setPhone("13800138000");
    LoginTesting{f.model->login()}.holdChallenge(true);
    f.post({{"action", "login"}, {"phone", "13800138000"}, {"code", "123456"}});
    f.harness.clock.advance(300ms);
    LoginTesting{f.model->login()}.busy() = false;
    // The flag fell at 300 ms and the waiting action notices it by 400 ms, which is the wait the
    // log reports. Without this step the clock would stand still and the action would not resume.
    f.harness.clock.advance(100ms);
    EXPECT_EQ(login.verifications, 1);
    EXPECT_TRUE(f.logs.sink().contains("login after wait 400 ms"));
}

TEST(LoginAction, WithAChallengeVerifiesAtOnceCountsAndPushes)
{
    BridgeFixture f;
    ScriptedLogin login;
    login.install(f);
    f.makeReady();
    f.model->login().setPhone("13800138000");
    LoginTesting{f.model->login()}.holdChallenge(true);
    // Taken after the setup, so that the differences below come from the posted message alone.
    const auto seq = f.model->login().attempts();
    const auto pushes = f.pushes();
    f.post({{"action", "login"}, {"phone", "13800138000"}, {"code", "123456"}});
    EXPECT_EQ(login.requests, 0);
    EXPECT_EQ(login.verifications, 1);
    EXPECT_EQ(f.model->login().attempts(), seq + 1);
    EXPECT_GT(f.pushes(), pushes);
    // The page receives the attempt counter as "loginSeq", and the state pushed last must already
    // hold the new value.
    EXPECT_EQ(f.lastState()["loginSeq"], seq + 1);
}

TEST(LoginAction, WithoutAChallengeAsksForACodeFirst)
{
    struct Case {
        const char* name;
        const char* code;
        bool requestSetsChallenge;
        int verifications;
        const char* notice; // written by the action itself; empty when it verified
    };
    // A code is requested once in all three cases. Verifying then takes both a challenge and a
    // six-digit code: "12345" is not tried even though the request brought a challenge.
    const std::vector<Case> cases{
        {"code arrives", "123456", true, 1, ""},
        {"no challenge after the request", "123456", false, 0, "请先点“获取验证码”，收到后再填写登录。"},
        {"five digits", "12345", true, 0, "请先点“获取验证码”，收到后再填写登录。"},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        ScriptedLogin login;
        login.requestSetsChallenge = c.requestSetsChallenge;
        login.install(f);
        f.makeReady();
        // Starts from an empty notice, so that any text found afterwards was written by the
        // action.
        LoginTesting{f.model->login()}.notice() = LoginNotice{};
        const auto seq = f.model->login().attempts();
        f.post({{"action", "login"}, {"phone", "13800138000"}, {"code", c.code}});
        EXPECT_EQ(login.requests, 1) << c.name;
        EXPECT_EQ(login.verifications, c.verifications) << c.name;
        EXPECT_EQ(loginNoticeText(f.model->login().notice()), c.notice) << c.name;
        EXPECT_EQ(f.model->login().attempts(), seq + 1) << c.name;
        // What the user typed is kept even when it was not verified, five digits included.
        EXPECT_EQ(f.model->login().code().get(), c.code) << c.name;
        if (*c.notice != '\0') {
            EXPECT_TRUE(f.model->login().notice()->isError) << c.name;
        }
    }
}

TEST(LoginAction, WhileANewCodeMustWaitSaysHowLongInWholeSecondsRoundedUp)
{
    // The wait is rounded up so that the user is not told to retry too early: 42,300 ms reads 43
    // seconds, 42,000 stays 42, and 1 ms reads 1, not 0.
    const struct {
        const char* why;
        std::int64_t waitMs;
        const char* seconds;
    } cases[] = {
        {"a fraction of a second counts as one more", 42'300, "43"},
        {"whole seconds stay", 42'000, "42"},
        {"the last millisecond still reads one", 1, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BridgeFixture f;
        ScriptedLogin login;
        login.requestSetsChallenge = false;
        login.install(f);
        f.makeReady();
        // The retry time is a point on the fixture's clock, not a duration. The test does not
        // advance that clock, so the remaining time is the case's waitMs.
        LoginTesting{f.model->login()}.smsRetryAt() = f.harness.clock.nowMilliseconds() + c.waitMs;
        f.post({{"action", "login"}, {"phone", "13800138000"}, {"code", "123456"}});
        EXPECT_EQ(loginNoticeText(f.model->login().notice()),
            std::string{"刚发过验证码，请等 "} + c.seconds + " 秒，点“重新获取”拿到新的验证码再登录。");
        EXPECT_TRUE(f.model->login().notice()->isError);
        EXPECT_EQ(login.verifications, 0);
    }
}

TEST(LoginAction, LogLinesCarryNoPhoneNumberAndNoCode)
{
    BridgeFixture f;
    ScriptedLogin login;
    login.install(f);
    f.makeReady();
    f.post({{"action", "login"}, {"phone", "13912345678"}, {"code", "987654"}});
    const auto lines = f.logs.sink().messages();
    // Guards the loop below, which would pass on an empty log. Three is the number of lines
    // expected at the end of the test.
    ASSERT_GE(lines.size(), 3U);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("13912345678"), std::string::npos) << line;
        EXPECT_EQ(line.find("987654"), std::string::npos) << line;
    }
    EXPECT_TRUE(f.logs.sink().contains("login received: busy false, challenge false, loggedIn false, retry in 0 s"));
    EXPECT_TRUE(f.logs.sink().contains("login requested a code: challenge true"));
    // Still not logged in after a verification without error: the scripted step counts the call
    // and signs nobody in.
    EXPECT_TRUE(f.logs.sink().contains("login finished: loggedIn false, error false"));
}

TEST(LoginAction, MissingOrMistypedFieldsDoNothing)
{
    // In turn: no code, a phone sent as a number, no phone, and a null phone. A value of the wrong
    // type is treated like a missing one and is not converted.
    for (const auto& body : {json{{"action", "login"}, {"phone", "13800138000"}},
             json{{"action", "login"}, {"phone", 13800138000LL}, {"code", "123456"}}, json{{"action", "requestCode"}},
             json{{"action", "requestCode"}, {"phone", nullptr}}}) {
        BridgeFixture f;
        ScriptedLogin login;
        login.install(f);
        f.makeReady();
        const auto pushes = f.pushes();
        f.post(body);
        // Gives a delayed step or push time to show up, so that the unchanged counts mean nothing
        // was started.
        f.harness.clock.advance(1s);
        EXPECT_EQ(login.requests + login.verifications, 0) << body.dump();
        EXPECT_EQ(f.pushes(), pushes) << body.dump();
    }
}

// MARK: preferences

TEST(PreferencesAction, WithoutPrefsNothingChangesAndNothingIsPushed)
{
    BridgeFixture f;
    f.model = f.harness.make();
    // Signed in, so that the missing "prefs", not a missing account, is what keeps the words from
    // being stored.
    f.harness.signIn(*f.model);
    f.makeReady();
    const auto pushes = f.pushes();
    f.post({{"action", "preferences"}, {"words", json::array({{{"id", "1"}, {"text", "墨川"}, {"kind", "产品名"}}})}});
    EXPECT_EQ(f.pushes(), pushes);
    EXPECT_FALSE(f.harness.store->value("words.acct-1").has_value());
}

TEST(PreferencesAction, EachSettingIsAppliedOnItsOwn)
{
    BridgeFixture f;
    f.makeReady();
    const auto pushes = f.pushes();
    // One message mixes good and bad values: the string for "polish" is skipped and does not hold
    // back its neighbours. Both languages are "en", so the target moves to "zh".
    f.post({{"action", "preferences"},
        {"prefs",
            {{"paste", false}, {"myLang", "en"}, {"targetLang", "en"}, {"polish", "yes"}, {"sound", true},
                {"cue", "x"}}}});
    EXPECT_FALSE(f.model->automaticInsertion());
    EXPECT_EQ(f.model->myLanguage(), "en");
    EXPECT_EQ(f.model->targetLanguage(), "zh"); // the same language twice becomes the other
    EXPECT_EQ(f.model->mode(), VoiceMode::smart); // "polish" was no Bool
    // The setting is written to the store as well as to the model.
    EXPECT_EQ(f.harness.store->boolean(AppModel::kAutomaticInsertionKey), false);
    // Its own push, and the coalesced one of the changes it made.
    EXPECT_GE(f.pushes(), pushes + 1);

    // A real Boolean this time, so the mode does change. The language pair is judged apart from it
    // and skipped.
    f.post({{"action", "preferences"}, {"prefs", {{"polish", false}, {"myLang", "ja"}}}});
    EXPECT_EQ(f.model->mode(), VoiceMode::original);
    EXPECT_EQ(f.model->myLanguage(), "en"); // without "targetLang" the pair is skipped
}

struct WordsCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the suite.
    const char* name;
    bool signedIn;
    json words;
    std::optional<json> stored; // nothing: the list is left alone
};

class PreferenceWords : public ::testing::TestWithParam<WordsCase> { };

TEST_P(PreferenceWords, StoresOnlyCleanEntriesOfAValidList)
{
    BridgeFixture f;
    f.harness.permissions = noPermissions();
    f.model = f.harness.make();
    // Words are stored under the account's id. Without a sign-in there is no such account, and the
    // key read below stays empty.
    if (GetParam().signedIn)
        f.harness.signIn(*f.model, "acct-1", /*syncWords=*/false);
    f.makeReady();
    const auto pushes = f.pushes();
    // "prefs" must come along, since a message without it is ignored as a whole and the list would
    // not be looked at.
    f.post({{"action", "preferences"}, {"prefs", {{"paste", false}}}, {"words", GetParam().words}});
    const auto stored = f.harness.store->value("words.acct-1");
    EXPECT_EQ(stored, GetParam().stored) << (stored ? stored->dump() : "none");
    // The settings are applied and the state pushed whatever became of the list.
    EXPECT_FALSE(f.model->automaticInsertion());
    EXPECT_GE(f.pushes(), pushes + 1);
}

// Entries that all pass the cleaning, with distinct ids and texts, so the length alone decides
// whether the list is accepted.
json manyWords(std::size_t count)
{
    auto list = json::array();
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({{"id", "w-" + std::to_string(i)}, {"text", "词" + std::to_string(i)}, {"kind", "其他"}});
    return list;
}

// Exactly 200 entries, the longest list the cases show as accepted. The last two fail for
// different reasons: a kind that is not known, and a text that is empty once trimmed.
json twoHundredWithTwoBad()
{
    auto list = manyWords(198);
    list.push_back({{"id", "bad-kind"}, {"text", "好词"}, {"kind", "名词"}});
    list.push_back({{"id", "blank"}, {"text", "   "}, {"kind", "其他"}});
    return list;
}

// Keeps the first `keep` entries, which equals the cleaned list only while the bad ones stand at
// the end. `keep` must not exceed the list's length.
json cleanedOf(const json& list, std::size_t keep)
{
    auto kept = json::array();
    for (std::size_t i = 0; i < keep; ++i)
        kept.push_back(list[i]);
    return kept;
}

// Two kinds of failure are told apart. A faulty object costs only itself: a missing or null id, a
// tab in the text or an unknown kind drops that entry and the rest is stored. A list of 201, an
// element that is no object, or a value that is no list rejects everything, and nothing is stored.
// Outer blanks are trimmed, a numeric id stays a number, and equal texts under different ids are
// both kept.
INSTANTIATE_TEST_SUITE_P(Lists, PreferenceWords,
    ::testing::Values(
        WordsCase{"Trimmed", true,
            json::parse(R"([{"id":"a","text":"  墨川 ","kind":"产品名"},{"id":7,"text":"Velmora","kind":"英文词"}])"),
            json::parse(R"([{"id":"a","text":"墨川","kind":"产品名"},{"id":7,"text":"Velmora","kind":"英文词"}])")},
        WordsCase{"EqualTextsBothStay", true,
            json::parse(R"([{"id":"a","text":"墨川","kind":"其他"},{"id":"b","text":"墨川","kind":"其他"}])"),
            json::parse(R"([{"id":"a","text":"墨川","kind":"其他"},{"id":"b","text":"墨川","kind":"其他"}])")},
        WordsCase{"DroppedEntries", true,
            json::parse(
                R"([{"text":"无编号","kind":"其他"},{"id":null,"text":"空编号","kind":"其他"},{"id":"t","text":"带制表符\t","kind":"其他"},{"id":"k","text":"好","kind":"人"},{"id":"ok","text":"好","kind":"人名"}])"),
            json::parse(R"([{"id":"ok","text":"好","kind":"人名"}])")},
        WordsCase{"TwoHundredWithTwoBad", true, twoHundredWithTwoBad(), cleanedOf(twoHundredWithTwoBad(), 198)},
        WordsCase{"TwoHundredOne", true, manyWords(201), std::nullopt},
        WordsCase{"ElementNotAnObject", true, json::parse(R"([{"id":"a","text":"墨川","kind":"其他"},"墨川"])"),
            std::nullopt},
        WordsCase{"NotAList", true, json::parse(R"({"id":"a","text":"墨川","kind":"其他"})"), std::nullopt},
        WordsCase{"SignedOut", false, json::parse(R"([{"id":"a","text":"墨川","kind":"其他"}])"), std::nullopt}),
    [](const auto& info) { return std::string{info.param.name}; });

} // namespace
} // namespace velmora::testing
