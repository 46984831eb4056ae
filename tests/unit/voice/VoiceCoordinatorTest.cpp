/*
 * Drives voice sessions step by step against the fixture's controllable microphone, service, clock
 * and UI loop, and checks the phase, the notice, the recorded events and the calls made on the
 * channel. A session goes from authorizing through connecting, recording, processing and
 * confirming to completed; the tests push audio, answer pending requests and deliver service
 * updates to move it along. Work that was posted runs when runUntilIdle() is called, so checks
 * placed before that call cover what happens synchronously. Time passes only through
 * clock.advance(), which makes the durations exact.
 */
#include "voice/VoiceCoordinator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "identity/ApplicationIdentity.h"
#include "support/Digest.h"
#include "unit/voice/VoiceCoordinatorFixture.h"

namespace velmora::testing {
namespace {

using VoiceCoordinatorTest = VoiceCoordinatorFixture;

TEST_F(VoiceCoordinatorTest, RecordsAtOnceAndForwardsTheAudioBufferedBeforeTheServiceIsReady)
{
    voice->start(VoiceMode::original, {" 墨川 ", "墨川", "Velmora"}, "en");
    EXPECT_EQ(phase(), Phase::authorizing);
    EXPECT_EQ(notice(), "正在准备麦克风…");
    ui.runUntilIdle();
    // The permission question reached the microphone during the loop run before this, so there is
    // now one to answer.
    microphone->authorizations.answer(true);
    ui.runUntilIdle();

    // The microphone runs before the voice task exists.
    EXPECT_EQ(phase(), Phase::recording);
    EXPECT_EQ(notice(), "已开始录音，语音服务连接中…");
    EXPECT_EQ(microphone->starts(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"granted", "began"}));
    // The task is requested as soon as recording runs. Its vocabulary is trimmed first and then
    // freed of duplicates: " 墨川 " and "墨川" become one entry, and the order of the rest stays.
    ASSERT_EQ(service->creations().size(), 1u);
    const auto& creation = service->creations()[0];
    EXPECT_EQ(creation.mode, VoiceMode::original);
    EXPECT_EQ(creation.vocabulary, (std::vector<std::string>{"墨川", "Velmora"}));
    EXPECT_EQ(creation.language, "en");
    EXPECT_TRUE(isUuid(creation.taskId));
    // Digits and hyphens look the same in either case, so only the letters a to f can reveal a
    // lower-case id.
    for (const char c : creation.taskId)
        EXPECT_FALSE(c >= 'a' && c <= 'f') << "the canonical upper-case form";

    // Chunks 1 and 2 arrive before the stream is open, chunk 3 after that but before Ready, so
    // both waiting periods put audio into the buffer.
    ASSERT_TRUE(microphone->push(chunk(1)));
    ASSERT_TRUE(microphone->push(chunk(2)));
    auto& channel = openStream();
    ASSERT_TRUE(microphone->push(chunk(3)));
    ui.runUntilIdle();
    EXPECT_TRUE(channel.audio().empty()) << "nothing goes out before the service is ready";
    EXPECT_EQ(phase(), Phase::recording);

