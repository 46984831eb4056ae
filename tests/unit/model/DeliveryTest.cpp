/*
 * Follows a dictated text from its arrival to the place it ends up: pasted into the captured
 * field, held until the user comes back, left for copying, or put in the practice box. Around that
 * it checks what the outcome sets off, such as notices, flashes, learning, metrics and the account
 * refresh. The usual path is `pressAndRecord`, a short advance in which the field is captured,
 * `deliverText`, `settle` while the paste runs on the fake clock, and `deliverReceipt` to end the
 * session. Tests move single steps of that path to catch events arriving in another order. Table
 * cases build a `FreshDictation` each, so no state passes from one to the next.
 */
#include <gtest/gtest.h>

#include <functional>

#include "unit/model/DictationFixture.h"

namespace velmora::testing {
namespace {

// The user-facing texts are compared whole. `kAttempted` and `kChanged` serve twice, as the notice
// in our window and as the flash shown over other applications.
constexpr const char* kVerified = "文字已写进你原来的输入框，检查一下再发送。";
constexpr const char* kAttempted
    = "文字已发到你原来的输入框，但无法确认是否写进去了，请看一眼。这里也留了一份，可以复制。";
constexpr const char* kChanged = "你切换了位置，为避免写错地方没有写入。文字留在这里，复制后自己粘贴即可。";
constexpr const char* kUnavailable = "这个输入框不支持自动写入。文字留在这里，复制后自己粘贴即可。";
constexpr const char* kComeBackFlash = "文字整理好了，回到原来的输入框就会自动写进去。";

using DeliveryTest = DictationFixture;

// Lets the paste (or the wait) run its course on the fake clock.
void settle(DictationFixture& f, std::chrono::seconds span = 5s)
{
    // Small steps with a `run` after each let woken work queue its next sleep before time moves
    // on; one big jump could skip past a chain of short waits. A span of 5 s makes 50 steps, and
    // one that is not a multiple of 100 ms is rounded up.
    for (auto passed = 0ms; passed < span; passed += 100ms) {
        f.harness.clock.advance(100ms);
        f.run();
    }
}

// The metrics reports sent, as JSON bodies.
std::vector<nlohmann::json> metrics(const DictationFixture& f)
{
    std::vector<nlohmann::json> out;
    for (const auto& request : f.harness.transport->requests()) {
        const std::string path{request.url.path()};
        // Matches the end of the path, whatever precedes it, and skips a request without a body,
        // which could not be parsed.
        if (path.ends_with("/metrics") && request.body)
            out.push_back(nlohmann::json::parse(*request.body));
    }
    return out;
}

// Each case changes the world between the capture of the field and the arrival of the text, the
// window in which a paste could go wrong. Learning follows only the verified paste, and the wait
// for a return only the move to another application.
TEST_F(DeliveryTest, ThePastesOutcomeDecidesNoticeStatusAndFollowUp)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange; // before the text arrives
        std::string notice;
        std::string status;
        bool learning;
        bool waiting;
    } cases[] = {
        {"verified", [](DictationFixture& f) { f.pasteShows("整理后的话"); }, kVerified, "确认写入", true, false},
        {"sent but never seen", [](DictationFixture&) {}, kAttempted, "写入待确认", false, false},
        {"another field of the same application",
            [](DictationFixture& f) {
                const auto other = FakeFieldAccessibility::element(DictationFixture::kEditor, "/other");
                f.harness.fieldAccessibility.setFocus(
                    DictationFixture::kEditor, FocusedField{ModelHarness::window(DictationFixture::kEditor), other});
            },
            kChanged, "只能复制", false, false},
        {"no key events can be made", [](DictationFixture& f) { f.harness.keys.setAvailable(false); }, kUnavailable,
            "只能复制", false, false},
        {"the user went to another application",
            [](DictationFixture& f) { f.harness.frontWindow.bringToFront(DictationFixture::kOther, "Terminal"); },
            "文字整理好了。回到原来的输入框就会自动写进去；也可以在墨川里复制。", "只能复制", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        f.pressAndRecord();
        f.harness.clock.advance(50ms); // the field is captured
        f.run();
        // Proves that the capture succeeded, so the outcome below comes from `arrange` and not
        // from a missing target.
        ASSERT_NE(f.model->dictation().insertionTarget(), nullptr);
        c.arrange(f);
        f.deliverText();
        // The session is marked as pending as soon as the text arrives, before the paste has had
        // time to run and whatever its outcome will be.
        EXPECT_EQ(f.model->session().current()->insertionStatus, std::optional<std::string>{"写入待确认"});
        // Has to be read before `settle`, whose 5 s would outlast the flash.
        const auto flashed = f.flash(); // shown for 3 s only
        settle(f);
        EXPECT_EQ(insertionNoticeText(f.model->dictation().insertionNotice()), c.notice);
        EXPECT_EQ(insertionStatusText(f.model->dictation().insertionStatus()), c.status);
        EXPECT_EQ(f.model->dictation().learningRunning(), c.learning);
        EXPECT_EQ(f.model->dictation().insertionRunning(), c.waiting);
        // At this early moment only the waiting case has something to flash; the other outcomes
        // are not known yet.
        EXPECT_EQ(flashed, c.waiting ? kComeBackFlash : "");
        EXPECT_EQ(f.model->dictation().insertionTarget(), nullptr) << "taken by the delivery";
    }
}

// A window with no text to read back (a terminal) may have taken nothing: the user is
// told where they work, not only in our window. A readable field that did not show the
// text says so in our window alone.
TEST_F(DeliveryTest, AnUnconfirmablePasteIsFlashedWhereTheUserWorks)
{
    const struct {
        const char* why;
        bool readable;
        std::string flashed;
    } cases[] = {
        {"a terminal", false, kAttempted},
        {"a readable field that never showed it", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        // Set before the recording starts because the capture reads the role; the target then
        // reports that it cannot verify a paste.
        if (!c.readable)
            f.harness.fieldAccessibility.field(ModelHarness::field(DictationFixture::kEditor)).shape.role
                = FieldRole::terminal;
        f.pressAndRecord();
        f.harness.clock.advance(50ms);
        f.run();
        ASSERT_NE(f.model->dictation().insertionTarget(), nullptr);
        EXPECT_EQ(f.model->dictation().insertionTarget()->canVerify(), c.readable);
        f.deliverText();
        settle(f, 2s); // the paste's 1.5 s at most, and the flash still shown
        EXPECT_EQ(insertionStatusText(f.model->dictation().insertionStatus()), "写入待确认");
        EXPECT_EQ(f.flash(), c.flashed);
    }
}

// A quick answer can come while the field is still being read: the capture waits for the
// shortcut's keys to be let go, and for a focus that a window without accessibility never
// reports. The text waits for the capture instead of being left for copying.
TEST_F(DeliveryTest, ATextArrivingWhileTheFieldIsStillReadWaitsForTheCapture)
{
    // `during` sets up what holds the capture back and `after` what happens once the text is
    // there. Held keys are let go and the paste is confirmed; a focus that is never reported is
    // not waited for without end, and the paste goes out unconfirmed.
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> during; // the capture under way
        std::function<void(DictationFixture&)> after; // the text has arrived
        std::string status;
        std::string flashed;
    } cases[] = {
        {"the shortcut's keys still held", [](DictationFixture& f) { f.harness.keys.holdKey(true); },
            [](DictationFixture& f) {
                f.pasteShows("整理后的话");
                f.harness.keys.holdKey(false);
            },
            "确认写入", ""},
        {"a window that tells the accessibility service nothing",
            [](DictationFixture& f) { f.harness.fieldAccessibility.setFocus(DictationFixture::kEditor, std::nullopt); },
            [](DictationFixture&) {}, "写入待确认", kAttempted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.during(f);
        f.pressAndRecord();
        f.harness.clock.advance(50ms); // the capture starts and waits
        f.run();
        // The precondition of the test: the text below arrives while there is still no target.
        ASSERT_EQ(f.model->dictation().insertionTarget(), nullptr);
        f.deliverText();
        EXPECT_EQ(f.model->session().current()->insertionStatus, std::optional<std::string>{"写入待确认"});
        c.after(f);
        settle(f, 2s);
        EXPECT_EQ(f.harness.keys.posted().size(), 1U) << "pasted once, after the capture";
        EXPECT_EQ(insertionStatusText(f.model->dictation().insertionStatus()), c.status);
        // The session's own status stays pending even in the case where the dictation's status has
        // become confirmed; the two are separate values.
        EXPECT_EQ(f.model->session().current()->insertionStatus, std::optional<std::string>{"写入待确认"});
        EXPECT_EQ(f.flash(), c.flashed);
    }
}

// A start in our own window after a shortcut start whose capture still reads another
// application's field: the practice text never waits for that capture, nor goes there.
TEST_F(DeliveryTest, AnEarlierStartsCaptureNeverTakesALaterText)
{
    harness.keys.holdKey(true); // the first capture waits
    model->dictation().shortcutPressed();
    run();
    harness.clock.advance(50ms);
    run();
    // The microphone has not been granted yet, so this second press cancels the start instead of
    // finishing a recording.
    model->dictation().shortcutPressed(); // cancels the authorizing session
    run();
    // Both values must be in place before the next press, since the start decides whether the
    // dictation belongs to our own window.
    harness.activation->active = true;
    harness.activation->frontmost = kOwnPid;
    pressAndRecord(); // in our window: the practice box
    deliverText("练习的话");
    // Releases the first capture only now, with the later text already delivered. If it still had
    // a hold on the dictation, it would take that text and post a paste, which the empty `posted`
    // list rules out.
    harness.keys.holdKey(false);
    settle(*this, 2s);
    EXPECT_TRUE(harness.keys.posted().empty());
    ASSERT_TRUE(model->dictation().ownPageInsert().get());
    EXPECT_EQ(model->dictation().ownPageInsert()->value().text, "练习的话");
    EXPECT_EQ(insertionStatusText(model->dictation().insertionStatus()), "已写入试写区");
}

TEST_F(DeliveryTest, TheWaitForTheUsersReturn)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> during;
        std::string notice;
        std::string status;
        std::string flash;
    } cases[] = {
        {"back within 120 s: pasted",
            [](DictationFixture& f) {
                settle(f, 60s);
                f.harness.frontWindow.bringToFront(DictationFixture::kEditor);
                settle(f, 5s);
            },
            kVerified, "确认写入", ""},
        {"never back: the text stays to be copied", [](DictationFixture& f) { settle(f, 121s); }, kChanged, "只能复制",
            kChanged},
        {"a new recording ends the wait silently",
            [](DictationFixture& f) {
                settle(f, 10s);
                // Clears the panel so that a flash read at the end can only have come from the new
                // recording or the abandoned wait.
                f.harness.flashPanel->hide();
                // With automatic insertion off the new recording has no paste of its own, so going
                // back to the editor would reveal a wait that had survived. The notice and the
                // empty result expected below belong to the new recording.
                f.model->setAutomaticInsertion(false);
                f.model->dictation().shortcutPressed();
                f.run();
                f.harness.frontWindow.bringToFront(DictationFixture::kEditor);
                settle(f, 5s);
            },
            "自动填回已关闭，说完后文字会留在墨川里，可以复制。", "尚无结果", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        // Arranged for every case, so a paste made when none is due would show up as confirmed.
        f.pasteShows("整理后的话");
        f.pressAndRecord();
        f.harness.clock.advance(50ms);
        f.run();
        f.harness.frontWindow.bringToFront(DictationFixture::kOther, "Terminal");
        f.deliverReceipt(f.deliverText()); // the session is over; its text waits
        settle(f, 1s);
        ASSERT_TRUE(f.model->dictation().insertionRunning()) << "waiting for the return";
        c.during(f);
        EXPECT_EQ(insertionNoticeText(f.model->dictation().insertionNotice()), c.notice);
        EXPECT_EQ(insertionStatusText(f.model->dictation().insertionStatus()), c.status);
        EXPECT_EQ(f.flash(), c.flash);
    }
}

// The paste hands over to the wait for the user's return; the metrics wait for that too,
// so the report carries the settled value and the onboarding step is reached.
TEST_F(DeliveryTest, MetricsFollowThePasteIntoTheWait)
{
    pasteShows("整理后的话");
    pressAndRecord();
    harness.clock.advance(50ms);
    run();
    harness.frontWindow.bringToFront(kOther, "Terminal");
    auto& channel = deliverText();
    deliverReceipt(channel);
    // Long enough for any paste to have ended and well inside the 120 s wait. The receipt is
    // already there, so the unsettled insertion is the one thing holding the report back.
    settle(*this, 30s);
    answerRequests();
    EXPECT_TRUE(metrics(*this).empty()) << "nothing reported while the text waits";
    harness.frontWindow.bringToFront(kEditor);
    settle(*this, 5s);
    answerRequests();
    const auto sent = metrics(*this);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent.front()["insertion"], "confirmed");
    EXPECT_EQ(sent.front()["interaction"], "crossApp");
    EXPECT_TRUE(model->onboarding->crossAppConfirmed);
}

