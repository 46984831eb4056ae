#include "voice/VoiceCoordinator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "identity/ApplicationIdentity.h"
#include "runtime/Cancelled.h"
#include "service/ConsumerServiceError.h"
#include "service/NetworkReachability.h"
#include "service/TransportError.h"
#include "support/Digest.h"
#include "support/Log.h"
#include "voice/CommonVocabulary.h"
#include "voice/MicrophoneError.h"

namespace velmora {

namespace {

using namespace std::chrono_literals;
using Phase = VoiceCoordinator::Phase;

constexpr std::string_view kPreparingNotice = "正在准备麦克风…";
constexpr std::string_view kConnectingNotice = "正在连接语音服务…";
constexpr std::string_view kRecordingStartedNotice = "已开始录音，语音服务连接中…";
constexpr std::string_view kProcessingNotice = "正在整理文字，结果会留在这里。";
constexpr std::string_view kConfirmingNotice = "文字已经可以复制，正在记录用量…";
constexpr std::string_view kPolishFallbackNotice = "这次没能整理，先给你识别出的原话；这次不扣额度。";
constexpr std::string_view kKeptTextNotice = "文字已保留。用量没记录成功，可在“我的账号”刷新查看。";
constexpr std::string_view kCancelledNotice = "已取消，这一段不会写入任何地方。";
constexpr std::string_view kCancelledKeptNotice = "文字已保留，正在记录用量…";

constexpr std::string_view kUnavailableText = "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。"
                                              "已识别出的文字会保留，可以复制。没成功的任务不占用额度。";
constexpr std::string_view kGenericText
    = "这次没有完成，请再试一次。已识别出的文字会保留，可以复制；也可以重新录一次。没成功的任务不占用额度。";
constexpr std::string_view kSessionText = "登录已失效，请重新登录。";

// The service cancelled the task after its result was shown. Not a service code: only the
// failure path's log line names it.
class TaskCancelledByService final : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "task cancelled by the service"; }
};

std::string completionNotice(std::int64_t chargedUnits)
{
    return "完成了，本次用了 " + std::to_string(chargedUnits) + " 字额度。";
}

std::string limitNotice(std::int64_t elapsedSeconds)
{
    const auto remaining = std::max<std::int64_t>(VoiceCoordinator::kMaxRecordingSeconds - elapsedSeconds, 0);
    return "本段最长 5 分钟，还有 " + std::to_string(remaining) + " 秒，将自动结束。";
}