    channel.deliver(VoiceUpdate::Ready{});
    ui.runUntilIdle();
    EXPECT_EQ(notice(), "正在录音，再按一次结束。");
    // One chunk at a time: the next is taken only once the last was sent.
    EXPECT_EQ(channel.audio().size(), 1u);
    // Each answer completes one send and the loop run after it lets the next chunk out. Two
    // answers leave chunk 3 under way, so chunk 4 has to wait for the third answer.
    channel.audioSends.answer();
    ui.runUntilIdle();
    channel.audioSends.answer();
    ui.runUntilIdle();
    ASSERT_TRUE(microphone->push(chunk(4)));
    ui.runUntilIdle();
    channel.audioSends.answer();
    ui.runUntilIdle();
    EXPECT_EQ(channel.audio(), (std::vector<AudioChunk>{chunk(1), chunk(2), chunk(3), chunk(4)}));
}

TEST_F(VoiceCoordinatorTest, FinishBeforeReadySendsTheFinishFrameAfterTheBufferedAudio)
{
    startRecording();
    microphone->push(chunk(1));
    microphone->push(chunk(2));
    auto& channel = openStream();

    // Phase, notice, microphone and the "ended" event change inside finish() itself, before the
    // loop runs. Only the frame to the service has to wait.
    voice->finish();
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_EQ(notice(), "正在整理文字，结果会留在这里。");
    EXPECT_FALSE(microphone->capturing());
    EXPECT_EQ(events.back(), "ended");
    ui.runUntilIdle();
    EXPECT_EQ(channel.count("finish"), 0u) << "no finish before the service is ready";

    // Ready starts the sending of the buffer, but the user has already stopped, so the notice must
    // not go back to the one for recording.
    channel.deliver(VoiceUpdate::Ready{});
    ui.runUntilIdle();
    EXPECT_EQ(notice(), "正在整理文字，结果会留在这里。");
    EXPECT_EQ(channel.count("finish"), 0u);
    channel.audioSends.answer();
    ui.runUntilIdle();
    EXPECT_EQ(channel.count("finish"), 0u) << "the second buffered chunk is still due";
    channel.audioSends.answer();
    ui.runUntilIdle();
    // The second "receive" asks for the update after Ready. The finish frame comes last because
    // audio sent after it would lie beyond the declared end.
    EXPECT_EQ(channel.calls(), (std::vector<std::string>{"connect", "receive", "receive", "audio", "audio", "finish"}));
    EXPECT_EQ(channel.audio(), (std::vector<AudioChunk>{chunk(1), chunk(2)}));
}

TEST_F(VoiceCoordinatorTest, ResultConfirmationAndReceiptCompleteTheSession)
{
    auto& channel = startLive();
    // Whole seconds are counted by cutting off the rest: 2900 ms give 2, and finishing must not
    // round that up to 3.
    clock.advance(2900ms);
    EXPECT_EQ(voice->elapsedSeconds().get(), 2);
    voice->finish();
    EXPECT_EQ(voice->elapsedSeconds().get(), 2) << "2.9 s count as 2 whole seconds";
    ui.runUntilIdle();
    channel.finishes.answer();
    ui.runUntilIdle();
    // The time from stop to result is cut off in the same way: 1,999,600 µs are 1999.6 ms and
    // count as 1999.
    clock.advance(std::chrono::microseconds{1'999'600});

    // This partial sentence is on show when the result arrives; the original text of the result
    // must take its place.
    channel.deliver(VoiceUpdate::Transcript{.sentenceId = 1, .text = "部分", .final = false});
    ui.runUntilIdle();
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "整理后的话", .deliveryId = kDeliveryId});
    ui.runUntilIdle();

    EXPECT_EQ(phase(), Phase::confirming);
    EXPECT_EQ(notice(), "文字已经可以复制，正在记录用量…");
    EXPECT_EQ(voice->original().get(), "原话");
    EXPECT_EQ(voice->stopToResultMilliseconds(), 1999);
    ASSERT_EQ(results.size(), 1u);
    // The record takes the task's id and the time at which the result arrived. The clock has not
    // moved since the delivery, so reading it here gives the same value.
    const auto expected = TextRecord{
        .id = taskId(),
        .createdAt = clock.nowMilliseconds(),
        .original = "原话",
        .result = "整理后的话",
        .kind = TextRecordKind::voice,
        .seconds = 2,
    };
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(voice->result().get(), expected);
    EXPECT_EQ(channel.calls().back(), std::string{"ack "} + kDeliveryId) << "confirmed after onResult";
    // The event holds the phase that the callback saw: the session was already confirming when the
    // result was handed over.
    EXPECT_EQ(events.back(), "result in confirming");

    // A repeated result is ignored and not confirmed again.
    channel.confirmations.answer();
    ui.runUntilIdle();
    // The delivery id is the same but the texts differ, so a second acceptance would show in the
    // stored result as well as in the counts.
    channel.deliver(VoiceUpdate::Result{.original = "别的", .text = "别的", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(channel.count(std::string{"ack "} + kDeliveryId), 1u);
    EXPECT_EQ(voice->result().get()->result, "整理后的话");

    // The receipt is what ends the session: it closes the channel once and reports completion
    // once, after the phase has changed.
    channel.deliver(receiptFor(taskId(), 7));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::completed);
    EXPECT_EQ(notice(), "完成了，本次用了 7 字额度。");
    EXPECT_EQ(voice->receipt().get(), receiptFor(taskId(), 7));
    EXPECT_EQ(channel.count("close"), 1u);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(events.back(), "completion in completed");
    EXPECT_TRUE(service->cancelled().empty()) << "a completed task is not cancelled";
    EXPECT_TRUE(failureLines().empty());

    // Over: a new session may start.
    voice->start(VoiceMode::smart, {}, "zh");
    // No loop run comes between start() and these checks: the values of the last session are
    // cleared before start() returns.
    EXPECT_EQ(phase(), Phase::authorizing);
    EXPECT_EQ(voice->result().get(), std::nullopt);
    EXPECT_EQ(voice->receipt().get(), std::nullopt);
    EXPECT_EQ(voice->stopToResultMilliseconds(), std::nullopt);
}

