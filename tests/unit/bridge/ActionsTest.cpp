/*
 * Posts page messages through the fake host and looks at what they leave behind: clipboard writes,
 * speech, log lines, opened settings panes, calls to replaced account steps and pushed states. The
 * fixture's post() runs the UI until it is idle, so effects can be checked on the next line; tests
 * that use host->post() have to run it themselves. Callbacks are put into f.options before
 * makeReady(), which hands them to the coordinator. Since "ready" itself causes a push, push
 * counts are compared with one taken after makeReady().
 */
#include "BridgeFixture.h"

#include <gtest/gtest.h>

#include "support/AccountTesting.h"
#include "support/HeldCalls.h"
#include "system/PageAddress.h"
#include "system/PageMessageGuard.h"

namespace velmora::testing {
namespace {

using ApprovedInterface::Coordinator;
using nlohmann::json;

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string clipboardText(FakeClipboard& clipboard)
{
    // Reads the first entry only. An empty clipboard gives an empty string, since front() must not
    // be called on an empty container.
    const auto& contents = clipboard.contents(Selection::clipboard);
    return contents.empty() ? std::string{} : contents.front().bytes;
}

TEST(MessageGuard, TakesABodyOfExactlyTheLimitAndDropsOneByteMore)
{
    // Two-byte characters keep the text within "copy"'s 20000 characters, so that only
    // the size rule can tell the two bodies apart.
    BridgeFixture f;
    f.makeReady();
    const std::string head = R"({"action":"copy","text":")";
    const std::string tail = R"("})";
    // Head and tail take 25 and 2 bytes, so the fill is the limit less 27. "é" is two bytes long:
    // an even fill is all "é", and an odd one gets a single "a" to reach the exact size.
    const auto fill = kPageMessageLimit - head.size() - tail.size();
    const auto text = repeat("é", fill / 2) + (fill % 2 == 1 ? "a" : "");
    const auto exact = head + text + tail;
    ASSERT_EQ(exact.size(), kPageMessageLimit);
    f.host->post(exact);
    f.harness.runUntilIdle();
    EXPECT_EQ(f.harness.clipboard->writes(), 1);

    const auto over = head + text + "a" + tail;
    ASSERT_EQ(over.size(), kPageMessageLimit + 1);
    f.host->post(over);
    f.harness.runUntilIdle();
    // Still the one write of the first body: the larger one was dropped as a whole, not cut to
    // size.
    EXPECT_EQ(f.harness.clipboard->writes(), 1);
}

TEST(MessageGuard, DropsMessagesThatAreNotAnActionOfAPageAddress)
{
    struct Case {
        const char* name;
        std::string uri;
        std::string text;
    };
    const std::string copy = R"({"action":"copy","text":"hi"})";
    // The first four cases send a valid copy body, so only the address can be the cause of the
    // drop. The last three keep the address of the page and break the body instead.
    const std::vector<Case> cases{
        {"outside the folder", "velmora-page://interface/../secret.html", copy},
        {"another scheme", "file:///usr/share/velmora/Interface/index.html", copy},
        {"another host", "velmora-page://other/index.html", copy},
        {"dismantled view", "", copy},
        {"action not a string", pageEntryUri(false), R"({"action":1,"text":"hi"})"},
        {"not an object", pageEntryUri(false), R"(["copy"])"},
        {"not JSON", pageEntryUri(false), R"({"action":"copy")"},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        // make() rather than makeReady(): the state pushed after "ready" would be a script, and
        // the check below needs the list to be empty.
        f.make();
        f.host->setUri(c.uri);
        f.host->post(c.text);
        f.harness.runUntilIdle();
        EXPECT_EQ(f.harness.clipboard->writes(), 0) << c.name;
        EXPECT_TRUE(f.host->scripts.empty()) << c.name;
    }
}

// Each body either reaches its operation (the check sees it) or changes nothing.
struct ActionCase {
    const char* name;
    const char* body;
    bool reaches;
};

class SimpleActions : public ::testing::TestWithParam<ActionCase> { };