// Whole seconds drop the fraction; milliseconds drop the sub-millisecond rest.
std::int64_t wholeSeconds(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

std::int64_t wholeMilliseconds(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string microphoneMessage(MicrophoneError::Kind kind)
{
    switch (kind) {
    case MicrophoneError::Kind::unavailable:
        return "所选麦克风没能开始录音，请检查设备，或在言出法随页重新选择。";
    case MicrophoneError::Kind::conversion:
        return "录音出了点问题，这一段已停止，请重新录一次。";
    case MicrophoneError::Kind::backpressure:
        return "录音没能及时处理，这一段已停止，请重新录一次。";
    case MicrophoneError::Kind::deviceChanged:
        return "录音设备变了（比如拔掉了耳机），这一段已停止。请在言出法随页重新选一下麦克风再试。";
    case MicrophoneError::Kind::silent:
        return "麦克风没有声音进来。请在“系统设置 › 隐私与安全性 › 麦克风”里确认已允许“"
            + ApplicationIdentity::appName() + "”；用外接麦克风的话，看看是否静音。这次没有占用额度。";
    }
    return std::string{kGenericText};
}

std::optional<std::string> serviceMessage(const ConsumerServiceError& error)
{
    using Kind = ConsumerServiceError::Kind;
    switch (error.kind()) {
    case Kind::invalidSession:
        return std::string{kSessionText};
    case Kind::network:
        return std::string{kUnavailableText};
    case Kind::invalidEndpoint:
    case Kind::invalidResponse:
        return std::nullopt;
    case Kind::server:
        break;
    }
    struct CodeText {
        std::string_view code;
        std::string_view text;
    };
    static constexpr CodeText kTable[] = {
        {"ASR_EMPTY_AUDIO",
            "没有收到录音。请先按一次开始，等计时出现再说话，说完再按一次结束；如果一直这样，请检查麦克风。"},
        {"ASR_NO_SPEECH", "没有听到说话内容，请检查麦克风后再试。这次没有占用额度。"},
        {"QUOTA_EXHAUSTED", "转写额度用完了，刷新后可以继续。可在“我的账号”查看刷新时间。"},
        {"VOICE_BUSY", "你的账号还有另一段语音在处理（可能在另一台 Mac 上），请等它结束。"},
        {"UNAUTHORIZED", kSessionText},
        {"SESSION_INVALID", kSessionText},
        {"SESSION_EXPIRED", kSessionText},
        {"PROVIDER_INVALID_RESPONSE", "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。"},
        {"PROVIDER_EMPTY_RESULT", "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。"},
        {"ASR_READY_TIMEOUT", "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"ASR_CONNECTION_FAILED", "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"ASR_STREAM_CLOSED", "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"ASR_FINISH_TIMEOUT", "语音识别这次迟迟没有回应，请再试一次。这次没有占用额度。"},
        {"PROVIDER_NETWORK_FAILURE",
            "文字整理服务这次没有响应。已识别出的文字会保留，可以复制；也可以重新录一次。没成功的任务不占用额度。"},
        {kServiceUnavailableCode, kUnavailableText},
    };
    for (const auto& entry : kTable) {
        if (error.code() == entry.code)
            return std::string{entry.text};
    }
    return std::nullopt;
}

// The socket layer's own errors stand where the desktop reports a failed transfer: those
// that say the computer has no network read as being offline.
bool isNoNetwork(const boost::system::error_code& code)
{
    return code == asio::error::network_unreachable || code == asio::error::network_down
        || code == asio::error::host_unreachable;
}

std::string failureCategory(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneError& microphone) {
        return "AUDIO_" + std::string{caseName(microphone.kind())};
    } catch (const ConsumerServiceError& service) {
        if (service.kind() == ConsumerServiceError::Kind::server)
            return service.code();
        if (service.kind() == ConsumerServiceError::Kind::invalidResponse)
            return "VOICE_PROTOCOL_INVALID";
    } catch (const TaskCancelledByService&) {
        return "VOICE_CANCELLED_BY_SERVICE";
    } catch (...) {
    }
    return "VOICE_NETWORK_OR_PROCESSING";
}

// A receipt from the task status is taken only when it would have passed on the stream:
// this task and its attempt, delivered, and charged units within the counted ones.
bool isAcceptableStatusReceipt(
    const ConsumerTaskStatus& status, const std::string& taskId, std::optional<std::int64_t> attempt)
{
    if (status.id != taskId || status.state != "delivered" || !status.receipt)
        return false;
    const auto& receipt = *status.receipt;
    return receipt.taskId == taskId && receipt.outcome == "delivered" && receipt.chargedUnits >= 0
        && receipt.chargedUnits <= receipt.rawUnits && (!receipt.attempt || receipt.attempt == attempt);
}

bool isStreamRefusal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ConsumerServiceError& service) {
        return service.kind() == ConsumerServiceError::Kind::invalidResponse;
    } catch (...) {
    }
    return false;
}