// Maps the insertion's end to the reported value: a confirmed paste to "confirmed", an unconfirmed
// one to "pending", a practice recording to "copy". The onboarding steps follow the same split:
// practice completes its own step, and only the confirmed paste reaches the cross-application one.
TEST_F(DeliveryTest, MetricsConditionMappingAndOnboarding)
{
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> record; // up to the result
        std::string outcome;
        std::optional<std::int64_t> attempt;
        std::optional<std::string> insertion; // none: no report
        bool practiceCompleted;
        bool crossAppConfirmed;
    } cases[] = {
        {"a confirmed paste into another application",
            [](DictationFixture& f) {
                f.pasteShows("整理后的话");
                f.pressAndRecord();
            },
            "delivered", 1, "confirmed", false, true},
        {"a paste that could not be confirmed", [](DictationFixture& f) { f.pressAndRecord(); }, "delivered", 1,
            "pending", false, false},
        {"a practice recording, whatever its insertion",
            [](DictationFixture& f) {
                f.model->dictation().startVoice();
                f.run();
                f.grantMicrophone();
            },
            "delivered", 1, "copy", true, false},
        {"a receipt that is not delivered: no report", [](DictationFixture& f) { f.pressAndRecord(); }, "failed", 1,
            std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.record(f);
        f.harness.clock.advance(50ms);
        f.run();
        auto& channel = f.deliverText();
        // The insertion is settled before the receipt comes, the reverse of the previous test, so
        // the report can go out as soon as the receipt is in.
        settle(f);
        // Counted here because the model has asked for the account before; only a request after
        // the receipt counts as the refresh of this session.
        const auto refreshes = f.count("/v1/me");
        f.deliverReceipt(channel, c.outcome, c.attempt);
        settle(f);
        f.answerRequests();
        const auto sent = metrics(f);
        // An outcome other than "delivered" sends no report at all, although the paste itself ran
        // as usual.
        ASSERT_EQ(sent.size(), c.insertion ? 1U : 0U);
        if (c.insertion) {
            EXPECT_EQ(sent.front()["insertion"], *c.insertion);
            EXPECT_EQ(sent.front()["attempt"], 1);
        }
        EXPECT_GT(f.count("/v1/me"), refreshes) << "the account is refreshed after every session";
        EXPECT_EQ(f.model->onboarding->practiceCompleted, c.practiceCompleted);
        EXPECT_EQ(f.model->onboarding->crossAppConfirmed, c.crossAppConfirmed);
    }
}