TEST_P(SimpleActions, ReachTheirOperationOnlyWithValidArguments)
{
    BridgeFixture f;
    f.harness.permissions = noPermissions();
    // The model is built here, after the permissions are set, because signing in and the
    // vocabulary entry need it. makeReady() keeps a model that exists already.
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    f.harness.runUntilIdle();
    // One entry in the book, so that its actions have something to act on.
    (void)f.model->vocabulary().book()->add("patient", std::nullopt, std::nullopt, "耐心的", "Be patient.", "");
    f.makeReady();
    // These four values are taken after the setup, so that signing in, adding the entry and
    // "ready" do not count as effects of the action under test.
    const auto toastBefore = f.model->vocabulary().message().get();
    const auto writesBefore = f.harness.clipboard->writes();
    const auto spokenBefore = f.harness.speech->spoken.size();
    const auto onboardingBefore = f.model->onboarding.get();

    f.post(json::parse(GetParam().body));
    // A difference in any of the four places counts as reached. A new action that leaves its trace
    // elsewhere would look as if it had been refused, and needs a further comparison here.
    const bool reached = f.harness.clipboard->writes() != writesBefore
        || f.harness.speech->spoken.size() != spokenBefore || !(f.model->vocabulary().message().get() == toastBefore)
        || !(f.model->onboarding.get() == onboardingBefore);
    EXPECT_EQ(reached, GetParam().reaches) << GetParam().body;
}

