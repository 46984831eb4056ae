/*
 * Starts dictation from the shortcut and from the page, and checks whether a session begins, what
 * the user is told, which cue plays and what is captured or sent. Most tests are tables whose rows
 * build a FreshDictation, arrange one condition, start, and compare the result, so no row inherits
 * state from another. Work is queued until run() or answerRequests() drains it; run() leaves
 * service requests unanswered, which lets a test look at the state in between. Counts of requests
 * are taken as differences from a baseline, because signing in may send requests of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/AccountTesting.h"
#include "support/LoginTesting.h"
#include "unit/model/DictationFixture.h"

namespace velmora::testing {
namespace {

constexpr const char* kSignInFlash = "请先打开墨川并登录。";
// This text and kOffline are expected both in the shortcut's flash and in the page's start notice,
// so a change of wording touches both tables.
constexpr const char* kMicrophoneMissing = "所选麦克风已不可用，请重新选择或改用系统默认。";
constexpr const char* kOffline = "没有连接网络。请连上 Wi-Fi 或其他网络后再试，这次没有占用额度。";
constexpr const char* kNoField = "这个输入框不能自动写入，说完后文字会留在墨川里，可以复制。";
// A journal entry is the action, a space, then the cue's file name without its extension. The
// fixture allows this cue's start and end files on the player.
constexpr const char* kCueStart = "play 暖键-开始";

using DictationStartTest = DictationFixture;

// Counts whole-line matches with the start cue, so the end cue and any "stop" entry do not add to
// the number.
int plays(const DictationFixture& f)
{
    int n = 0;
    for (const auto& line : f.harness.soundPlayer->journal())
        n += line == kCueStart ? 1 : 0;
    return n;
}

// The checks of a press, in their order: the first that applies decides.
TEST_F(DictationStartTest, APressChecksInOrderAndSaysWhyNot)
{
    // Each row starts from a model signed in with 100 units, the microphone granted and an editor
    // in front. A row breaks one condition, or two where their precedence is the point.
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange;
        std::string flash; // empty: none
        Phase phase; // after the press
        // True if the press itself asks for /v1/me; requests from before the press are in the
        // baseline.
        bool refreshed;
        int blockReports; // permission-block reports sent
    } cases[] = {
        {"demo mode: nothing at all", [](DictationFixture& f) { LoginTesting{f.model->login()}.demoMode() = true; }, "",
            Phase::idle, false, 0},
        {"signed out", [](DictationFixture& f) { f.model->account().clear(); }, kSignInFlash, Phase::idle, false, 0},
        {"signed out wins over no allowance",
            [](DictationFixture& f) {
                // Both the allowance and the account are missing here, so the sign-in text in the
                // flash proves that the account is checked before the allowance.
                f.signIn(0);
                f.model->account().clear();
            },
            kSignInFlash, Phase::idle, false, 0},
        {"no allowance: the account is refreshed first", [](DictationFixture& f) { f.signIn(0); }, "", Phase::idle,
            true, 0},
        {"the chosen microphone is gone",
            [](DictationFixture& f) { f.model->selectedMicrophoneUID = std::string{"gone"}; }, kMicrophoneMissing,
            Phase::idle, false, 0},
        {"the microphone is refused", [](DictationFixture& f) { f.microphoneAccess = MicrophoneAccess::denied; },
            VoiceCoordinator::microphoneBlockedNotice(), Phase::idle, false, 1},
        {"the fixture session needs no permission",
            [](DictationFixture& f) {
                // A denial alone ends the press at idle with one report, as in the row above. The
                // same denial with a fixture session must reach authorizing and report nothing.
                f.microphoneAccess = MicrophoneAccess::denied;
                AccountTesting{f.model->account()}.fixtureSession() = true;
            },
            "", Phase::authorizing, false, 0},
        {"offline", [](DictationFixture& f) { f.harness.reachability->pathUpdated(PathStatus::unsatisfied); }, kOffline,
            Phase::idle, false, 0},
        {"everything holds: it starts", [](DictationFixture&) {}, "", Phase::authorizing, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.arrange(f);
        // Lets the requests caused by arrange go out and be answered before the baselines are
        // read; otherwise they could be counted as the press's own.
        f.answerRequests();
        const auto refreshes = f.count("/v1/me");
        const auto blocks = f.count("/v1/diagnostics/permission-blocks");
        f.model->dictation().shortcutPressed();
        // The refresh of the no-allowance row stays unanswered here, which is why that row expects
        // an empty flash and an idle phase. What follows its answer is tested further down.
        f.run();
        // Only tells whether there was a refresh, not how many; the test of two presses without
        // allowance pins it to one.
        EXPECT_EQ(f.count("/v1/me") > refreshes, c.refreshed);
        EXPECT_EQ(f.count("/v1/diagnostics/permission-blocks") - blocks, c.blockReports);
        EXPECT_EQ(f.flash(), c.flash);
        EXPECT_EQ(f.phase(), c.phase);
        // The bar belongs to a start that passed the checks. A press stopped by one of them must
        // not show it even briefly, since the fake counts the calls.
        EXPECT_EQ(f.harness.voiceOverlay->shown, c.phase == Phase::authorizing ? 1 : 0);
        if (c.phase == Phase::idle) {
            // A press that was turned down must not have created a task at the service either.
            EXPECT_EQ(f.service->creations().size(), 0U);
        }
    }
}

TEST_F(DictationStartTest, APressDuringASessionEndsItOrIsIgnored)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange;
        // Empty stands for the resting text built below from the key names, not for an empty
        // notice.
        std::string notice;
        Phase after;
    } cases[] = {
        {"recording: the press ends it", [](DictationFixture& f) { f.pressAndRecord(); }, "正在结束录音。",
            Phase::processing},
        {"authorizing: the press cancels it, and the hint goes with the session",
            [](DictationFixture& f) {
                // The microphone request is left unanswered, which holds the session in
                // authorizing until the second press arrives.
                f.model->dictation().shortcutPressed();
                f.run();
            },
            "", Phase::cancelled},
        {"processing: nothing",
            [](DictationFixture& f) {
                f.pressAndRecord();
                f.openStream();
                // The channel's finish is never answered, so the session stays in processing while
                // the next press comes in.
                f.model->voice()->finish();
                f.run();
            },
            "正在处理上一段语音。", Phase::processing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.arrange(f);
        f.model->dictation().shortcutPressed();
        f.run();
        // The key names are read from the model and joined without a separator, as the notice
        // shows them, so the test holds for whichever combination is set.
        std::string keys;
        for (const auto& key : f.model->shortcuts().voiceCombo()->keys())
            keys += key;
        const auto resting = "已启用 " + keys + "，再按一次结束录音。";
        EXPECT_EQ(shortcutNoticeText(f.model->shortcuts().notice().get()), c.notice.empty() ? resting : c.notice);
        EXPECT_EQ(f.phase(), c.after);
        // A session cancelled while authorizing has created no task. In the other rows the first
        // press created one, and the second press must not add another.
        EXPECT_EQ(f.service->creations().size(), f.phase() == Phase::cancelled ? 0U : 1U);
    }
}

TEST_F(DictationStartTest, AnIdlePressTellsTheShortcutAndDemoModeOnlyThat)
{
    // Demo mode keeps the press from starting a session, so the notice still reads as for an idle
    // shortcut, while overlay and flash stay untouched.
    LoginTesting{model->login()}.demoMode() = true;
    model->dictation().shortcutPressed();
    run();
    std::string keys;
    for (const auto& key : model->shortcuts().voiceCombo()->keys())
        keys += key;
    EXPECT_EQ(
        shortcutNoticeText(model->shortcuts().notice().get()), "说话前请等录音条出现，说完再按一次 " + keys + "。");
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(harness.voiceOverlay->shown, 0);
    EXPECT_EQ(flash(), "");
}

TEST_F(DictationStartTest, ARefusedStartHidesTheBarAndStopsTheCue)
{
    model->voice()->attach(nullptr); // the coordinator has no service to start with
    model->dictation().shortcutPressed();
    run();
    EXPECT_EQ(phase(), Phase::idle);
    // Shown once and hidden once: the bar goes up before the coordinator turns the start down, so
    // the failure path has to take it away again. The start cue follows the same pattern in the
    // journal.
    EXPECT_EQ(harness.voiceOverlay->shown, 1);
    EXPECT_EQ(harness.voiceOverlay->hidden, 1);
    const auto& journal = harness.soundPlayer->journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "play 暖键-开始"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "stop 暖键-开始"), journal.end()) << "the start cue silenced";
}

TEST_F(DictationStartTest, WithoutAllowanceTwoPressesRefreshOnceThenStartOrNameTheCycleEnd)
{
    const struct {
        const char* why;
        // The units in the answer to the refresh. Both rows begin with none, so this number alone
        // decides between starting and the flash.
        std::int64_t unitsAfterRefresh;
        Phase phase;
        std::string flash;
    } cases[] = {
        {"restored: it starts without another press", 5, Phase::authorizing, ""},
        // 2025-03-05 00:00 UTC is 08:00 in Shanghai.
        {"still none: the cycle's end in the flash", 0, Phase::idle, "转写额度用完了，3 月 5 日 08:00 刷新。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        // Has to be set before make(), because the model built by the fixture's constructor does
        // not reflect a zone chosen later.
        f.harness.timeZone = "Asia/Shanghai";
        f.model = f.harness.make(); // over the zone set above
        // The fixture's pointer still refers to the first model's audio source. It must be fetched
        // again, or the microphone answers, including those of the destructor, would go to the
        // wrong source.
        f.microphone = std::dynamic_pointer_cast<FakeVoiceAudioSource>(f.model->audioSource());
        // The new model has no account yet. Signing in with 0 units also attaches the fake voice
        // service to it.
        f.signIn(0);
        const auto before = f.count("/v1/me");
        f.model->dictation().shortcutPressed();
        f.run();
        // Pressed again while the first refresh is still waiting; the count below shows that this
        // press joins it instead of sending a second one.
        f.model->dictation().shortcutPressed();
        f.run();
        EXPECT_EQ(f.count("/v1/me") - before, 1);
        // Answers that one refresh. With 5 units the session starts by itself; with 0 the flash
        // names the cycle's end in the zone set above.
        f.answerRequests(c.unitsAfterRefresh);
        EXPECT_EQ(f.phase(), c.phase);
        EXPECT_EQ(f.flash(), c.flash);
        // Checked again after the answer, since a result of 0 units must not set off another
        // refresh.
        EXPECT_EQ(f.count("/v1/me") - before, 1);
    }
}

TEST_F(DictationStartTest, OnlyTheNewestStartsCaptureRuns)
{
    model->dictation().shortcutPressed(); // start
    run();
    model->dictation().shortcutPressed(); // cancels the authorizing session
    run();
    model->dictation().shortcutPressed(); // starts again, all within 0.03 s
    run();
    // No press above moves the clock, so a capture that waits on it can run only now, after the
    // first session has been cancelled.
    harness.clock.advance(1s);
    run();
    // Two starts but one read: the first start's capture has to lapse with its session, or the
    // field would be read twice.
    EXPECT_EQ(harness.fieldAccessibility.valueReads(), 1) << "one capture read the field";
    ASSERT_NE(model->dictation().insertionTarget(), nullptr);
    EXPECT_EQ(model->dictation().insertionTarget()->pid, kEditor);
    EXPECT_EQ(model->dictation().voiceInteraction(), "crossApp");
}

TEST_F(DictationStartTest, WhereTheTextWillGoIsSaidAtTheStart)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange;
        std::string interaction;
        // Empty where a target was captured and for practice; otherwise it tells the user that the
        // text will stay in the app, and why.
        std::string notice; // after the capture
        bool captured;
        int accessibilityBlocks;
    } cases[] = {
        {"another application's field", [](DictationFixture&) {}, "crossApp", "", true, 0},
        {"our own window in front: practice, nothing captured",
            [](DictationFixture& f) {
                // Both are set so that the app counts as active and the front process is its own.
                // kOwnPid is the value the constructor gave the harness as ownPid.
                f.harness.activation->active = true;
                f.harness.activation->frontmost = DictationFixture::kOwnPid;
            },
            "practice", "", false, 0},
        {"automatic insertion off", [](DictationFixture& f) { f.model->setAutomaticInsertion(false); }, "crossApp",
            "自动填回已关闭，说完后文字会留在墨川里，可以复制。", false, 0},
        {"no accessibility: the start says so and the block is reported",
            [](DictationFixture& f) { f.harness.fieldAccessibility.setTrusted(false); }, "crossApp",
            "还没开启“辅助功能”，说完后文字会留在墨川里，可以复制。", false, 1},
        {"a password field in front",
            [](DictationFixture& f) {
                // Only the role of the focused field changes. Accessibility stays trusted, so the
                // notice is about the field and no permission block is reported.
                f.harness.fieldAccessibility.field(ModelHarness::field(DictationFixture::kEditor)).shape.role
                    = FieldRole::password;
            },
            "crossApp", kNoField, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.arrange(f);
        f.answerRequests();
        const auto blocks = f.count("/v1/diagnostics/permission-blocks");
        f.model->dictation().shortcutPressed();
        f.run();
        // Gives the capture time to run before the target and the notice are read.
        f.harness.clock.advance(1s);
        f.answerRequests();
        EXPECT_EQ(f.model->dictation().voiceInteraction(), c.interaction);
        EXPECT_EQ(insertionNoticeText(f.model->dictation().insertionNotice()), c.notice);
        EXPECT_EQ(f.model->dictation().insertionTarget() != nullptr, c.captured);
        // Stays at "no result yet" in every row: a start decides where the text will go but
        // inserts nothing.
        EXPECT_EQ(insertionStatusText(f.model->dictation().insertionStatus()), "尚无结果");
        EXPECT_EQ(f.count("/v1/diagnostics/permission-blocks") - blocks, c.accessibilityBlocks);
    }
}

TEST_F(DictationStartTest, CuesPlayOnceAtThePressOrWhenRecordingBegins)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange;
        std::function<void(DictationFixture&)> start;
        int plays;
    } cases[] = {
        {"a press plays it; recording within 3 s plays nothing more", [](DictationFixture&) {},
            [](DictationFixture& f) { f.pressAndRecord(); }, 1},
        {"a microphone that took 3 s plays it again", [](DictationFixture&) {},
            [](DictationFixture& f) {
                f.model->dictation().shortcutPressed();
                f.run();
                // Exactly 3 s already counts as late, so the cue from the press is followed by a
                // second one when recording begins.
                f.harness.clock.advance(3s);
                f.grantMicrophone();
            },
            2},
        {"the page's start plays it when recording begins", [](DictationFixture&) {},
            [](DictationFixture& f) {
                f.model->dictation().startVoice();
                f.run();
                // The page's start is silent until the microphone is granted, unlike a press,
                // which plays its cue at once.
                EXPECT_EQ(plays(f), 0);
                f.grantMicrophone();
            },
            1},
        {"cues off", [](DictationFixture& f) { f.model->recordingSound = false; },
            [](DictationFixture& f) { f.pressAndRecord(); }, 0},
        {"an unknown style plays nothing", [](DictationFixture& f) { f.model->recordingCue = std::string{"铜锣"}; },
            [](DictationFixture& f) { f.pressAndRecord(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.arrange(f);
        c.start(f);
        // Recording begins in the rows without a cue too, so a missing or disabled sound must not
        // hold it back.
        EXPECT_EQ(f.phase(), Phase::recording);
        EXPECT_EQ(plays(f), c.plays);
    }
}

TEST_F(DictationStartTest, ThePagesStartChecksWithoutFlashOrBar)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange;
        std::string startNotice;
        Phase phase;
    } cases[] = {
        {"signed out", [](DictationFixture& f) { f.model->account().clear(); }, "请先登录。", Phase::idle},
        {"the chosen microphone is gone",
            [](DictationFixture& f) { f.model->selectedMicrophoneUID = std::string{"gone"}; }, kMicrophoneMissing,
            Phase::idle},
        {"offline", [](DictationFixture& f) { f.harness.reachability->pathUpdated(PathStatus::unsatisfied); }, kOffline,
            Phase::idle},
        {"a refused permission is the session's to tell",
            [](DictationFixture& f) { f.microphoneAccess = MicrophoneAccess::denied; }, "", Phase::authorizing},
        {"it starts", [](DictationFixture&) {}, "", Phase::authorizing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.arrange(f);
        f.answerRequests();
        f.model->dictation().startVoice();
        f.run();
        EXPECT_EQ(startNoticeText(f.model->dictation().startNotice()), c.startNotice);
        // A refused microphone gives authorizing here and idle for the shortcut: the page's start
        // does not stop at that check and leaves the refusal to the session.
        EXPECT_EQ(f.phase(), c.phase);
        EXPECT_EQ(f.flash(), "");
        EXPECT_EQ(f.harness.voiceOverlay->shown, 0);
        // The same second that lets a capture run in the shortcut tests, so the zero reads below
        // mean that none was planned.
        f.harness.clock.advance(1s);
        EXPECT_EQ(f.harness.fieldAccessibility.valueReads(), 0) << "the practice box needs no field";
        // Only rows that start are asked for the interaction; a start that was turned down is not
        // expected to set it.
        if (c.phase == Phase::authorizing) {
            EXPECT_EQ(f.model->dictation().voiceInteraction(), "practice");
        }
    }

    // Uses the test's own model rather than a row's, since the text appears as an account notice
    // and not as a start notice.
    LoginTesting{model->login()}.demoMode() = true;
    model->dictation().startVoice();
    EXPECT_EQ(accountNoticeText(model->account().notice()), "开发模拟请在试写区使用固定样例，不采集麦克风。");
    EXPECT_EQ(phase(), Phase::idle);
}

TEST_F(DictationStartTest, ThePagesStartWithoutAllowanceSaysWhenItIsBack)
{
    signIn(0);
    model->dictation().startVoice();
    // The refresh is sent but not answered yet, so the first notice is the one for an empty
    // allowance.
    run();
    EXPECT_EQ(startNoticeText(model->dictation().startNotice()), "转写额度用完了，刷新后可以继续。");
    // Three units come back and only the notice changes. After a shortcut press the same answer
    // would start the session.
    answerRequests(3);
    EXPECT_EQ(startNoticeText(model->dictation().startNotice()), "额度已恢复，可以开始了。");
    EXPECT_EQ(phase(), Phase::idle) << "it does not start by itself";
}

TEST_F(DictationStartTest, OwnWordsGoToTheSessionCleaned)
{
    const struct {
        const char* why;
        // Stored as raw JSON, so a row can hold shapes that a list of words would not have.
        nlohmann::json stored;
        std::vector<std::string> sent;
    } cases[] = {
        {"texts in order, trimmed; objects without a text string skipped",
            nlohmann::json::parse(R"([{"text":" Velmora "},{"id":"x"},{"text":7},{"text":"墨川"}])"),
            {"Velmora", "墨川"}},
        {"more than 200 entries: none",
            [] {
                auto list = nlohmann::json::array();
                // 201 entries, one over the limit: the whole list is dropped, not cut down to its
                // first 200.
                for (int i = 0; i < 201; ++i)
                    list.push_back({{"text", "w" + std::to_string(i)}});
                return list;
            }(),
            {}},
        {"not a list of objects", nlohmann::json::parse(R"(["Velmora"])"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        // The key ends in the id of the account the fixture signs in; under another id the words
        // would not belong to this session.
        f.model->preferences()->set("words.acct-1", c.stored);
        f.model->dictation().shortcutPressed();
        f.run();
        // The microphone is granted before looking, because a session that is still authorizing
        // has created no task to carry the words.
        f.grantMicrophone();
        ASSERT_EQ(f.service->creations().size(), 1U);
        // In the first row four entries leave two: " Velmora " is trimmed, the object without a
        // text and the one with the number 7 are skipped, and the order is kept.
        EXPECT_EQ(f.service->creations().front().vocabulary, c.sent);
    }
}

} // namespace
} // namespace velmora::testing