Awaitable<bool> taskCancelled()
{
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

bool isBusy(Phase phase) noexcept
{
    switch (phase) {
    case Phase::authorizing:
    case Phase::connecting:
    case Phase::recording:
    case Phase::processing:
    case Phase::confirming:
        return true;
    case Phase::idle:
    case Phase::completed:
    case Phase::cancelled:
    case Phase::failed:
        return false;
    }
    return false;
}

std::string_view caseName(Phase phase) noexcept
{
    switch (phase) {
    case Phase::idle:
        return "idle";
    case Phase::authorizing:
        return "authorizing";
    case Phase::connecting:
        return "connecting";
    case Phase::recording:
        return "recording";
    case Phase::processing:
        return "processing";
    case Phase::confirming:
        return "confirming";
    case Phase::completed:
        return "completed";
    case Phase::cancelled:
        return "cancelled";
    case Phase::failed:
        return "failed";
    }
    return "idle";
}

std::shared_ptr<VoiceCoordinator> VoiceCoordinator::create(asio::any_io_executor ui,
    std::shared_ptr<VoiceAudioSource> microphone, MonotonicClock& monotonic, const WallClock& wall,
    std::shared_ptr<NetworkReachability> reachability)
{
    if (!microphone || !reachability)
        throw std::invalid_argument{"VoiceCoordinator needs an audio source and a reachability flag"};
    return std::shared_ptr<VoiceCoordinator>{
        new VoiceCoordinator{std::move(ui), std::move(microphone), monotonic, wall, std::move(reachability)}};
}

std::shared_ptr<VoiceCoordinator> VoiceCoordinator::create(asio::any_io_executor ui,
    std::shared_ptr<VoiceAudioSource> microphone, MonotonicClock& monotonic, const WallClock& wall)
{
    return create(std::move(ui), std::move(microphone), monotonic, wall, NetworkReachability::shared());
}

VoiceCoordinator::VoiceCoordinator(asio::any_io_executor ui, std::shared_ptr<VoiceAudioSource> microphone,
    MonotonicClock& monotonic, const WallClock& wall, std::shared_ptr<NetworkReachability> reachability)
    : m_ui(std::move(ui)), m_microphone(std::move(microphone)), m_monotonic(monotonic), m_wall(wall),
      m_reachability(std::move(reachability))
{
}

bool VoiceCoordinator::busy() const noexcept
{
    return isBusy(m_phase.get());
}

Generation::Id VoiceCoordinator::beginSession() noexcept
{
    m_sessionOpen = true;
    return m_generation.next();
}

void VoiceCoordinator::endSession() noexcept
{
    m_sessionOpen = false;
    m_generation.next();
}

const std::string& VoiceCoordinator::microphoneBlockedNotice()
{
    static const std::string notice = "麦克风没有开启。请在“系统设置 › 隐私与安全性 › 麦克风”里允许“"
        + ApplicationIdentity::appName() + "”，再试一次。";
    return notice;
}

std::string VoiceCoordinator::message(const std::exception_ptr& error)
{
    return message(error, NetworkReachability::shared()->online());
}

std::string VoiceCoordinator::message(const std::exception_ptr& error, bool online)
{
    if (!error)
        return std::string{kGenericText};
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneError& microphone) {
        return microphoneMessage(microphone.kind());
    } catch (...) {
    }
    if (!online)
        return std::string{NetworkReachability::offlineNotice};
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        if (transport.kind() == TransportError::Kind::notConnected)
            return std::string{NetworkReachability::offlineNotice};
        return std::string{kUnavailableText};
    } catch (const boost::system::system_error& socket) {
        if (isNoNetwork(socket.code()))
            return std::string{NetworkReachability::offlineNotice};
        return std::string{kUnavailableText};
    } catch (const ConsumerServiceError& service) {
        if (auto text = serviceMessage(service))
            return *std::move(text);
    } catch (...) {
    }
    return std::string{kGenericText};
}

void VoiceCoordinator::logSincePress(std::string_view stage) const
{
    if (!shortcutPressedAt)
        return;
    const auto milliseconds = wholeMilliseconds(m_monotonic.now() - *shortcutPressedAt);
    logDefault(LogCategory::voice, "Shortcut to " + std::string{stage} + ": " + std::to_string(milliseconds) + " ms");
}

void VoiceCoordinator::shownOverlay()
{
    logSincePress("recording bar shown");
}

void VoiceCoordinator::attach(std::shared_ptr<VoiceService> service)
{
    cancel(Force::yes);
    m_service = std::move(service);
    m_result.assign(std::nullopt);
    m_original.assign({});
    m_receipt.assign(std::nullopt);
    m_sentences.clear();
    m_elapsedSeconds.assign(0);
    m_recordingEnded.reset();
    m_stopToResultMilliseconds.reset();
    m_phase.assign(Phase::idle);
    m_notice.assign(std::string{m_service ? kIdleNotice : kSignInNotice});
}