TEST_F(VoiceCoordinatorTest, CompletionNoticeSaysWhetherTheTextWasTidied)
{
    const struct {
        const char* why;
        bool polished;
        std::int64_t charged;
        const char* notice;
    } cases[] = {
        {"tidied text reports the charge", true, 5, "完成了，本次用了 5 字额度。"},
        {"a charge of nothing is still reported", true, 0, "完成了，本次用了 0 字额度。"},
        {"untidied text is not charged, whatever the receipt says", false, 5,
            "这次没能整理，先给你识别出的原话；这次不扣额度。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each round runs a whole new session on the same coordinator, which is possible because
        // the round before it ended in completed.
        auto& channel = showResult(c.polished);
        channel.deliver(receiptFor(taskId(), c.charged));
        ui.runUntilIdle();
        EXPECT_EQ(phase(), Phase::completed);
        EXPECT_EQ(notice(), c.notice);
    }
}

TEST_F(VoiceCoordinatorTest, AStartRefusedWhileConfirmingStillClearsTheUntidiedMark)
{
    auto& channel = showResult(false);
    voice->start(VoiceMode::smart, {}, "zh"); // refused: the session is busy
    EXPECT_EQ(phase(), Phase::confirming);
    channel.deliver(receiptFor(taskId(), 5));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::completed);
    // An untidied result with a charge of 5 gives the no-charge notice in the table above. Here
    // the refused start in between makes the same receipt report the charge.
    EXPECT_EQ(notice(), "完成了，本次用了 5 字额度。");
}

// The service repeats the running text with every audio frame: only a text that differs
// from the one shown is news for the watchers (each of which rebuilds what it shows).
TEST_F(VoiceCoordinatorTest, AssemblesTheTranscriptBySentence)
{
    using T = VoiceUpdate::Transcript;
    using R = VoiceUpdate::Recognized;
    struct Case {
        VoiceUpdate::Value update;
        std::string original;
        bool announced;
    };
    // The updates build on each other within one session, so their order matters. Sentences are
    // joined by id, not by arrival: sentence 2 comes first, and sentence 1 is then placed before
    // it. A later text for the same id replaces the earlier one.
    const std::vector<Case> cases{
        {T{.sentenceId = 2, .text = "第二句。", .final = false}, "第二句。", true},
        {T{.sentenceId = 2, .text = "第二句。", .final = false}, "第二句。", false},
        {T{.sentenceId = 1, .text = "第一句，", .final = true}, "第一句，第二句。", true},
        {T{.sentenceId = 2, .text = "改过的。", .final = true}, "第一句，改过的。", true},
        {T{.sentenceId = 2, .text = "改过的。", .final = true}, "第一句，改过的。", false},
        // The whole text replaces the view but not the sentences it was built from.
        {R{.text = "整段识别"}, "整段识别", true},
        {R{.text = "整段识别"}, "整段识别", false},
        {T{.sentenceId = 3, .text = "再来", .final = false}, "第一句，改过的。再来", true},
    };
    auto& channel = startLive();
    // Work left over from starting is finished before the watcher subscribes, so it cannot be
    // counted as an announcement.
    ui.runUntilIdle();
    int announcements = 0;
    const auto watch = voice->changed().subscribe([&] { ++announcements; });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        announcements = 0;
        channel.deliver(c.update);
        ui.runUntilIdle();
        EXPECT_EQ(voice->original().get(), c.original) << "update " << i;
        // Only whether an update was announced is compared, not how often, since one update may
        // change several values.
        EXPECT_EQ(announcements > 0, c.announced) << "update " << i;
    }
    EXPECT_EQ(phase(), Phase::recording);
}

TEST_F(VoiceCoordinatorTest, StartIsRefusedWhileBusyOrSignedOut)
{
    auto& channel = showResult();
    channel.deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    ASSERT_EQ(phase(), Phase::completed);

    // Detaching the service stands for signing out: the completed session falls back to idle and
    // the notice asks for a login.
    voice->attach(nullptr);
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(notice(), "请先登录。");
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(notice(), "请先登录。");
    // The one call belongs to the first session. The refused start did not even ask for the
    // microphone.
    EXPECT_EQ(microphone->authorizations.calls(), 1u);

    voice->attach(service);
    EXPECT_EQ(notice(), "准备好后，说一句自己的想法。");
    startRecording();
    ASSERT_EQ(phase(), Phase::recording);

    // Busy: ignored altogether.
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::recording);
    // Both counts come from the two sessions that really ran; the start made while busy adds to
    // neither.
    EXPECT_EQ(microphone->authorizations.calls(), 2u);
    EXPECT_EQ(microphone->starts(), 2);
}