TEST_F(DeliveryTest, SigningOutDuringThePasteChangesAndReportsNothing)
{
    // Makes the paste one that would be confirmed, so without the sign-out there would be a new
    // notice, a report, a refresh and learning to see.
    pasteShows("整理后的话");
    pressAndRecord();
    harness.clock.advance(50ms);
    run();
    auto& channel = deliverText();
    deliverReceipt(channel);
    // Taken before the sign-out, so a refresh set off by the sign-out itself would be noticed too.
    const auto refreshes = count("/v1/me");
    model->account().clear();
    // Read after the sign-out, which may change the notice itself; the test is about what the
    // paste still under way does later.
    const auto notice = insertionNoticeText(model->dictation().insertionNotice());
    settle(*this);
    answerRequests();
    EXPECT_EQ(insertionNoticeText(model->dictation().insertionNotice()), notice);
    EXPECT_TRUE(metrics(*this).empty());
    EXPECT_EQ(count("/v1/me"), refreshes);
    EXPECT_FALSE(model->dictation().learningRunning());
}

TEST_F(DeliveryTest, ATextFromOurOwnWindowGoesToThePracticeBox)
{
    harness.activation->active = true;
    harness.activation->frontmost = kOwnPid;
    pressAndRecord();
    harness.clock.advance(50ms);
    run();
    deliverText("练习的话");
    // No `settle` is needed: the practice box gets the text in the same run that delivers it,
    // without key events or a wait.
    ASSERT_TRUE(model->dictation().ownPageInsert().get());
    EXPECT_EQ(model->dictation().ownPageInsert()->value().text, "练习的话");
    EXPECT_EQ(insertionStatusText(model->dictation().insertionStatus()), "已写入试写区");
    // The mark is used up by the delivery, so it cannot steer a later dictation.
    EXPECT_FALSE(model->dictation().startedInOwnWindow());

    FreshDictation page; // the page's own start never fills the box
    page.harness.activation->active = true;
    page.harness.activation->frontmost = kOwnPid;
    page.model->dictation().startVoice();
    page.run();
    page.grantMicrophone();
    page.deliverText("练习的话");
    EXPECT_FALSE(page.model->dictation().ownPageInsert().get());
}