void VoiceCoordinator::start(VoiceMode mode, std::vector<std::string> vocabulary, std::string language)
{
    m_polishFallback = false;
    if (busy())
        return;
    if (!m_service) {
        m_notice.assign(std::string{kSignInNotice});
        return;
    }
    const auto run = beginSession();
    m_taskID.reset();
    m_attempt.reset();
    m_result.assign(std::nullopt);
    m_receipt.assign(std::nullopt);
    m_original.assign({});
    m_sentences.clear();
    m_elapsedSeconds.assign(0);
    m_serverStoppedRecording = false;
    m_finishRequested = false;
    m_sender.cancel();
    m_sender = {};
    m_recordingEnded.reset();
    m_stopToResultMilliseconds.reset();
    m_phase.assign(Phase::authorizing);
    m_notice.assign(std::string{kPreparingNotice});
    m_receiver = Task<void>::spawn(
        m_ui, runSession(weak_from_this(), run, m_service, mode, std::move(vocabulary), std::move(language)));
}

Awaitable<void> VoiceCoordinator::runSession(std::weak_ptr<VoiceCoordinator> weak, Generation::Id run,
    std::shared_ptr<VoiceService> service, VoiceMode mode, std::vector<std::string> vocabulary, std::string language)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    co_await self->session(run, std::move(service), mode, std::move(vocabulary), std::move(language));
}

Awaitable<void> VoiceCoordinator::session(Generation::Id run, std::shared_ptr<VoiceService> service, VoiceMode mode,
    std::vector<std::string> vocabulary, std::string language)
{
    bool granted = false;
    std::exception_ptr failure;
    try {
        granted = co_await m_microphone->authorize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(run) || isCancellation(failure))
        co_return;
    if (failure) { // a source that breaks its promise never to fail must not leave the session busy
        co_await fail(failure, run, FailureSource::session);
        co_return;
    }
    if (!granted) {
        // The session stays open in `failed`: nothing further runs, and the next start
        // replaces it. No service call was made, so there is nothing to complete.
        m_phase.assign(Phase::failed);
        m_notice.assign(microphoneBlockedNotice());
        shortcutPressedAt.reset();
        if (onPermissionBlocked)
            onPermissionBlocked();
        co_return;
    }
    if (onPermissionGranted)
        onPermissionGranted();
    if (!isCurrent(run)) // the callback may have given the session up
        co_return;
    m_phase.assign(Phase::connecting);
    m_notice.assign(std::string{kConnectingNotice});
    if (!isCurrent(run)) // a phase observer gave the session up before the microphone started
        co_return;
    const auto taskId = randomUuid();
    m_taskID = taskId;

    std::shared_ptr<ChunkStream> audio;
    try {
        audio = m_microphone->start();
        if (!audio)
            throw MicrophoneError{MicrophoneError::Kind::unavailable};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await fail(failure, run, FailureSource::session);
        co_return;
    }

    // Recording begins before the voice task exists: audio waits in the chunk stream until
    // the service is ready.
    m_phase.assign(Phase::recording);
    m_notice.assign(std::string{kRecordingStartedNotice});
    logSincePress("microphone recording");
    shortcutPressedAt.reset();
    startTimer(run);

    const auto cleaned = CommonVocabulary::cleaned(vocabulary);
    VoiceTaskCreation creation;
    try {
        creation = co_await service->createVoice(mode, taskId, cleaned, language);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isCurrent(run) && !isCancellation(failure))
            co_await fail(failure, run, FailureSource::session);
        co_return;
    }
    if (!isCurrent(run)) {
        // The task was created for a session given up meanwhile: it must not stay open at
        // the service.
        try {
            co_await service->cancelVoice(taskId);
        } catch (...) {
        }
        co_return;
    }

    std::shared_ptr<VoiceChannel> channel;
    try {
        channel = service->channel(creation);
        if (!channel)
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await fail(failure, run, FailureSource::session);
        co_return;
    }
    m_attempt = creation.task.attempt;
    m_channel = channel;
    try {
        co_await channel->connect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isCurrent(run) && !isCancellation(failure))
            co_await fail(failure, run, FailureSource::session);
        co_return;
    }
    co_await receiveUpdates(run, std::move(audio), std::move(channel));
}