TEST_F(VoiceCoordinatorTest, RefusedPermissionFailsWithoutAnyServiceCall)
{
    // A noted press is set up here so that the test can show that a failed session clears it as
    // well and leaves no stale time to the next one.
    voice->shortcutPressedAt = clock.now();
    voice->start(VoiceMode::smart, {"词"}, "zh");
    ui.runUntilIdle();
    microphone->authorizations.answer(false);
    ui.runUntilIdle();

    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(notice(), VoiceCoordinator::microphoneBlockedNotice());
    EXPECT_NE(notice().find(ApplicationIdentity::appName()), std::string::npos);
    // "blocked" stands alone: without permission there is no "granted" or "began", and so no
    // "ended" to match.
    EXPECT_EQ(events, (std::vector<std::string>{"blocked"}));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(voice->shortcutPressedAt, std::nullopt);
    EXPECT_TRUE(service->creations().empty());
    EXPECT_EQ(microphone->starts(), 0);
    EXPECT_TRUE(failureLines().empty());

    // Not busy: the next start is accepted.
    voice->start(VoiceMode::smart, {}, "zh");
    EXPECT_EQ(phase(), Phase::authorizing);
}

TEST_F(VoiceCoordinatorTest, FinishWhileAuthorizingCancelsAndWhileConnectingDoesNothing)
{
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    // There is no recording to finish yet, so finish() acts as a cancel. The phase changes at
    // once, while the question is checked after the loop has run.
    voice->finish();
    EXPECT_EQ(phase(), Phase::cancelled);
    EXPECT_EQ(notice(), "已取消，这一段不会写入任何地方。");
    ui.runUntilIdle();
    EXPECT_EQ(microphone->authorizations.pending(), 0u) << "the permission question was withdrawn";
    EXPECT_EQ(microphone->starts(), 0);

    // `connecting` lasts only while the microphone starts: finish it from a phase observer.
    auto subscription = voice->phase().subscribe([this](Phase now) {
        if (now == Phase::connecting)
            voice->finish();
    });
    startRecording();
    subscription.reset();
    // The finish() made during connecting had no effect: recording went on. The single creation
    // belongs to this session, as the cancelled one never got that far.
    EXPECT_EQ(phase(), Phase::recording);
    EXPECT_EQ(service->creations().size(), 1u);
}

TEST_F(VoiceCoordinatorTest, WarnsBeforeTheFiveMinuteLimitAndFinishesAtIt)
{
    auto& channel = startLive();
    const auto ready = notice();
    // The warning counts down from 300 seconds: at 270 it reads 30 seconds left, at 299 it reads
    // 1. One second below the threshold the notice must still be the normal one.
    clock.advance(269s);
    EXPECT_EQ(voice->elapsedSeconds().get(), 269);
    EXPECT_EQ(notice(), ready) << "no warning below 270 seconds";
    clock.advance(1s);
    EXPECT_EQ(notice(), "本段最长 5 分钟，还有 30 秒，将自动结束。");
    clock.advance(29s);
    EXPECT_EQ(voice->elapsedSeconds().get(), 299);
    EXPECT_EQ(notice(), "本段最长 5 分钟，还有 1 秒，将自动结束。");
    EXPECT_EQ(phase(), Phase::recording);
    // At 300 seconds the coordinator ends the recording on its own, with the same effects as a
    // finish() by the user: microphone off, finish frame sent, timer gone.
    clock.advance(1s);
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_EQ(notice(), "正在整理文字，结果会留在这里。");
    EXPECT_EQ(voice->elapsedSeconds().get(), 300);
    EXPECT_FALSE(microphone->capturing());
    EXPECT_EQ(channel.count("finish"), 1u);
    EXPECT_EQ(clock.pendingSleeps(), 0u) << "the timer stopped";
    EXPECT_TRUE(log.sink().contains("Finish requested for task " + taskId() + ", elapsed seconds 300"));
}