// Walks through the phases one answer at a time (finish, result, confirmation, receipt) to show
// that none of them resets the hint early. Only the completed session brings back the standing
// hint about the shortcut.
TEST_F(DeliveryTest, TheShortcutHintOfAPressLastsUntilTheDictationEnds)
{
    pressAndRecord();
    auto& channel = openStream();
    model->dictation().shortcutPressed();
    run();
    EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), "正在结束录音。");
    channel.finishes.answer();
    run();
    EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), "正在结束录音。");
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "整理后的话", .deliveryId = kDeliveryId});
    run();
    channel.confirmations.answer();
    run();
    EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), "正在结束录音。"); // still confirming
    deliverReceipt(channel);
    ASSERT_EQ(phase(), Phase::completed);
    // Builds the expected text from the registered combination, joined without separators, so the
    // test does not depend on which keys are the default.
    std::string keys;
    for (const auto& key : model->shortcuts().voiceCombo()->keys())
        keys += key;
    EXPECT_EQ(shortcutNoticeText(model->shortcuts().notice().get()), "已启用 " + keys + "，再按一次结束录音。");
}

// Escape is withheld from the other application exactly when it cancels. Once the text has arrived
// the key must pass through, as the user may need it where they work.
TEST_F(DeliveryTest, EscapeCancelsOnlyWhileTheRecordingIsUnderWay)
{
    const InterceptedKey escape{.keyCode = 53};
    const struct {
        const char* why;
        std::function<void(DictationFixture&)> arrange;
        Phase after;
    } cases[] = {
        {"authorizing",
            [](DictationFixture& f) {
                f.model->dictation().shortcutPressed();
                f.run();
            },
            Phase::cancelled},
        {"recording", [](DictationFixture& f) { f.pressAndRecord(); }, Phase::cancelled},
        {"processing",
            [](DictationFixture& f) {
                f.pressAndRecord();
                f.openStream();
                f.model->voice()->finish();
                f.run();
            },
            Phase::cancelled},
        {"confirming: the text is there, Escape is not taken",
            [](DictationFixture& f) {
                f.pressAndRecord();
                f.deliverText();
            },
            Phase::confirming},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        c.arrange(f);
        // `typeElsewhere` reports whether the key went on to the other application, so a false
        // result means that the model kept it.
        const bool taken = !f.harness.keyInterception->typeElsewhere(escape);
        f.run();
        EXPECT_EQ(taken, c.after == Phase::cancelled);
        EXPECT_EQ(f.phase(), c.after);
    }
}