Awaitable<void> VoiceCoordinator::receiveUpdates(
    Generation::Id run, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    for (;;) {
        if (!isCurrent(run))
            co_return;
        std::optional<VoiceUpdate> update;
        std::exception_ptr failure;
        try {
            update = co_await channel->receive();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (isCurrent(run) && !isCancellation(failure))
                co_await fail(failure, run, FailureSource::session);
            co_return;
        }
        if (!update)
            continue; // a frame the stream ignores
        if (!isCurrent(run))
            co_return;
        // Named first: g++ 12 destroys an aggregate temporary of a co_await expression twice.
        const auto received = std::move(*update);
        if (co_await handle(received, run, audio, channel) == Next::end)
            co_return;
    }
}

Awaitable<VoiceCoordinator::Next> VoiceCoordinator::handle(
    VoiceUpdate update, Generation::Id run, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    auto& value = update.value;
    if (const auto* transcript = std::get_if<VoiceUpdate::Transcript>(&value)) {
        m_sentences.insert_or_assign(transcript->sentenceId, transcript->text);
        m_original.assign(originalFromSentences());
        co_return Next::receive;
    }
    if (auto* recognized = std::get_if<VoiceUpdate::Recognized>(&value)) {
        m_original.assign(std::move(recognized->text));
        co_return Next::receive;
    }
    if (std::holds_alternative<VoiceUpdate::Ready>(value)) {
        // The stream accepts one "ready"; a sender that already runs is the only consumer
        // the chunk stream may have.
        if (m_sender.isValid())
            co_return Next::receive;
        if (!m_finishRequested)
            m_notice.assign("正在录音，" + recordingHint + "。");
        m_sender = Task<void>::spawn(m_ui, runSender(weak_from_this(), run, audio, channel));
        if (m_finishRequested)
            startFinishingSend(run, m_sender, channel);
        co_return Next::receive;
    }
    if (std::holds_alternative<VoiceUpdate::Processing>(value)
        || std::holds_alternative<VoiceUpdate::RecordingLimit>(value)) {
        serviceStoppedRecording();
        co_return Next::receive;
    }
    if (std::holds_alternative<VoiceUpdate::Cancelled>(value)) {
        if (m_phase.get() == Phase::confirming) {
            // A plain cancel leaves a shown result alone, which would leave the session
            // busy for good. It ends as a failure after the result does: the text stays,
            // and the usage is looked up once more.
            const auto cancelled = std::make_exception_ptr(TaskCancelledByService{});
            co_await fail(cancelled, run, FailureSource::session);
            co_return Next::end;
        }
        cancel(Force::no);
        co_return Next::end;
    }
    if (const auto* result = std::get_if<VoiceUpdate::Result>(&value)) {
        const auto finished = *result;
        co_return co_await handleResult(finished, run, channel);
    }
    if (const auto* receipt = std::get_if<VoiceReceipt>(&value)) {
        const auto usage = *receipt;
        co_await handleReceipt(usage, channel);
        co_return Next::end;
    }
    if (const auto* failure = std::get_if<VoiceUpdate::Failure>(&value)) {
        const auto error = std::make_exception_ptr(ConsumerServiceError::server(failure->code));
        co_await fail(error, run, FailureSource::session);
        co_return Next::end;
    }
    co_return Next::receive;
}

void VoiceCoordinator::serviceStoppedRecording()
{
    if (!m_recordingEnded) // an earlier end by the user keeps its time
        m_recordingEnded = m_monotonic.now();
    m_serverStoppedRecording = true;
    m_microphone->stop();
    stopTimer();
    m_phase.assign(Phase::processing);
    m_notice.assign(std::string{kProcessingNotice});
}