// The refused bodies stay close to accepted ones: the number 1 is not taken for true, a missing
// text is not taken for an empty one, and "Copy" is not "copy". The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, SimpleActions,
    ::testing::Values(ActionCase{"CopyText", R"({"action":"copy","text":"hello"})", true},
        ActionCase{"CopyNumber", R"({"action":"copy","text":5})", false},
        ActionCase{"CopyMissing", R"({"action":"copy"})", false},
        ActionCase{"SpeakWord", R"({"action":"speak","text":"patient"})", true},
        ActionCase{"SpeakNull", R"({"action":"speak","text":null})", false},
        ActionCase{"VocabMastered", R"({"action":"vocabMastered","id":"patient","mastered":true})", true},
        ActionCase{"VocabMasteredIntForBool", R"({"action":"vocabMastered","id":"patient","mastered":1})", false},
        ActionCase{"VocabRemove", R"({"action":"vocabRemove","id":"patient"})", true},
        ActionCase{"VocabRemoveNumber", R"({"action":"vocabRemove","id":7})", false},
        ActionCase{"VocabCopy", R"({"action":"vocabCopy"})", true},
        ActionCase{"OnboardingPrivacy", R"({"action":"onboardingPrivacy"})", true},
        ActionCase{"OnboardingSkip", R"({"action":"onboardingSkip","key":"axPermission"})", true},
        ActionCase{"OnboardingSkipOtherKey", R"({"action":"onboardingSkip","key":"micPermission"})", false},
        ActionCase{"OnboardingSettle", R"({"action":"onboardingSettle"})", true},
        ActionCase{"UnknownAction", R"({"action":"format","text":"x"})", false},
        ActionCase{"CaseMatters", R"({"action":"Copy","text":"x"})", false}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(PageActions, CopyTakesTwentyThousandCharactersAndNotOneMore)
{
    BridgeFixture f;
    f.makeReady();
    // The limit is counted in characters (graphemes; PageArgumentsTest covers combining
    // accents); 20000 of them fit in a body only as one-byte ones.
    const auto limit = std::string(20000, 'a');
    f.post({{"action", "copy"}, {"text", limit}});
    f.harness.runUntilIdle();
    EXPECT_EQ(clipboardText(*f.harness.clipboard), limit);
    f.post({{"action", "copy"}, {"text", limit + "x"}});
    // The count stays at the one write of the accepted text, so 20001 characters are refused
    // rather than shortened.
    EXPECT_EQ(f.harness.clipboard->writes(), 1);
}

TEST(PageActions, SpeakReadsAWordAsTheWordAndTextWithASpaceAsTheSentence)
{
    BridgeFixture f;
    f.makeReady();
    f.post({{"action", "speak"}, {"text", "patient"}});
    EXPECT_EQ(f.model->speech()->playing(), LookupSpeech::Part::word);
    f.post({{"action", "speak"}, {"text", "Be patient."}});
    EXPECT_EQ(f.model->speech()->playing(), LookupSpeech::Part::sentence);
}

TEST(PageActions, DiagWritesOneEscapedLineAndNothingElse)
{
    BridgeFixture f;
    f.makeReady();
    const auto pushes = f.pushes();
    // The newline would split the log line and U+202E would reverse the order of the text after
    // it. Both must come out as visible escapes.
    f.post({{"action", "diag"}, {"event", "click\n\u202Eevil"}, {"target", "login-button"}});
    EXPECT_TRUE(f.logs.sink().contains("click\\u{000A}\\u{202E}evil on login-button"));
    EXPECT_EQ(f.pushes(), pushes);
    // Over its limit: no line.
    f.post({{"action", "diag"}, {"event", std::string(41, 'e')}, {"target", "t"}});
    EXPECT_FALSE(f.logs.sink().contains(std::string(41, 'e')));

    // The panel's paint mark is a timing line, written only while debug lines are on.
    f.post({{"action", "diag"}, {"event", "painted"}, {"target", "result"}});
    EXPECT_FALSE(f.logs.sink().contains("painted"));
    setDebugLogging(true);
    f.post({{"action", "diag"}, {"event", "painted"}, {"target", "result"}});
    // Switched off before the assertions: a failing ASSERT leaves the test at once, and debug
    // logging would then stay on for the tests that run after it.
    setDebugLogging(false);
    const auto records = f.logs.sink().records();
    // back() on an empty list is undefined, so this has to stop the test, where an EXPECT would go
    // on.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, LogLevel::debug);
    EXPECT_TRUE(records.back().message.starts_with("Hop page painted result at ")) << records.back().message;
    EXPECT_EQ(f.pushes(), pushes);
}

// The panel's window waits for this mark before it shows the page: every paint mark
// tells it, no other diagnostic line does.
TEST(PageActions, OnlyThePaintMarkTellsTheWindowThePageHasPainted)
{
    BridgeFixture f;
    int painted = 0;
    // Set before makeReady(), because that is where the options are handed to the coordinator.
    f.options.pagePainted = [&] { ++painted; };
    f.makeReady();
    // Here "painted" is the target and not the event. The next body has the right event but a
    // target of 61 characters, and does not count as a mark either.
    f.post({{"action", "diag"}, {"event", "click"}, {"target", "painted"}});
    f.post({{"action", "diag"}, {"event", "painted"}, {"target", std::string(61, 't')}});
    EXPECT_EQ(painted, 0);
    f.post({{"action", "diag"}, {"event", "painted"}, {"target", "notice"}});
    f.post({{"action", "diag"}, {"event", "painted"}, {"target", "result"}});
    // Both valid marks are told, whatever their target; the callback is not limited to the first
    // one.
    EXPECT_EQ(painted, 2);
}

TEST(PageActions, FinishAndCancelReachTheVoiceSession)
{
    // Without a session both leave the phase idle; what matters is that neither throws
    // nor pushes by itself.
    BridgeFixture f;
    f.makeReady();
    f.post({{"action", "finishVoice"}});
    f.post({{"action", "cancelVoice"}});
    EXPECT_EQ(f.lastState()["voicePhase"], "idle");
}

TEST(PageActions, RelaunchStartsTheApplicationAgain)
{
    BridgeFixture f;
    int relaunches = 0;
    f.options.relaunch = [&] { ++relaunches; };
    f.makeReady();
    f.post({{"action", "relaunch"}});
    EXPECT_EQ(relaunches, 1);
}

// MARK: permission

TEST(PermissionAction, TheFirstScreenRequestOnlyAsksTheSecondOpensSettings)
{
    BridgeFixture f;
    // The permission stays refused during both requests, so the remembered asked preference is
    // what makes the second differ from the first.
    f.harness.permissions.screenPermitted = [] { return false; };
    int screenRequests = 0;
    f.options.permissions.screen = [&] { ++screenRequests; };
    f.makeReady();
    const auto pushes = f.pushes();

    f.post({{"action", "permission"}, {"key", "screenPermission"}});
    EXPECT_EQ(screenRequests, 1);
    EXPECT_TRUE(f.settings->opened.empty());
    EXPECT_EQ(f.harness.store->boolean(Coordinator::kScreenPermissionAskedKey), true);
    // The first request pushes by itself, so the page learns that it has asked without waiting for
    // another change.
    ASSERT_EQ(f.pushes(), pushes + 1);
    EXPECT_EQ(f.lastState()["screenPermissionAsked"], true);

    f.post({{"action", "permission"}, {"key", "screenPermission"}});
    // The second request still asks and opens the settings pane in addition.
    EXPECT_EQ(screenRequests, 2);
    EXPECT_EQ(f.settings->opened, std::vector<SettingsPane>{SettingsPane::screenCapture});
}

TEST(PermissionAction, EachKeyAsksOrOpensItsOwnPane)
{
    struct Case {
        const char* key;
        MicrophoneAccess microphone;
        bool screenGranted;
        std::vector<SettingsPane> opened;
        int microphonePrompts;
        int accessibilityPrompts;
    };
    // The microphone is prompted for only while it has not been asked for; once denied or granted,
    // its pane is opened instead. Accessibility does both at once. A granted screen permission
    // opens its pane at the first request, and an unknown key does nothing.
    const std::vector<Case> cases{
        {"micPermission", MicrophoneAccess::notAsked, true, {}, 1, 0},
        {"micPermission", MicrophoneAccess::denied, true, {SettingsPane::microphone}, 0, 0},
        {"micPermission", MicrophoneAccess::granted, true, {SettingsPane::microphone}, 0, 0},
        {"axPermission", MicrophoneAccess::granted, true, {SettingsPane::accessibility}, 0, 1},
        {"screenPermission", MicrophoneAccess::granted, true, {SettingsPane::screenCapture}, 0, 0},
        {"cameraPermission", MicrophoneAccess::granted, true, {}, 0, 0},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        f.harness.permissions.microphone = [c] { return c.microphone; };
        f.harness.permissions.screenPermitted = [c] { return c.screenGranted; };
        int microphonePrompts = 0;
        int accessibilityPrompts = 0;
        f.options.permissions.microphone = [&]() -> Awaitable<bool> {
            ++microphonePrompts;
            co_return true;
        };
        f.options.permissions.accessibility = [&] { ++accessibilityPrompts; };
        f.makeReady();
        const auto pushes = f.pushes();
        f.post({{"action", "permission"}, {"key", c.key}});
        EXPECT_EQ(f.settings->opened, c.opened) << c.key << " " << static_cast<int>(c.microphone);
        EXPECT_EQ(microphonePrompts, c.microphonePrompts) << c.key;
        EXPECT_EQ(accessibilityPrompts, c.accessibilityPrompts) << c.key;
        // The microphone prompt pushes once it has been answered.
        EXPECT_EQ(f.pushes(), pushes + static_cast<std::size_t>(c.microphonePrompts));
    }
}

// MARK: account actions over scripted steps

TEST(AccountActions, DeletionResultIsSentInExactlyOneObject)
{
    for (const bool deleted : {true, false}) {
        BridgeFixture f;
        f.options.account.deleteAccount = [deleted]() -> Awaitable<bool> { co_return deleted; };
        f.makeReady();
        f.post({{"action", "deleteAccount"}});
        EXPECT_EQ(f.lastState()["accountDeletion"], deleted ? "deleted" : "failed");
        // A second object sent straight away must lack the key altogether, not carry it with an
        // empty value. The result would otherwise reach the page twice.
        f.coordinator->sendState();
        EXPECT_FALSE(f.lastState().contains("accountDeletion"));
    }
}

TEST(AccountActions, FeedbackIsTrimmedAndAShortOneFailsWithoutTheService)
{
    struct Case {
        const char* description;
        std::optional<std::string> sent; // what reached the service, if anything
        const char* result;
    };
    // Trimmed, "abcd" has four characters and fails, while the other two have five and are sent.
    // The ideographic space U+3000 is trimmed like an ordinary one, and the service gets the
    // trimmed text.
    const std::vector<Case> cases{
        {"  abcd \n", std::nullopt, "failed"},
        {"\u3000abcde\u3000", "abcde", "sent"},
        {"  五个汉字啊  ", "五个汉字啊", "sent"},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        std::optional<std::string> sent;
        std::string category;
        f.options.account.sendFeedback = [&](std::string cat, std::string text) -> Awaitable<bool> {
            category = cat;
            sent = text;
            co_return true;
        };
        f.makeReady();
        const auto pushes = f.pushes();
        f.post({{"action", "feedback"}, {"category", "bug"}, {"description", c.description}});
        EXPECT_EQ(sent, c.sent) << c.description;
        // One push in each case: the page has to hear of "failed" too, although the service was
        // not called.
        ASSERT_EQ(f.pushes(), pushes + 1);
        EXPECT_EQ(f.lastState()["feedbackResult"], c.result);
        if (sent) {
            EXPECT_EQ(category, "bug");
        }
    }
}

TEST(AccountActions, RevokeTakesTheDeviceListedWhenTheMessageArrives)
{
    BridgeFixture f;
    std::vector<ConsumerDevice> revoked;
    f.options.account.revoke = [&](ConsumerDevice device) -> Awaitable<void> {
        revoked.push_back(device);
        co_return;
    };
    f.model = f.harness.make();
    AccountTesting{f.model->account()}.devices()
        = std::vector<ConsumerDevice>{{.id = "d-1", .name = "甲", .expiresAt = 5, .current = false}};
    f.makeReady();
    const auto pushes = f.pushes();
    // No listed device has this id, so there is neither a call nor a push.
    f.post({{"action", "revokeDevice"}, {"id", "d-2"}});
    EXPECT_TRUE(revoked.empty());
    EXPECT_EQ(f.pushes(), pushes);
    f.post({{"action", "revokeDevice"}, {"id", "d-1"}});
    ASSERT_EQ(revoked.size(), 1U);
    // The message carries only the id, so the name shows that the device was taken from the
    // account's list.
    EXPECT_EQ(revoked.front().name, "甲");
    EXPECT_EQ(f.pushes(), pushes + 1);
}

TEST(AccountActions, TaskActionsPushWhenTheirOperationEnds)
{
    BridgeFixture f;
    HeldCalls<int> held{"step"};
    // Waits in hold() until the test answers, and ignores the value of the answer. A coroutine
    // lambda reaches its captures through the closure object, so the stored copy must live until
    // the coroutine has finished.
    auto step = [&]() -> Awaitable<void> { (void)co_await held.hold(); };
    f.options.account.signOut = step;
    f.options.account.refreshAccount = step;
    f.options.account.useResetCard = step;
    f.makeReady();
    for (const auto* action : {"logout", "refresh", "useResetCard"}) {
        const auto pushes = f.pushes();
        f.post({{"action", action}});
        // The step is still held here, so a push at this point would show the state from before
        // the operation ended.
        EXPECT_EQ(f.pushes(), pushes) << action;
        // Lets the held step go on; the push follows once the UI has run. Each action is finished
        // before the next one starts, so one answer always meets one waiting step.
        held.answer(0);
        f.harness.runUntilIdle();
        EXPECT_EQ(f.pushes(), pushes + 1) << action;
    }
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST(ShortcutActions, OnlyAKnownTargetReachesTheShortcutSettings)
{
    struct Case {
        nlohmann::json body;
        bool reaches;
    };
    // "mouse" and "Voice" are not known targets, and a code of 21 characters is refused. The
    // number given for "shift" does not stop its message, unlike the 1 given for "mastered" in the
    // vocabulary case.
    const std::vector<Case> cases{
        {{{"action", "shortcutSet"}, {"target", "voice"}, {"code", "F8"}, {"control", true}}, true},
        {{{"action", "shortcutSet"}, {"target", "lookup"}, {"code", "KeyJ"}, {"control", true}, {"shift", 1}}, true},
        {{{"action", "shortcutSet"}, {"target", "mouse"}, {"code", "F8"}, {"control", true}}, false},
        {{{"action", "shortcutSet"}, {"target", "voice"}, {"code", std::string(21, 'K')}}, false},
        {{{"action", "shortcutReset"}, {"target", "voice"}}, true},
        {{{"action", "shortcutReset"}, {"target", "Voice"}}, false},
    };
    for (const auto& c : cases) {
        BridgeFixture f;
        f.makeReady();
        const auto before = f.model->shortcuts().messages().get();
        f.post(c.body);
        // Compares the messages as a whole. A change shows that the settings were reached, not
        // that the shortcut was accepted.
        EXPECT_EQ(f.model->shortcuts().messages().get() != before, c.reaches) << c.body.dump();
        if (c.reaches) {
            // The outcome reaches the page with the next object.
            EXPECT_FALSE(f.lastState()["shortcutMessages"].empty()) << c.body.dump();
        }
    }
}

} // namespace
} // namespace velmora::testing