TEST_F(DeliveryTest, CancelledAndFailedRecordingsFlashOnlyForOtherApplications)
{
    const struct {
        const char* why;
        bool practice;
        bool fail;
        std::string flash;
    } cases[] = {
        {"cancelled for another application", false, false, "已取消"},
        {"cancelled in practice", true, false, ""},
        {"failed for another application", false, true,
            "你的账号还有另一段语音在处理（可能在另一台电脑上），请等它结束。"},
        {"failed in practice", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshDictation f;
        if (c.practice) {
            f.model->dictation().startVoice();
            f.run();
            f.grantMicrophone();
        } else {
            f.pressAndRecord();
        }
        // The failure is raised while the session is being created, after the recording has begun;
        // cancelling takes the other path and needs no answer from the service.
        if (c.fail)
            f.service->creates.fail(std::make_exception_ptr(ConsumerServiceError::server("VOICE_BUSY")));
        else
            f.model->voice()->cancel(VoiceCoordinator::Force::no);
        f.run();
        EXPECT_EQ(f.flash(), c.flash);
        if (!c.fail && !c.practice) {
            // The cancel flash lasts 1200 ms: still there at 1199, gone one millisecond later.
            f.harness.clock.advance(1199ms);
            EXPECT_EQ(f.flash(), "已取消");
            f.harness.clock.advance(1ms);
            EXPECT_EQ(f.flash(), "");
        }
    }
}

// Every dictation refreshes the account when it ends. Dictations ending in quick succession
// share the refreshes: one in flight, at most one waiting behind it.
TEST_F(DeliveryTest, RecordingsEndingInQuickSuccessionShareTheAccountRefresh)
{
    const auto before = count("/v1/me");
    const auto dictateNothing = [this] {
        pressAndRecord();
        deliverReceipt(deliverText(), "refunded"); // ended without a report: a refresh follows
    };
    // No request is answered during the loop, so the first refresh stays in flight while the other
    // four endings collapse into one queued behind it. Five dictations thus cost two refreshes,
    // not five.
    for (int i = 0; i < 5; ++i)
        dictateNothing();
    EXPECT_EQ(count("/v1/me"), before + 1) << "the first refresh waits for its answer";
    answerRequests();
    EXPECT_EQ(count("/v1/me"), before + 2) << "the queued one followed, once";

    // Shows that the sharing leaves nothing stuck: with both earlier refreshes answered, one more
    // dictation brings exactly one more request.
    dictateNothing();
    answerRequests();
    EXPECT_EQ(count("/v1/me"), before + 3) << "a later recording refreshes again";
}

TEST_F(DeliveryTest, LearningIsSkippedWhenTheOwnWordListIsFull)
{
    auto list = nlohmann::json::array();
    // 200 entries fill the list. It is stored before the recording, under the key of the signed-in
    // account.
    for (int i = 0; i < 200; ++i)
        list.push_back({{"id", std::to_string(i)}, {"text", "w" + std::to_string(i)}, {"kind", "其他"}});
    model->preferences()->set("words.acct-1", list);
    pasteShows("整理后的话");
    pressAndRecord();
    harness.clock.advance(50ms);
    run();
    deliverText();
    settle(*this);
    // A confirmed paste is what starts learning in the first test, so the full list is the reason
    // that it does not run here.
    EXPECT_EQ(insertionStatusText(model->dictation().insertionStatus()), "确认写入");
    EXPECT_FALSE(model->dictation().learningRunning());
}

} // namespace
} // namespace velmora::testing