Awaitable<VoiceCoordinator::Next> VoiceCoordinator::handleResult(
    VoiceUpdate::Result update, Generation::Id run, std::shared_ptr<VoiceChannel> channel)
{
    if (m_result->has_value())
        co_return Next::receive; // one result per session
    m_polishFallback = !update.polished;
    if (m_recordingEnded)
        m_stopToResultMilliseconds
            = std::max<std::int64_t>(wholeMilliseconds(m_monotonic.now() - *m_recordingEnded), 0);
    m_microphone->stop();
    stopTimer();

    auto record = TextRecord{
        .id = m_taskID && isUuid(*m_taskID) ? *m_taskID : randomUuid(),
        .createdAt = m_wall.nowMilliseconds(),
        .original = update.original,
        .result = std::move(update.text),
        .kind = TextRecordKind::voice,
        .seconds = m_elapsedSeconds.get(),
    };
    m_original.assign(std::move(update.original));
    m_result.assign(record);
    m_phase.assign(Phase::confirming);
    m_notice.assign(std::string{kConfirmingNotice});
    if (onResult)
        onResult(record);
    if (!isCurrent(run))
        co_return Next::end;

    std::exception_ptr failure;
    try {
        co_await channel->confirmDelivery(std::move(update.deliveryId));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isCurrent(run) && !isCancellation(failure))
            co_await fail(failure, run, FailureSource::session);
        co_return Next::end;
    }
    co_return Next::receive;
}

Awaitable<void> VoiceCoordinator::handleReceipt(VoiceReceipt receipt, std::shared_ptr<VoiceChannel> channel)
{
    const auto charged = receipt.chargedUnits;
    m_receipt.assign(std::move(receipt));
    m_phase.assign(Phase::completed);
    m_notice.assign(m_polishFallback ? std::string{kPolishFallbackNotice} : completionNotice(charged));
    endSession();
    m_channel = nullptr;
    m_taskID.reset();
    m_sender = {}; // it ends at its next check
    m_timer.cancel();
    try {
        co_await channel->close();
    } catch (...) {
        // Closing never fails; a cancel meeting it here does not undo the completion.
    }
    if (onCompletion)
        onCompletion();
}

std::string VoiceCoordinator::originalFromSentences() const
{
    std::string joined;
    for (const auto& [sentence, text] : m_sentences)
        joined += text;
    return joined;
}

Awaitable<void> VoiceCoordinator::runSender(std::weak_ptr<VoiceCoordinator> weak, Generation::Id run,
    std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    co_await self->sendAudio(run, std::move(audio), std::move(channel));
}