TEST_F(VoiceCoordinatorTest, LogsTheTimeFromTheShortcutPressOnlyWhenOneWasNoted)
{
    // No press has been noted yet, so showing the overlay has nothing to measure from and logs
    // nothing.
    voice->shownOverlay();
    EXPECT_TRUE(log.sink().messages().empty());

    voice->shortcutPressedAt = clock.now();
    clock.advance(40ms);
    voice->shownOverlay();
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    // Both times count from the press: the overlay shows after 40 ms, and recording starts after
    // 40 + 80 = 120 ms. The press is then used up, so it is not measured twice.
    clock.advance(80ms);
    microphone->authorizations.answer(true);
    ui.runUntilIdle();
    EXPECT_EQ(log.sink().messages(),
        (std::vector<std::string>{
            "Shortcut to recording bar shown: 40 ms", "Shortcut to microphone recording: 120 ms"}));
    EXPECT_EQ(voice->shortcutPressedAt, std::nullopt);
    EXPECT_EQ(log.sink().records()[0].category, LogCategory::voice);
}

TEST_F(VoiceCoordinatorTest, AnnouncesEveryAssignmentBeforeItAndTellsSubscribersAfter)
{
    // Holds the phase that could be read during the latest object-wide announcement, which shows
    // whether the announcement came before or after the assignment.
    std::string announcedWhile = "nothing";
    const auto announcement = voice->changed().connect([&] { announcedWhile = caseName(phase()); });
    std::vector<std::string> told;
    // Subscribing calls the function at once with the current value, which gives the first entry,
    // "idle", before anything was announced.
    auto subscription = voice->phase().subscribe(
        [&](Phase now) { told.push_back(std::string{caseName(now)} + " after announcing in " + announcedWhile); });
    auto& channel = showResult();
    channel.deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    // The functions refer to local variables while the coordinator belongs to the fixture and
    // outlives them, so both connections are cut before the test body ends.
    subscription.reset();
    voice->changed().disconnect(announcement);

    // The current value at once; then each assignment, after the object-wide announcement
    // that came while the old value still read.
    EXPECT_EQ(told,
        (std::vector<std::string>{
            "idle after announcing in nothing",
            "authorizing after announcing in idle",
            "connecting after announcing in authorizing",
            "recording after announcing in connecting",
            "processing after announcing in recording",
            "confirming after announcing in processing",
            "completed after announcing in confirming",
        }));
}

TEST_F(VoiceCoordinatorTest, AnEndOfRecordingByTheServiceKeepsTheUsersEarlierEnd)
{
    auto& channel = startLive();
    clock.advance(2s);
    voice->finish();
    ui.runUntilIdle();
    channel.finishes.answer();
    clock.advance(1s);
    // The user stopped at 2 s, the limit is reported at 3 s and the result comes at 3.5 s.
    // Measured from the user's stop that is 1500 ms; had the limit replaced the stop, it would be
    // 500.
    channel.deliver(VoiceUpdate::RecordingLimit{});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing);
    clock.advance(500ms);
    channel.deliver(VoiceUpdate::Result{.original = "话", .text = "话", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    EXPECT_EQ(voice->stopToResultMilliseconds(), 1500);
}

TEST_F(VoiceCoordinatorTest, TheServiceEndingTheRecordingStopsTheMicrophone)
{
    auto& channel = startLive();
    clock.advance(3s);
    // Processing arrives without a finish() by the user, so this update marks the end of the
    // recording, and the 250 ms until the result count from it.
    channel.deliver(VoiceUpdate::Processing{});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_EQ(notice(), "正在整理文字，结果会留在这里。");
    EXPECT_FALSE(microphone->capturing());
    EXPECT_EQ(voice->elapsedSeconds().get(), 3);
    EXPECT_EQ(events.back(), "ended");
    // No finish frame: the service ended the recording itself.
    EXPECT_EQ(channel.count("finish"), 0u);
    clock.advance(250ms);
    channel.deliver(VoiceUpdate::Result{.original = "话", .text = "话", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    EXPECT_EQ(voice->stopToResultMilliseconds(), 250);
}

TEST_F(VoiceCoordinatorTest, AResultWithoutAnyEndOfRecordingLeavesTheStopToResultTimeUnknown)
{
    auto& channel = startLive();
    clock.advance(4s);
    // The result comes while recording still runs, so there is no stop to measure from. The
    // session still moves to confirming, keeps its 4 seconds and switches the microphone off.
    channel.deliver(VoiceUpdate::Result{.original = "话", .text = "话", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::confirming);
    EXPECT_EQ(voice->stopToResultMilliseconds(), std::nullopt);
    EXPECT_EQ(voice->result().get()->seconds, 4);
    EXPECT_FALSE(microphone->capturing());
}

} // namespace
} // namespace velmora::testing
