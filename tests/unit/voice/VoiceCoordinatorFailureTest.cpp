/*
 * Drives a VoiceCoordinator through failures, cancellations and late answers, with a fake service,
 * microphone and clock that the tests script by hand. A test brings the session to some phase with
 * startRecording, startLive or showResult, answers or fails a pending call, lets the queued work
 * run with ui.runUntilIdle(), and then reads the phase, notice, log lines, cancellations, stream
 * closes and completions. Where a check follows a call without that run, the effect has to be
 * there at once.
 */
#include "voice/VoiceCoordinator.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "client/ConsumerServiceClient.h"
#include "client/HttpTransport.h"
#include "identity/ApplicationIdentity.h"
#include "unit/voice/VoiceCoordinatorFixture.h"
#include "voice/MicrophoneError.h"

namespace velmora::testing {
namespace {

using Kind = ConsumerServiceError::Kind;

// Whole user-visible sentences, compared character by character, so a change of wording in the
// coordinator has to be repeated here.
constexpr const char* kOffline = "没有连接网络。请连上 Wi-Fi 或其他网络后再试，这次没有占用额度。";
constexpr const char* kUnavailable = "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。"
                                     "已识别出的文字会保留，可以复制。没成功的任务不占用额度。";
constexpr const char* kGeneric
    = "这次没有完成，请再试一次。已识别出的文字会保留，可以复制；也可以重新录一次。没成功的任务不占用额度。";
constexpr const char* kSession = "登录已失效，请重新登录。";
constexpr const char* kKeptText = "文字已保留。用量没记录成功，可在“我的账号”刷新查看。";
constexpr const char* kCancelled = "已取消，这一段不会写入任何地方。";

// An error that carries a code sent by the service. The code picks the sentence and also becomes
// the category in the log, unlike the errors below, which are told apart by kind.
std::exception_ptr server(const char* code)
{
    return std::make_exception_ptr(ConsumerServiceError::server(code));
}

std::exception_ptr serviceError(Kind kind)
{
    return std::make_exception_ptr(ConsumerServiceError{kind});
}

std::exception_ptr microphoneError(MicrophoneError::Kind kind)
{
    return std::make_exception_ptr(MicrophoneError{kind});
}

// The detail text "scripted" stands in no expected notice or log line: both are chosen by the kind
// of error, not by its wording.
std::exception_ptr transport(TransportError::Kind kind)
{
    return std::make_exception_ptr(TransportError{kind, "scripted"});
}

// The cases fix an order of precedence. A microphone error keeps its own sentence even when
// offline; next, being offline covers every other error; then come transport and socket errors,
// service errors by kind, and service codes. Whatever matches none of these gets the generic
// sentence, so a new code from the service still gives the user something to read.
TEST(VoiceCoordinatorMessageTest, ChoosesOneSentencePerError)
{
    // The application name is read, not spelled out, so the expected sentence follows a change of
    // name.
    const auto silent = "麦克风没有声音进来。请在“系统设置 › 隐私与安全性 › 麦克风”里确认已允许“"
        + ApplicationIdentity::appName() + "”；用外接麦克风的话，看看是否静音。这次没有占用额度。";
    const struct {
        const char* why;
        std::exception_ptr error;
        // The caller's view of the network. Even when it is true, an error that itself says there
        // is no connection, such as notConnected or network_unreachable, gives the offline
        // sentence; a timeout or a reset is put down to the service.
        bool online;
        std::string message;
    } cases[] = {
        {"microphone unavailable", microphoneError(MicrophoneError::Kind::unavailable), true,
            "所选麦克风没能开始录音，请检查设备，或在言出法随页重新选择。"},
        {"conversion", microphoneError(MicrophoneError::Kind::conversion), true,
            "录音出了点问题，这一段已停止，请重新录一次。"},
        {"backpressure", microphoneError(MicrophoneError::Kind::backpressure), true,
            "录音没能及时处理，这一段已停止，请重新录一次。"},
        {"device changed", microphoneError(MicrophoneError::Kind::deviceChanged), true,
            "录音设备变了（比如拔掉了耳机），这一段已停止。请在言出法随页重新选一下麦克风再试。"},
        {"silent names the application", microphoneError(MicrophoneError::Kind::silent), true, silent},
        {"microphone errors win over being offline", microphoneError(MicrophoneError::Kind::conversion), false,
            "录音出了点问题，这一段已停止，请重新录一次。"},
        {"offline beats every service error", server("QUOTA_EXHAUSTED"), false, kOffline},
        {"offline beats an unknown error", std::make_exception_ptr(std::runtime_error{"x"}), false, kOffline},
        {"no connection at the transport", transport(TransportError::Kind::notConnected), true, kOffline},
        {"any other transport failure", transport(TransportError::Kind::timedOut), true, kUnavailable},
        {"socket: network unreachable",
            std::make_exception_ptr(boost::system::system_error{asio::error::network_unreachable}), true, kOffline},
        {"socket: connection reset",
            std::make_exception_ptr(boost::system::system_error{asio::error::connection_reset}), true, kUnavailable},
        {"invalid session", serviceError(Kind::invalidSession), true, kSession},
        {"network", serviceError(Kind::network), true, kUnavailable},
        {"invalid endpoint falls through", serviceError(Kind::invalidEndpoint), true, kGeneric},
        {"protocol violation falls through", serviceError(Kind::invalidResponse), true, kGeneric},
        {"empty audio", server("ASR_EMPTY_AUDIO"), true,
            "没有收到录音。请先按一次开始，等计时出现再说话，说完再按一次结束；如果一直这样，请检查麦克风。"},
        {"no speech", server("ASR_NO_SPEECH"), true, "没有听到说话内容，请检查麦克风后再试。这次没有占用额度。"},
        {"quota", server("QUOTA_EXHAUSTED"), true, "转写额度用完了，刷新后可以继续。可在“我的账号”查看刷新时间。"},
        {"busy", server("VOICE_BUSY"), true, "你的账号还有另一段语音在处理（可能在另一台电脑上），请等它结束。"},
        {"unauthorized", server("UNAUTHORIZED"), true, kSession},
        {"session invalid", server("SESSION_INVALID"), true, kSession},
        {"session expired", server("SESSION_EXPIRED"), true, kSession},
        {"codes compare exactly", server("session_expired"), true, kGeneric},
        {"provider invalid", server("PROVIDER_INVALID_RESPONSE"), true,
            "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。"},
        {"provider empty", server("PROVIDER_EMPTY_RESULT"), true,
            "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。"},
        {"ready timeout", server("ASR_READY_TIMEOUT"), true, "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"connection failed", server("ASR_CONNECTION_FAILED"), true,
            "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"stream closed", server("ASR_STREAM_CLOSED"), true, "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"finish timeout", server("ASR_FINISH_TIMEOUT"), true,
            "语音识别这次迟迟没有回应，请再试一次。这次没有占用额度。"},
        {"provider network", server("PROVIDER_NETWORK_FAILURE"), true,
            "文字整理服务这次没有响应。已识别出的文字会保留，可以复制；也可以重新录一次。没成功的任务不占用额度。"},
        {"service unavailable", server("SERVICE_UNAVAILABLE"), true, kUnavailable},
        {"unknown code", server("VOICE_PROCESSING_FAILED"), true, kGeneric},
        {"empty code", server(""), true, kGeneric},
        {"anything else", std::make_exception_ptr(std::runtime_error{"x"}), true, kGeneric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The sentence depends on the two arguments alone, so no session is needed here.
        EXPECT_EQ(VoiceCoordinator::message(c.error, c.online), c.message);
    }
    EXPECT_EQ(VoiceCoordinator::microphoneBlockedNotice(),
        "麦克风没有开启。请在“系统设置 › 隐私与安全性 › 麦克风”里允许“" + ApplicationIdentity::appName()
            + "”，再试一次。");
}

using VoiceCoordinatorFailureTest = VoiceCoordinatorFixture;

// Each way a session can fail ends in `failed` with one sentence, one error line naming
// the category, the task cancelled at the service, the stream closed and one completion.
TEST_F(VoiceCoordinatorFailureTest, EveryFailureEndsTheSessionWithItsMessageAndCleansUp)
{
    using Fixture = VoiceCoordinatorFailureTest;
    const struct {
        const char* why;
        // Brings a new session to the point of failure and makes it fail. It may leave work
        // queued, which the loop below runs.
        std::function<void(Fixture&)> failIt;
        // The last part of the log line. Microphone errors give "AUDIO_" and the kind, service
        // codes appear as they are, a protocol violation gives VOICE_PROTOCOL_INVALID, and network
        // and transport errors share VOICE_NETWORK_OR_PROCESSING.
        const char* category;
        std::string notice;
        // Whether the service handed out a channel, and so whether there is one whose closing can
        // be checked.
        bool streamOpened;
    } cases[] = {
        {"the microphone does not start",
            [](Fixture& f) {
                // Set up before the recording starts, because startRecording already starts the
                // microphone.
                f.microphone->failNextStart(microphoneError(MicrophoneError::Kind::unavailable));
                f.startRecording();
            },
            "AUDIO_unavailable", "所选麦克风没能开始录音，请检查设备，或在言出法随页重新选择。", false},
        {"the task is refused",
            [](Fixture& f) {
                f.startRecording();
                f.service->creates.fail(server("VOICE_BUSY"));
            },
            "VOICE_BUSY", "你的账号还有另一段语音在处理（可能在另一台电脑上），请等它结束。", false},
        {"the creation allows no stream",
            [](Fixture& f) {
                f.startRecording();
                // Set up before the creation is answered: the coordinator asks for the channel
                // once it has that answer, and then it would be too late.
                f.service->failNextChannel(serviceError(Kind::invalidResponse));
                f.service->creates.answer(FakeVoiceService::creationFor(f.taskId()));
            },
            "VOICE_PROTOCOL_INVALID", kGeneric, false},
        {"the stream does not open",
            [](Fixture& f) {
                f.startRecording();
                f.service->creates.answer(FakeVoiceService::creationFor(f.taskId()));
                // The answer has to be processed first; until then there is no new channel for
                // back() to return.
                f.ui.runUntilIdle();
                f.service->channels().back()->connects.fail(serviceError(Kind::network));
            },
            "VOICE_NETWORK_OR_PROCESSING", kUnavailable, true},
        {"the stream breaks the protocol",
            [](Fixture& f) { f.startLive().receives.fail(serviceError(Kind::invalidResponse)); },
            "VOICE_PROTOCOL_INVALID", kGeneric, true},
        {"the service fails the task",
            [](Fixture& f) { f.startLive().deliver(VoiceUpdate::Failure{.code = "QUOTA_EXHAUSTED"}); },
            "QUOTA_EXHAUSTED", "转写额度用完了，刷新后可以继续。可在“我的账号”查看刷新时间。", true},
        {"the consumer fell behind the microphone",
            [](Fixture& f) {
                f.startLive();
                // Here the error comes through the capture itself, while the device change below
                // is reported by a call to audioFailed. Both ways have to end the session alike.
                f.microphone->breakCapture(microphoneError(MicrophoneError::Kind::backpressure));
            },
            "AUDIO_backpressure", "录音没能及时处理，这一段已停止，请重新录一次。", true},
        {"audio cannot be sent",
            [](Fixture& f) {
                auto& channel = f.startLive();
                // Set before the chunk is pushed, so the send that the chunk causes meets the
                // error.
                channel.audioSends.respondWith([]() -> std::monostate {
                    throw TransportError{TransportError::Kind::connectionLost, "reset"};
                });
                f.microphone->push(chunk(1));
            },
            "VOICE_NETWORK_OR_PROCESSING", kUnavailable, true},
        {"the input device changed",
            [](Fixture& f) {
                f.startLive();
                f.voice->audioFailed(microphoneError(MicrophoneError::Kind::deviceChanged));
            },
            "AUDIO_deviceChanged", "录音设备变了（比如拔掉了耳机），这一段已停止。请在言出法随页重新选一下麦克风再试。",
            true},
        {"the finish frame cannot be sent",
            [](Fixture& f) {
                auto& channel = f.startLive();
                f.voice->finish();
                // The finish frame has to be under way before it can be made to fail.
                f.ui.runUntilIdle();
                channel.finishes.fail(transport(TransportError::Kind::connectionLost));
            },
            "VOICE_NETWORK_OR_PROCESSING", kUnavailable, true},
        {"the session expired at the service",
            [](Fixture& f) { f.startLive().deliver(VoiceUpdate::Failure{.code = "SESSION_EXPIRED"}); },
            "SESSION_EXPIRED", kSession, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one coordinator and one set of fakes, whose records keep growing, so
        // each case compares with the counts taken before it. Running them in a row also shows
        // that a failed session does not get in the way of the next.
        const auto channelsBefore = service->channels().size();
        const auto creationsBefore = service->creations().size();
        const auto cancelledBefore = service->cancelled().size();
        const auto failuresBefore = failureLines().size();
        const auto completionsBefore = completions;
        const auto stopsBefore = microphone->stops();
        c.failIt(*this);
        ui.runUntilIdle();

        EXPECT_EQ(phase(), Phase::failed);
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(completions, completionsBefore + 1);
        // Only "more than before", since stopping the microphone twice does no harm and the exact
        // number is not part of the rule.
        EXPECT_GT(microphone->stops(), stopsBefore);
        // The task identifier is made before the microphone starts, so even a session that
        // never reached the service names one, and it is cancelled there all the same.
        ASSERT_EQ(service->cancelled().size(), cancelledBefore + 1);
        const auto id = service->cancelled().back();
        // When the microphone did not start, no creation was recorded, so there is no identifier
        // of this session to compare with; the log line below then has to name the same one as the
        // cancellation.
        if (service->creations().size() > creationsBefore) {
            EXPECT_EQ(id, taskId());
        }
        const auto lines = failureLines();
        ASSERT_EQ(lines.size(), failuresBefore + 1);
        EXPECT_EQ(lines.back(), "Failed task " + id + ", category " + c.category);
        if (c.streamOpened) {
            ASSERT_EQ(service->channels().size(), channelsBefore + 1);
            // Exactly one close, although both the sending and the receiving side can notice that
            // the stream has ended.
            EXPECT_EQ(service->channels().back()->count("close"), 1u);
        }
        // A session left busy would block the next start.
        EXPECT_FALSE(voice->busy());
    }
}

TEST_F(VoiceCoordinatorFailureTest, AnyErrorWhileOfflineReadsAsBeingOfflineButTheMicrophones)
{
    // Being offline does not keep the scripted session from going live; it only decides which
    // sentence a failure gets. Online, VOICE_BUSY would have had its own.
    reachability->pathUpdated(PathStatus::unsatisfied);
    startLive().deliver(VoiceUpdate::Failure{.code = "VOICE_BUSY"});
    ui.runUntilIdle();
    EXPECT_EQ(notice(), kOffline);

    // The network is still reported as down, yet the microphone's sentence wins, because
    // connecting again would not help the user here.
    startLive();
    voice->audioFailed(microphoneError(MicrophoneError::Kind::deviceChanged));
    ui.runUntilIdle();
    EXPECT_EQ(notice(), "录音设备变了（比如拔掉了耳机），这一段已停止。请在言出法随页重新选一下麦克风再试。");
}

// After finish() the recording is over, so a device that changes now can take nothing from it. The
// session stays in processing and goes on waiting for its text.
TEST_F(VoiceCoordinatorFailureTest, AudioFailureIsIgnoredOnceTheRecordingEnded)
{
    auto& channel = startLive();
    voice->finish();
    ui.runUntilIdle();
    voice->audioFailed(microphoneError(MicrophoneError::Kind::deviceChanged));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(channel.count("finish"), 1u);
}

// One answer to the status lookup and what should come of it. The answer is built by a function
// because the task identifier is known only once the session of that case runs.
struct StatusCase {
    const char* why;
    std::function<ConsumerTaskStatus(const std::string& taskId)> status; // empty: the call fails
    // Whether the session moves on from failed to completed and publishes the receipt.
    bool takesReceipt;
};

// The stream broke after the text was shown. The task status may still prove the delivery;
// its receipt counts only when it passes the checks the stream applies to one.
TEST_F(VoiceCoordinatorFailureTest, AReceiptFromTheTaskStatusCompletesOnlyWhenItWouldHavePassedOnTheStream)
{
    // Builds a status that passes the checks and then applies one change, so a refusal has a
    // single cause. `change` is captured by value because the returned function outlives this
    // call.
    const auto delivered = [](std::function<void(ConsumerTaskStatus&)> change) {
        return [change](const std::string& id) {
            auto status = ConsumerTaskStatus{
                .id = id,
                .state = "delivered",
                .attempt = 1,
                .receipt
                = VoiceReceipt{.taskId = id, .outcome = "delivered", .chargedUnits = 12, .rawUnits = 20, .attempt = 1},
            };
            change(status);
            return status;
        };
    };
    // A receipt counts when the state and the outcome are both "delivered", the status and the
    // receipt both name this task, the charge lies between 0 and the counted units, and the
    // attempt is either absent or the same as in the status. With 20 units counted, a charge of 20
    // passes while 21 and -1 do not.
    const StatusCase cases[] = {
        {"a delivered status with its receipt", delivered([](ConsumerTaskStatus&) {}), true},
        {"a receipt without attempt", delivered([](ConsumerTaskStatus& s) { s.receipt->attempt.reset(); }), true},
        {"charged all that was counted",
            delivered([](ConsumerTaskStatus& s) { s.receipt->chargedUnits = s.receipt->rawUnits; }), true},
        {"the status call fails", {}, false},
        {"not delivered", delivered([](ConsumerTaskStatus& s) { s.state = "cancelled"; }), false},
        {"no receipt", delivered([](ConsumerTaskStatus& s) { s.receipt.reset(); }), false},
        {"the status of another task", delivered([](ConsumerTaskStatus& s) { s.id = "OTHER-TASK-1"; }), false},
        {"a receipt for another task", delivered([](ConsumerTaskStatus& s) { s.receipt->taskId = "OTHER-TASK-1"; }),
            false},
        {"a receipt that was not delivered", delivered([](ConsumerTaskStatus& s) { s.receipt->outcome = "refunded"; }),
            false},
        {"charged more than counted", delivered([](ConsumerTaskStatus& s) { s.receipt->chargedUnits = 21; }), false},
        {"a negative charge", delivered([](ConsumerTaskStatus& s) { s.receipt->chargedUnits = -1; }), false},
        {"a receipt of another attempt", delivered([](ConsumerTaskStatus& s) { s.receipt->attempt = 2; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto& channel = showResult();
        const auto id = taskId();
        // Taken before the stream breaks, to show later that neither the failure nor the lookup
        // touches the text.
        const auto shown = voice->result().get();
        const auto completionsBefore = completions;
        // With a text already shown, a broken stream leads to a status lookup and the kept-text
        // notice; without one, the same error gives the sentence about the service.
        channel.receives.fail(serviceError(Kind::network));
        ui.runUntilIdle();
        EXPECT_EQ(phase(), Phase::failed) << "failed while the status is looked up";
        EXPECT_EQ(notice(), kKeptText);
        ASSERT_EQ(service->statusRequests().back(), id);
        // An empty std::function tests false and stands for a failed call; calling it would throw
        // std::bad_function_call.
        if (c.status)
            service->statuses.answer(c.status(id));
        else
            service->statuses.fail(serviceError(Kind::network));
        ui.runUntilIdle();

        if (c.takesReceipt) {
            EXPECT_EQ(phase(), Phase::completed);
            // The amount comes from the receipt: 12 units as built above, or 20 where the whole
            // count is charged.
            EXPECT_EQ(
                notice(), "完成了，本次用了 " + std::to_string(voice->receipt().get()->chargedUnits) + " 字额度。");
            EXPECT_TRUE(voice->receipt().get()->taskId == id);
        } else {
            EXPECT_EQ(phase(), Phase::failed);
            EXPECT_EQ(notice(), kKeptText);
            // A refused receipt is not published either, so nobody can read a charge that was not
            // proven.
            EXPECT_EQ(voice->receipt().get(), std::nullopt);
        }
        EXPECT_EQ(voice->result().get(), shown) << "the text stays";
        EXPECT_EQ(voice->original().get(), "原话");
        // The cancellation goes out in each case, even where the receipt then completes the
        // session.
        EXPECT_EQ(service->cancelled().back(), id);
        EXPECT_EQ(channel.count("close"), 1u);
        // Going from failed to completed counts as one completion, not two.
        EXPECT_EQ(completions, completionsBefore + 1);
    }
}

TEST_F(VoiceCoordinatorFailureTest, AReceiptFallbackIgnoresThePolishFallback)
{
    // However the text was produced, the notice after a status lookup names just the charge, here
    // the 4 units given to receiptFor.
    auto& channel = showResult(false);
    channel.receives.fail(serviceError(Kind::network));
    ui.runUntilIdle();
    service->statuses.answer(
        ConsumerTaskStatus{.id = taskId(), .state = "delivered", .attempt = 1, .receipt = receiptFor(taskId(), 4)});
    ui.runUntilIdle();
    EXPECT_EQ(notice(), "完成了，本次用了 4 字额度。");
}

TEST_F(VoiceCoordinatorFailureTest, AStartDuringTheStatusLookupWinsAndTheOldStreamIsStillClosed)
{
    auto& channel = showResult();
    const auto oldTask = taskId();
    channel.receives.fail(serviceError(Kind::network));
    ui.runUntilIdle();
    ASSERT_EQ(phase(), Phase::failed);

    // A failed session does not count as busy, so a new one may begin while the lookup for the old
    // one is still open.
    voice->start(VoiceMode::smart, {}, "zh");
    ui.runUntilIdle();
    // This receipt would have completed the old session. Arriving now, it must neither move the
    // new session out of authorizing nor be published as its receipt.
    service->statuses.answer(
        ConsumerTaskStatus{.id = oldTask, .state = "delivered", .attempt = 1, .receipt = receiptFor(oldTask)});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::authorizing);
    EXPECT_EQ(voice->receipt().get(), std::nullopt);
    EXPECT_EQ(channel.count("close"), 1u);
    // The session that was overtaken reports no completion, which a listener would take for the
    // end of the new one.
    EXPECT_EQ(completions, 0);
}

// Signing out falls between the cancellation at the service and the end of the clean-up. The rest
// must still run, or the stream would stay open and the completion would not be reported.
TEST_F(VoiceCoordinatorFailureTest, AnAccountChangeDuringTheCleanUpStillClosesTheStreamAndCompletes)
{
    auto& channel = startLive();
    service->cancels.respondWith({}); // hold the cancellation at the service
    channel.deliver(VoiceUpdate::Failure{.code = "ASR_NO_SPEECH"});
    ui.runUntilIdle();
    // Makes sure the clean-up is really waiting at this point; otherwise the sign-out would come
    // after it and prove nothing.
    ASSERT_EQ(service->cancels.pending(), 1u);

    // Signing out cancels the session task, which is still waiting for the clean-up.
    voice->attach(nullptr);
    ui.runUntilIdle();
    service->cancels.answer();
    ui.runUntilIdle();
    EXPECT_EQ(channel.count("close"), 1u);
    EXPECT_EQ(completions, 1);
}

TEST_F(VoiceCoordinatorFailureTest, ConfirmationFailureKeepsTheShownText)
{
    auto& channel = startLive();
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "结果", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    // The text is on show before its delivery is confirmed, so a failed confirmation takes the
    // kept-text path with a status lookup. That lookup fails here too, which leaves the session
    // failed but the text in place.
    channel.confirmations.fail(serviceError(Kind::invalidResponse));
    ui.runUntilIdle();
    service->statuses.fail(serviceError(Kind::network));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(notice(), kKeptText);
    EXPECT_EQ(voice->result().get()->result, "结果");
    // The text was handed out once; the failure does not hand it out again.
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(completions, 1);
}

using VoiceCoordinatorCancelTest = VoiceCoordinatorFixture;

TEST_F(VoiceCoordinatorCancelTest, CancelEndsEveryBusyPhaseButAShownResult)
{
    using Fixture = VoiceCoordinatorCancelTest;
    // `taskMade` says whether a creation was requested before the cancel, `streamOpen` whether a
    // channel had been handed out. While the microphone permission is pending there is neither, so
    // the service has nothing to cancel.
    const struct {
        const char* why;
        std::function<void(Fixture&)> reach;
        bool taskMade;
        bool streamOpen;
    } cases[] = {
        {"authorizing", [](Fixture& f) { f.voice->start(VoiceMode::smart, {}, "zh"); }, false, false},
        {"recording while the task is created", [](Fixture& f) { f.startRecording(); }, true, false},
        {"recording while the stream connects",
            [](Fixture& f) {
                f.startRecording();
                f.service->creates.answer(FakeVoiceService::creationFor(f.taskId()));
            },
            true, true},
        {"recording live", [](Fixture& f) { f.startLive(); }, true, true},
        {"processing",
            [](Fixture& f) {
                f.startLive();
                f.voice->finish();
            },
            true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto cancelledBefore = service->cancelled().size();
        const auto channelsBefore = service->channels().size();
        c.reach(*this);
        ui.runUntilIdle();
        ASSERT_TRUE(voice->busy());
        // back() could be the channel of an earlier case, so the count is compared first. The
        // channel also needs a pending receive: the fake throws std::logic_error when an update
        // finds nobody waiting.
        if (service->channels().size() > channelsBefore && service->channels().back()->receives.pending() > 0)
            service->channels().back()->deliver(
                VoiceUpdate::Transcript{.sentenceId = 1, .text = "半句", .final = false});
        ui.runUntilIdle();

        voice->cancel(Force::no);
        // Read before any queued work runs: the phase, the notice, the dropped transcript and the
        // stopped microphone are due at once. The calls to the service follow in the run below.
        EXPECT_EQ(phase(), Phase::cancelled);
        EXPECT_EQ(notice(), kCancelled);
        EXPECT_EQ(voice->original().get(), "") << "the partial transcript is dropped";
        EXPECT_FALSE(microphone->capturing());
        ui.runUntilIdle();
        // Requests still open are withdrawn with the session, so no late answer can reach it.
        EXPECT_EQ(microphone->authorizations.pending(), 0u);
        EXPECT_EQ(service->creates.pending(), 0u);
        if (c.taskMade) {
            ASSERT_EQ(service->cancelled().size(), cancelledBefore + 1);
            // Compared with the recorded creation, so it is this session's own task that gets
            // cancelled and not one of an earlier case.
            EXPECT_EQ(service->cancelled().back(), service->creations().back().taskId);
        } else {
            EXPECT_EQ(service->cancelled().size(), cancelledBefore);
        }
        if (c.streamOpen) {
            const auto& channel = *service->channels().back();
            // A cancelled session leaves the stream through "cancel", where a failed one is
            // expected to "close" it.
            EXPECT_EQ(channel.count("cancel"), 1u);
            EXPECT_EQ(channel.receives.pending(), 0u);
        }
        // Cancelling is not a completion; that count covers sessions that completed or failed.
        EXPECT_EQ(completions, 0);
        EXPECT_TRUE(failureLines().empty()) << "a cancelled session never turns into a failure";
    }
}

// Once the text is shown, the session is only waiting for its receipt, so a plain cancel is
// ignored. Force ends the wait, yet the text stays, unlike a cancel before the result, which
// clears it.
TEST_F(VoiceCoordinatorCancelTest, APlainCancelLeavesAShownResultAndAForcedOneKeepsItsText)
{
    auto& channel = showResult();
    voice->cancel(Force::no);
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::confirming);
    EXPECT_EQ(channel.count("cancel"), 0u);
    EXPECT_TRUE(service->cancelled().empty());

    voice->cancel(Force::yes);
    EXPECT_EQ(phase(), Phase::cancelled);
    // The notice speaks of the kept text and the usage being recorded, where an earlier cancel
    // says that nothing will be written.
    EXPECT_EQ(notice(), "文字已保留，正在记录用量…");
    EXPECT_EQ(voice->original().get(), "原话");
    ui.runUntilIdle();
    EXPECT_EQ(channel.count("cancel"), 1u);
    EXPECT_EQ(service->cancelled(), (std::vector<std::string>{taskId()}));
    EXPECT_EQ(channel.receives.pending(), 0u) << "no receipt is awaited";
    EXPECT_EQ(completions, 0);
}

TEST_F(VoiceCoordinatorCancelTest, CancelWhileIdleChangesNothingButStopsTheMicrophone)
{
    const auto stops = microphone->stops();
    voice->cancel(Force::no);
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(notice(), "准备好后，说一句自己的想法。");
    // The microphone is stopped even without a session, while the phase and the notice stay as
    // they were.
    EXPECT_EQ(microphone->stops(), stops + 1);
}

TEST_F(VoiceCoordinatorCancelTest, AttachCancelsTheSessionAtThePreviousService)
{
    auto& channel = showResult();
    const auto id = taskId();
    const auto next = std::make_shared<FakeVoiceService>();
    // The state is reset before this call returns; the cancellation itself runs later and has to
    // go to the service the task was made at, not to the new one.
    voice->attach(next);
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(notice(), "准备好后，说一句自己的想法。");
    EXPECT_EQ(voice->result().get(), std::nullopt);
    EXPECT_EQ(voice->original().get(), "");
    EXPECT_EQ(voice->elapsedSeconds().get(), 0);
    EXPECT_EQ(voice->stopToResultMilliseconds(), std::nullopt);
    ui.runUntilIdle();
    EXPECT_EQ(service->cancelled(), (std::vector<std::string>{id}));
    EXPECT_TRUE(next->cancelled().empty());
    EXPECT_EQ(channel.count("cancel"), 1u);

    // A null service means signed out, so the notice asks for a sign-in and no longer invites the
    // user to speak.
    voice->attach(nullptr);
    EXPECT_EQ(notice(), "请先登录。");
}

// Before a result is shown, a cancel from the service ends like one by the user: the same notice,
// no failure and no completion.
TEST_F(VoiceCoordinatorCancelTest, TheServiceCancellingEndsTheSession)
{
    startLive().deliver(VoiceUpdate::Cancelled{});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::cancelled);
    EXPECT_EQ(notice(), kCancelled);
    EXPECT_EQ(completions, 0);
}

// A cancel by the service after the result was shown cannot be a plain cancel (that leaves
// `confirming` alone, and the session would stay busy for good): it ends as a failure
// after the result does, keeping the text.
TEST_F(VoiceCoordinatorCancelTest, TheServiceCancellingAfterTheResultEndsTheSessionKeepingTheText)
{
    auto& channel = showResult();
    const auto id = taskId();
    channel.deliver(VoiceUpdate::Cancelled{});
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(notice(), kKeptText);
    // A status without a receipt proves no delivery, so the session stays failed with the text
    // kept.
    service->statuses.answer(ConsumerTaskStatus{.id = id, .state = "cancelled", .attempt = 1});
    ui.runUntilIdle();

    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(notice(), kKeptText);
    EXPECT_EQ(voice->result().get()->result, "整理后的话");
    EXPECT_EQ(voice->original().get(), "原话");
    EXPECT_EQ(
        failureLines(), (std::vector<std::string>{"Failed task " + id + ", category VOICE_CANCELLED_BY_SERVICE"}));
    EXPECT_EQ(service->cancelled().back(), id);
    EXPECT_EQ(channel.count("close"), 1u);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(voice->busy());
    // The phase read right after this shows that the ended session lets a new one begin.
    voice->start(VoiceMode::smart, {}, "zh");
    EXPECT_EQ(phase(), Phase::authorizing);
}

using VoiceCoordinatorStaleTest = VoiceCoordinatorFixture;

TEST_F(VoiceCoordinatorStaleTest, CancelWhileTheTaskIsCreatedWithdrawsTheRequestAndDropsItsEnd)
{
    startRecording();
    const auto id = taskId();
    voice->cancel(Force::no);
    ui.runUntilIdle();
    EXPECT_EQ(service->creates.pending(), 0u) << "the request in flight was withdrawn";
    // The task is cancelled although its creation was not answered: the request may have reached
    // the service before it was withdrawn.
    EXPECT_EQ(service->cancelled(), (std::vector<std::string>{id}));
    EXPECT_TRUE(service->channels().empty());
    EXPECT_EQ(phase(), Phase::cancelled);
    EXPECT_TRUE(failureLines().empty());
}

TEST_F(VoiceCoordinatorStaleTest, ATaskCreatedForASessionThatFailedMeanwhileIsCancelledAtTheService)
{
    startRecording();
    const auto id = taskId();
    // Unlike a cancel, this failure leaves the creation request open, which is why it can still be
    // answered below.
    voice->audioFailed(microphoneError(MicrophoneError::Kind::conversion));
    ui.runUntilIdle();
    ASSERT_EQ(phase(), Phase::failed);
    EXPECT_EQ(service->cancelled(), (std::vector<std::string>{id}));

    // The first cancellation may have reached the service before the task existed, so the late
    // answer brings a second one for the same identifier. No stream is opened for it, and neither
    // a completion nor a failure line is added.
    service->creates.answer(FakeVoiceService::creationFor(id));
    ui.runUntilIdle();
    EXPECT_EQ(service->cancelled(), (std::vector<std::string>{id, id})) << "the late creation is cancelled too";
    EXPECT_TRUE(service->channels().empty());
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(failureLines().size(), 1u);
}

TEST_F(VoiceCoordinatorStaleTest, AFailureOfASessionAlreadyGivenUpIsDropped)
{
    startRecording();
    voice->audioFailed(microphoneError(MicrophoneError::Kind::conversion));
    ui.runUntilIdle();
    // VOICE_BUSY has a sentence of its own, so this notice would change if the late failure were
    // still handled.
    const auto shown = notice();
    service->creates.fail(server("VOICE_BUSY"));
    ui.runUntilIdle();
    EXPECT_EQ(notice(), shown);
    EXPECT_EQ(failureLines().size(), 1u);
    EXPECT_EQ(completions, 1);
}

// One broken send has two effects: the sender fails, and closing the stream then ends the pending
// receive with an error. Only the first may be reported, or there would be two failure lines and
// two completions.
TEST_F(VoiceCoordinatorStaleTest, TheReceiveEndedByTheSendersFailureIsNotASecondFailure)
{
    auto& channel = startLive();
    channel.audioSends.respondWith([]() -> std::monostate {
        throw TransportError{TransportError::Kind::connectionLost, "reset"};
    });
    microphone->push(chunk(1));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(channel.receives.pending(), 0u) << "closing the stream ended the wait";
    EXPECT_EQ(failureLines().size(), 1u);
    EXPECT_EQ(completions, 1);
}

TEST_F(VoiceCoordinatorStaleTest, TheTimerOfAnEndedSessionChangesNothing)
{
    startLive();
    clock.advance(3s);
    voice->cancel(Force::no);
    // If the timer were still counting, the elapsed time would now read 13 instead of 3.
    clock.advance(10s);
    EXPECT_EQ(voice->elapsedSeconds().get(), 3);
    EXPECT_EQ(notice(), kCancelled);
}

TEST_F(VoiceCoordinatorStaleTest, UpdatesForASessionGivenUpAreDropped)
{
    auto& channel = startLive();
    voice->cancel(Force::no);
    ui.runUntilIdle();
    // The receive was withdrawn with the session; a late answer finds nobody waiting.
    EXPECT_EQ(channel.receives.pending(), 0u);
    // The exception comes from the fake and confirms that no receive is left to take the update.
    EXPECT_THROW(channel.deliver(VoiceUpdate::Processing{}), std::logic_error);
    EXPECT_EQ(phase(), Phase::cancelled);
}

using VoiceCoordinatorRaceTest = VoiceCoordinatorFixture;

// The service ends the recording while the last chunk is still on its way: the stream
// refuses that chunk and would refuse the finish frame. Neither is a failure: the result
// is still coming, and failing would lose the user's text.
TEST_F(VoiceCoordinatorRaceTest, TheServiceEndingTheRecordingDuringTheLastSendStillDeliversTheText)
{
    auto& channel = startLive();
    channel.audioSends.respondWith({}); // hold each chunk
    microphone->push(chunk(1));
    ui.runUntilIdle();
    // The chunk must still be on its way when finish() is called; that overlap is what the test is
    // about.
    ASSERT_EQ(channel.audioSends.pending(), 1u);
    voice->finish();
    ui.runUntilIdle();

    // Tells the coordinator that the service has ended the recording itself. From here on the
    // refused chunk is expected and there is no recording left to finish.
    channel.deliver(VoiceUpdate::Processing{});
    ui.runUntilIdle();
    channel.audioSends.fail(serviceError(Kind::invalidResponse)); // no longer recording
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_EQ(channel.count("finish"), 0u) << "nothing left to finish";

    // The rest of the usual way: the result is shown, its delivery confirmed, and the receipt
    // completes the session.
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "结果", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    channel.confirmations.answer();
    ui.runUntilIdle();
    channel.deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::completed);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(failureLines().empty());
}

// Only a refusal by the stream's own state is tolerated here. A finish frame lost with the
// connection does fail the session, as the table of failures shows, because then no result can
// follow.
TEST_F(VoiceCoordinatorRaceTest, AFinishRefusedBeforeTheServicesEndArrivesIsNotAFailure)
{
    auto& channel = startLive();
    voice->finish();
    ui.runUntilIdle();
    // The stream had already left `recording`; the update saying so is still to come.
    channel.finishes.fail(serviceError(Kind::invalidResponse));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_TRUE(failureLines().empty());
    // The refusal leaves a trace in the log under the task identifier, but not as a failure line.
    EXPECT_TRUE(log.sink().contains("Finish not sent for task " + taskId()));

    // The update that was still to come: the service stopped the recording at its limit. The
    // session then goes on to its result as usual.
    channel.deliver(VoiceUpdate::RecordingLimit{});
    ui.runUntilIdle();
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "结果", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    channel.confirmations.answer();
    ui.runUntilIdle();
    channel.deliver(receiptFor(taskId()));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::completed);
}

// The result comes here without finish() having been called, while a chunk is still being sent.
// Failing now would put an error over a text that is already shown.
TEST_F(VoiceCoordinatorRaceTest, AChunkRefusedOnceTheResultArrivedIsNotAFailure)
{
    auto& channel = startLive();
    channel.audioSends.respondWith({});
    microphone->push(chunk(1));
    ui.runUntilIdle();
    channel.deliver(VoiceUpdate::Result{.original = "原话", .text = "结果", .deliveryId = kDeliveryId});
    ui.runUntilIdle();
    channel.audioSends.fail(serviceError(Kind::invalidResponse));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::confirming);
    EXPECT_TRUE(failureLines().empty());
}

TEST_F(VoiceCoordinatorRaceTest, ASenderFailureAfterTheServiceEndedTheRecordingIsNotReported)
{
    auto& channel = startLive();
    channel.audioSends.respondWith({});
    microphone->push(chunk(1));
    ui.runUntilIdle();
    channel.deliver(VoiceUpdate::Processing{});
    ui.runUntilIdle();
    // During a live recording the same lost connection ends the session as a failure. After
    // Processing nothing more has to be sent, so only the receiving side may still decide how the
    // session ends.
    channel.audioSends.fail(transport(TransportError::Kind::connectionLost));
    ui.runUntilIdle();
    EXPECT_EQ(phase(), Phase::processing);
    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(channel.receives.pending(), 1u) << "still waiting for the result";
}

} // namespace
} // namespace velmora::testing