Awaitable<void> VoiceCoordinator::sendAudio(
    Generation::Id run, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    std::exception_ptr failure;
    try {
        for (;;) {
            auto chunk = co_await audio->next();
            if (!chunk)
                co_return; // the microphone was stopped and its buffer is drained
            if (!isCurrent(run))
                co_return;
            co_await channel->sendAudio(std::move(*chunk));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the service has ended the recording, a chunk it no longer takes is no failure.
    if (isCancellation(failure) || !isCurrent(run) || recordingEndedByService())
        co_return;
    co_await fail(failure, run, FailureSource::sender);
}

bool VoiceCoordinator::recordingEndedByService() const noexcept
{
    // A result means the same as a "processing" update: the service has stopped taking
    // audio, whether or not it said so first.
    return m_serverStoppedRecording || m_result->has_value();
}

void VoiceCoordinator::startFinishingSend(Generation::Id run, Task<void> sender, std::shared_ptr<VoiceChannel> channel)
{
    // Not kept: it ends by itself once the sender has ended and the frame is out.
    (void)Task<void>::spawn(m_ui, sendFinish(weak_from_this(), run, std::move(sender), std::move(channel)));
}

Awaitable<void> VoiceCoordinator::sendFinish(
    std::weak_ptr<VoiceCoordinator> weak, Generation::Id run, Task<void> sender, std::shared_ptr<VoiceChannel> channel)
{
    if (sender.isValid()) {
        try {
            co_await sender.join(); // the microphone is stopped: it ends after the last buffered chunk
        } catch (...) {
            // Cancelled with its session, or failed: the checks below decide.
        }
    }
    {
        const auto self = weak.lock();
        if (!self || !self->isCurrent(run))
            co_return;
        // The service ended the recording itself: there is nothing left to finish, and the
        // stream would refuse the frame.
        if (self->recordingEndedByService())
            co_return;
    }
    std::exception_ptr failure;
    try {
        co_await channel->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || isCancellation(failure))
        co_return;
    const auto self = weak.lock();
    if (!self || !self->isCurrent(run))
        co_return;
    if (isStreamRefusal(failure)) {
        // The stream left `recording` before the update that says why reached us: the
        // service ended the recording, or its result or end is on its way. The receiving
        // loop decides how the session ends; failing here would lose a text still coming.
        logDefault(LogCategory::voice,
            "Finish not sent for task " + self->m_taskID.value_or("") + ": the stream had already stopped recording");
        co_return;
    }
    co_await self->fail(failure, run, FailureSource::other);
}

void VoiceCoordinator::startTimer(Generation::Id run)
{
    const auto began = m_monotonic.now();
    m_recordingBegan = began;
    if (onRecordingBegan)
        onRecordingBegan();
    m_timer = Task<void>::spawn(m_ui, runTimer(weak_from_this(), run, began, m_monotonic));
}

void VoiceCoordinator::stopTimer()
{
    if (m_recordingBegan) {
        m_elapsedSeconds.assign(wholeSeconds(m_monotonic.now() - *m_recordingBegan));
        if (onRecordingEnded)
            onRecordingEnded();
    }
    m_recordingBegan.reset();
    m_timer.cancel();
    m_timer = {};
}

Awaitable<void> VoiceCoordinator::runTimer(
    std::weak_ptr<VoiceCoordinator> weak, Generation::Id run, Duration began, MonotonicClock& clock)
{
    if (co_await taskCancelled())
        co_return;
    for (;;) {
        co_await clock.sleep(1s); // a stopped timer ends here with Cancelled
        if (co_await taskCancelled())
            co_return;
        const auto self = weak.lock();
        if (!self || !self->isCurrent(run) || self->m_phase.get() != Phase::recording)
            co_return;
        const auto elapsed = wholeSeconds(clock.now() - began);
        self->m_elapsedSeconds.assign(elapsed);
        if (elapsed >= kMaxRecordingSeconds) {
            self->finish();
            co_return;
        }
        if (elapsed >= kLimitWarningSeconds)
            self->m_notice.assign(limitNotice(elapsed));
        if (co_await taskCancelled())
            co_return;
    }
}

void VoiceCoordinator::finish()
{
    if (m_phase.get() == Phase::authorizing) {
        cancel(Force::no);
        return;
    }
    if (m_phase.get() != Phase::recording || !m_sessionOpen)
        return;
    const auto run = m_generation.current();
    logDefault(LogCategory::voice,
        "Finish requested for task " + m_taskID.value_or("") + ", elapsed seconds "
            + std::to_string(m_elapsedSeconds.get()));
    m_finishRequested = true;
    m_recordingEnded = m_monotonic.now();
    m_microphone->stop();
    stopTimer();
    m_phase.assign(Phase::processing);
    m_notice.assign(std::string{kProcessingNotice});
    if (!m_channel)
        return;
    // Before "ready" there is no sender yet: the ready update starts both.
    if (m_sender.isValid())
        startFinishingSend(run, m_sender, m_channel);
}

void VoiceCoordinator::cancel(Force force)
{
    if (force == Force::no && m_phase.get() == Phase::confirming)
        return; // a shown result is not given up by a plain cancel
    const bool wasBusy = busy();
    endSession();
    m_microphone->stop();
    stopTimer();
    m_sender.cancel();
    m_receiver.cancel();
    auto channel = std::exchange(m_channel, nullptr);
    auto taskId = std::exchange(m_taskID, std::nullopt);
    auto service = m_service;
    m_timer = {};
    m_sender = {};
    m_receiver = {};
    if (wasBusy) {
        m_phase.assign(Phase::cancelled);
        const bool kept = m_result->has_value();
        m_notice.assign(std::string{kept ? kCancelledKeptNotice : kCancelledNotice});
        if (!kept) {
            m_original.assign({});
            m_sentences.clear();
        }
    }
    (void)Task<void>::spawn(m_ui, cleanUpCancelled(std::move(channel), std::move(taskId), std::move(service)));
}

Awaitable<void> VoiceCoordinator::cleanUpCancelled(
    std::shared_ptr<VoiceChannel> channel, std::optional<std::string> taskId, std::shared_ptr<VoiceService> service)
{
    if (channel)
        co_await channel->cancel();
    if (taskId && service) {
        try {
            co_await service->cancelVoice(*taskId);
        } catch (...) {
            // The service drops an abandoned task by itself; nothing to tell anyone.
        }
    }
}

void VoiceCoordinator::audioFailed(std::exception_ptr error)
{
    const auto phase = m_phase.get();
    if ((phase != Phase::connecting && phase != Phase::recording) || !m_sessionOpen)
        return;
    const auto run = m_generation.current();
    (void)Task<void>::spawnCallable(
        m_ui, [self = shared_from_this(), error = std::move(error), run]() -> Awaitable<void> {
            co_await self->fail(error, run, FailureSource::other);
        });
}

Awaitable<void> VoiceCoordinator::fail(std::exception_ptr error, Generation::Id run, FailureSource source)
{
    if (!isCurrent(run))
        co_return;
    logError(LogCategory::voice, "Failed task " + m_taskID.value_or("") + ", category " + failureCategory(error));
    m_microphone->stop();
    stopTimer();
    if (source != FailureSource::sender)
        m_sender.cancel();
    m_phase.assign(Phase::failed);
    m_notice.assign(m_result->has_value() ? std::string{kKeptTextNotice} : message(error, m_reachability->online()));
    // Taken now, not after the status lookup below: a start in between must not find the
    // dead session's socket and drop it unclosed.
    auto channel = std::exchange(m_channel, nullptr);

    if (m_result->has_value() && m_taskID && m_service) {
        // The stream broke after the text was shown: the service may still have recorded
        // the usage, and its task status says so.
        const auto service = m_service;
        const auto taskId = *m_taskID;
        const auto attempt = m_attempt;
        std::optional<ConsumerTaskStatus> status;
        try {
            status = co_await service->taskStatus(taskId);
        } catch (...) {
            // No status: the failure stands.
        }
        if (isCurrent(run) && status && isAcceptableStatusReceipt(*status, taskId, attempt)) {
            const auto charged = status->receipt->chargedUnits;
            m_receipt.assign(*status->receipt);
            m_phase.assign(Phase::completed);
            m_notice.assign(completionNotice(charged));
        }
    }

    if (!isCurrent(run)) {
        // A start or cancel came in between and has taken over; only the socket is ours.
        if (channel)
            (void)Task<void>::spawn(m_ui, cleanUpFailed({}, nullptr, std::nullopt, std::move(channel)));
        co_return;
    }
    endSession();
    // A task of its own: cancelling whoever failed (the session task, on an account change)
    // must not leave the socket open or the session without its completion.
    const auto cleanUp
        = Task<void>::spawn(m_ui, cleanUpFailed(weak_from_this(), m_service, m_taskID, std::move(channel)));
    co_await cleanUp.join();
}

Awaitable<void> VoiceCoordinator::cleanUpFailed(std::weak_ptr<VoiceCoordinator> weak,
    std::shared_ptr<VoiceService> service, std::optional<std::string> taskId, std::shared_ptr<VoiceChannel> channel)
{
    if (taskId && service) {
        try {
            co_await service->cancelVoice(*taskId);
        } catch (...) {
        }
    }
    if (channel)
        co_await channel->close();
    if (const auto self = weak.lock(); self && self->onCompletion)
        self->onCompletion();
}

} // namespace velmora
