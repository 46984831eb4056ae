#include "voice/VoiceCoordinator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "runtime/Cancelled.h"
#include "service/ConsumerServiceError.h"
#include "service/NetworkReachability.h"
#include "support/Digest.h"
#include "support/Log.h"
#include "voice/CommonVocabulary.h"
#include "voice/MicrophoneError.h"

namespace velmora {

namespace {

using namespace std::chrono_literals;
using Phase = VoiceCoordinator::Phase;

// The service cancelled the task after its result was shown. Not a service code: only the
// failure path's log line names it.
class TaskCancelledByService final : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "task cancelled by the service"; }
};

// Whole seconds drop the fraction; milliseconds drop the sub-millisecond rest.
std::int64_t wholeSeconds(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

std::int64_t wholeMilliseconds(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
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

std::string VoiceCoordinator::message(const std::exception_ptr& error)
{
    return message(error, NetworkReachability::shared()->online());
}

std::string VoiceCoordinator::message(const std::exception_ptr& error, bool online)
{
    return VoiceMessages::forError(error, online);
}

const std::string& VoiceCoordinator::microphoneBlockedNotice()
{
    return VoiceMessages::microphoneBlocked();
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

VoiceCoordinator::SessionPtr VoiceCoordinator::endSession() noexcept
{
    m_generation.next();
    return std::exchange(m_session, nullptr);
}

template <typename T>
Awaitable<VoiceCoordinator::Outcome<T>> VoiceCoordinator::valueOrFail(Awaitable<T> operation, SessionPtr session)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return std::monostate{};
        } else {
            co_return co_await std::move(operation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCurrent(*session) && !isCancellation(failure))
        co_await fail(failure, session, FailureSource::session);
    co_return std::nullopt;
}

// ---- A dictation from start to its open stream

void VoiceCoordinator::attach(std::shared_ptr<VoiceService> service)
{
    cancel(Force::yes);
    m_service = std::move(service);
    m_result = std::nullopt;
    m_original = std::string{};
    m_receipt = std::nullopt;
    m_elapsedSeconds = 0;
    m_stopToResultMilliseconds.reset();
    m_phase = Phase::idle;
    m_notice = std::string{m_service ? VoiceMessages::kIdle : VoiceMessages::kSignIn};
}

void VoiceCoordinator::start(VoiceMode mode, std::vector<std::string> vocabulary, std::string language)
{
    // Reset before the busy check on purpose: every start clears it, the refused ones too.
    // That is the coordinator's contract: a start refused while a result is confirming makes
    // the receipt that follows report its charged units rather than the untidied-text
    // notice. It is also why the flag lives outside the Session: a refused start has none.
    m_polishFallback = false;
    if (busy())
        return;
    if (!m_service) {
        m_notice = std::string{VoiceMessages::kSignIn};
        return;
    }
    // A session can outlive its busy phases: refused permission, or a failure still
    // looking up its usage. Its sender must not read the next recording's audio.
    if (const auto previous = endSession())
        previous->sender.cancel();
    const auto current = std::make_shared<Session>();
    current->run = m_generation.current();
    current->service = m_service;
    m_session = current;
    m_result = std::nullopt;
    m_receipt = std::nullopt;
    m_original = std::string{};
    m_elapsedSeconds = 0;
    m_stopToResultMilliseconds.reset();
    m_phase = Phase::authorizing;
    m_notice = std::string{VoiceMessages::kPreparing};
    current->receiver = Task<void>::spawn(
        m_ui, runSession(weak_from_this(), current, mode, std::move(vocabulary), std::move(language)));
}

Awaitable<void> VoiceCoordinator::runSession(std::weak_ptr<VoiceCoordinator> weak, SessionPtr session, VoiceMode mode,
    std::vector<std::string> vocabulary, std::string language)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    co_await self->session(std::move(session), mode, std::move(vocabulary), std::move(language));
}

Awaitable<void> VoiceCoordinator::session(
    SessionPtr session, VoiceMode mode, std::vector<std::string> vocabulary, std::string language)
{
    // A source that breaks its promise never to fail must not leave the session busy: its
    // error takes the failure path like any other.
    auto authorizing = m_microphone->authorize();
    const auto granted = co_await valueOrFail(std::move(authorizing), session);
    if (!granted || !isCurrent(*session))
        co_return;
    if (!*granted) {
        // The session stays in `failed`: nothing further runs, and the next start
        // replaces it. No service call was made, so there is nothing to complete.
        m_phase = Phase::failed;
        m_notice = microphoneBlockedNotice();
        shortcutPressedAt.reset();
        if (onPermissionBlocked)
            onPermissionBlocked();
        co_return;
    }
    if (onPermissionGranted)
        onPermissionGranted();
    if (!isCurrent(*session)) // the callback may have given the session up
        co_return;
    m_phase = Phase::connecting;
    m_notice = std::string{VoiceMessages::kConnecting};
    if (!isCurrent(*session)) // a phase observer gave the session up before the microphone started
        co_return;
    const auto taskId = randomUuid();
    session->taskID = taskId;

    std::shared_ptr<ChunkStream> audio;
    std::exception_ptr failure;
    try {
        audio = m_microphone->start();
        if (!audio)
            throw MicrophoneError{MicrophoneError::Kind::unavailable};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await fail(failure, session, FailureSource::session);
        co_return;
    }

    // Recording begins before the voice task exists: audio waits in the chunk stream until
    // the service is ready.
    m_phase = Phase::recording;
    m_notice = std::string{VoiceMessages::kRecordingStarted};
    logSincePress("microphone recording");
    shortcutPressedAt.reset();
    startTimer(*session);

    const auto cleaned = CommonVocabulary::cleaned(vocabulary);
    auto creating = session->service->createVoice(mode, taskId, cleaned, language);
    const auto creation = co_await valueOrFail(std::move(creating), session);
    if (!creation)
        co_return;
    if (!isCurrent(*session)) {
        // The task was created for a session given up meanwhile: it must not stay open at
        // the service.
        try {
            co_await session->service->cancelVoice(taskId);
        } catch (...) {
        }
        co_return;
    }

    std::shared_ptr<VoiceChannel> channel;
    try {
        channel = session->service->channel(*creation);
        if (!channel)
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await fail(failure, session, FailureSource::session);
        co_return;
    }
    session->attempt = creation->task.attempt;
    session->channel = channel;
    auto connecting = channel->connect();
    if (!co_await valueOrFail(std::move(connecting), session))
        co_return;
    co_await receiveUpdates(std::move(session), std::move(audio), std::move(channel));
}

// ---- The stream's updates, up to the receipt

Awaitable<void> VoiceCoordinator::receiveUpdates(
    SessionPtr session, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    for (;;) {
        if (!isCurrent(*session))
            co_return;
        auto receiving = channel->receive();
        auto update = co_await valueOrFail(std::move(receiving), session);
        if (!update)
            co_return;
        if (!*update)
            continue; // a frame the stream ignores
        if (!isCurrent(*session))
            co_return;
        // Named first: g++ 12 destroys an aggregate temporary of a co_await expression twice.
        const auto received = std::move(**update);
        if (co_await handle(received, session, audio, channel) == Next::end)
            co_return;
    }
}

Awaitable<VoiceCoordinator::Next> VoiceCoordinator::handle(
    VoiceUpdate update, SessionPtr session, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    auto& value = update.value;
    if (const auto* transcript = std::get_if<VoiceUpdate::Transcript>(&value)) {
        session->sentences.insert_or_assign(transcript->sentenceId, transcript->text);
        std::string joined;
        for (const auto& [sentence, text] : session->sentences)
            joined += text;
        // A transcript comes with every audio frame the service takes; one that leaves the
        // text as it was is no change, and announcing it would send every watcher (the
        // page's whole state, the tray's menu) round again.
        if (joined != m_original.get())
            m_original = std::move(joined);
        co_return Next::receive;
    }
    if (auto* recognized = std::get_if<VoiceUpdate::Recognized>(&value)) {
        if (recognized->text != m_original.get())
            m_original = std::move(recognized->text);
        co_return Next::receive;
    }
    if (std::holds_alternative<VoiceUpdate::Ready>(value)) {
        // The stream accepts one "ready"; a sender that already runs is the only consumer
        // the chunk stream may have.
        if (session->sender.isValid())
            co_return Next::receive;
        if (!session->finishRequested)
            m_notice = VoiceMessages::recording(recordingHint);
        session->sender = Task<void>::spawn(m_ui, runSender(weak_from_this(), session, audio, channel));
        if (session->finishRequested)
            startFinishingSend(session, channel);
        co_return Next::receive;
    }
    if (std::holds_alternative<VoiceUpdate::Processing>(value)
        || std::holds_alternative<VoiceUpdate::RecordingLimit>(value)) {
        serviceStoppedRecording(*session);
        co_return Next::receive;
    }
    if (std::holds_alternative<VoiceUpdate::Cancelled>(value)) {
        if (m_phase.get() == Phase::confirming) {
            // A plain cancel leaves a shown result alone, which would leave the session
            // busy for good. It ends as a failure after the result does: the text stays,
            // and the usage is looked up once more.
            const auto cancelled = std::make_exception_ptr(TaskCancelledByService{});
            co_await fail(cancelled, session, FailureSource::session);
            co_return Next::end;
        }
        cancel(Force::no);
        co_return Next::end;
    }
    if (const auto* result = std::get_if<VoiceUpdate::Result>(&value)) {
        const auto finished = *result;
        co_return co_await handleResult(finished, session, channel);
    }
    if (const auto* receipt = std::get_if<VoiceReceipt>(&value)) {
        const auto usage = *receipt;
        co_await handleReceipt(usage, channel);
        co_return Next::end;
    }
    if (const auto* failure = std::get_if<VoiceUpdate::Failure>(&value)) {
        const auto error = std::make_exception_ptr(ConsumerServiceError::server(failure->code));
        co_await fail(error, session, FailureSource::session);
        co_return Next::end;
    }
    co_return Next::receive;
}

void VoiceCoordinator::serviceStoppedRecording(Session& session)
{
    if (!session.recordingEnded) // an earlier end by the user keeps its time
        session.recordingEnded = m_monotonic.now();
    session.serverStoppedRecording = true;
    m_microphone->stop();
    stopTimer(session);
    m_phase = Phase::processing;
    m_notice = std::string{VoiceMessages::kProcessing};
}

Awaitable<VoiceCoordinator::Next> VoiceCoordinator::handleResult(
    VoiceUpdate::Result update, SessionPtr session, std::shared_ptr<VoiceChannel> channel)
{
    if (m_result->has_value())
        co_return Next::receive; // one result per session
    m_polishFallback = !update.polished;
    if (session->recordingEnded)
        m_stopToResultMilliseconds
            = std::max<std::int64_t>(wholeMilliseconds(m_monotonic.now() - *session->recordingEnded), 0);
    m_microphone->stop();
    stopTimer(*session);

    auto record = TextRecord{
        .id = session->taskID && isUuid(*session->taskID) ? *session->taskID : randomUuid(),
        .createdAt = m_wall.nowMilliseconds(),
        .original = update.original,
        .result = std::move(update.text),
        .kind = TextRecordKind::voice,
        .seconds = m_elapsedSeconds.get(),
    };
    m_original = std::move(update.original);
    m_result = record;
    m_phase = Phase::confirming;
    m_notice = std::string{VoiceMessages::kConfirming};
    if (onResult)
        onResult(record);
    if (!isCurrent(*session))
        co_return Next::end;

    auto confirming = channel->confirmDelivery(std::move(update.deliveryId));
    if (!co_await valueOrFail(std::move(confirming), session))
        co_return Next::end;
    co_return Next::receive;
}

Awaitable<void> VoiceCoordinator::handleReceipt(VoiceReceipt receipt, std::shared_ptr<VoiceChannel> channel)
{
    const auto charged = receipt.chargedUnits;
    m_receipt = std::move(receipt);
    m_phase = Phase::completed;
    m_notice = m_polishFallback ? std::string{VoiceMessages::kPolishFallback} : VoiceMessages::completion(charged);
    // The sender is left to end at its next check; the timer stopped with the result.
    if (const auto ended = endSession())
        ended->timer.cancel();
    try {
        co_await channel->close();
    } catch (...) {
        // Closing never fails; a cancel meeting it here does not undo the completion.
    }
    if (onCompletion)
        onCompletion();
}

// ---- The audio, forwarded from "ready" on, and the end of the recording

Awaitable<void> VoiceCoordinator::runSender(std::weak_ptr<VoiceCoordinator> weak, SessionPtr session,
    std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    co_await self->sendAudio(std::move(session), std::move(audio), std::move(channel));
}

Awaitable<void> VoiceCoordinator::sendAudio(
    SessionPtr session, std::shared_ptr<ChunkStream> audio, std::shared_ptr<VoiceChannel> channel)
{
    std::exception_ptr failure;
    try {
        for (;;) {
            auto chunk = co_await audio->next();
            if (!chunk)
                co_return; // the microphone was stopped and its buffer is drained
            if (!isCurrent(*session))
                co_return;
            co_await channel->sendAudio(std::move(*chunk));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the service has ended the recording, a chunk it no longer takes is no failure.
    if (isCancellation(failure) || !isCurrent(*session) || recordingEndedByService(*session))
        co_return;
    co_await fail(failure, session, FailureSource::sender);
}

bool VoiceCoordinator::recordingEndedByService(const Session& session) const noexcept
{
    // A result means the same as a "processing" update: the service has stopped taking
    // audio, whether or not it said so first.
    return session.serverStoppedRecording || m_result->has_value();
}

void VoiceCoordinator::finish()
{
    if (m_phase.get() == Phase::authorizing) {
        cancel(Force::no);
        return;
    }
    if (m_phase.get() != Phase::recording || !m_session)
        return;
    const auto session = m_session;
    logDefault(LogCategory::voice,
        "Finish requested for task " + session->taskID.value_or("") + ", elapsed seconds "
            + std::to_string(m_elapsedSeconds.get()));
    session->finishRequested = true;
    session->recordingEnded = m_monotonic.now();
    m_microphone->stop();
    stopTimer(*session);
    m_phase = Phase::processing;
    m_notice = std::string{VoiceMessages::kProcessing};
    // Before "ready" there is neither a sender nor, perhaps, a channel: the ready update
    // starts both.
    if (session->channel && session->sender.isValid())
        startFinishingSend(session, session->channel);
}

void VoiceCoordinator::startFinishingSend(const SessionPtr& session, std::shared_ptr<VoiceChannel> channel)
{
    // Not kept: it ends by itself once the sender has ended and the frame is out.
    (void)Task<void>::spawn(m_ui, sendFinish(weak_from_this(), session, session->sender, std::move(channel)));
}

Awaitable<void> VoiceCoordinator::sendFinish(
    std::weak_ptr<VoiceCoordinator> weak, SessionPtr session, Task<void> sender, std::shared_ptr<VoiceChannel> channel)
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
        if (!self || !self->isCurrent(*session))
            co_return;
        // The service ended the recording itself: there is nothing left to finish, and the
        // stream would refuse the frame.
        if (self->recordingEndedByService(*session))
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
    if (!self || !self->isCurrent(*session))
        co_return;
    if (isStreamRefusal(failure)) {
        // The stream left `recording` before the update that says why reached us: the
        // service ended the recording, or its result or end is on its way. The receiving
        // loop decides how the session ends; failing here would lose a text still coming.
        logDefault(LogCategory::voice,
            "Finish not sent for task " + session->taskID.value_or("") + ": the stream had already stopped recording");
        co_return;
    }
    co_await self->fail(failure, session, FailureSource::other);
}

void VoiceCoordinator::startTimer(Session& session)
{
    const auto began = m_monotonic.now();
    session.recordingBegan = began;
    if (onRecordingBegan)
        onRecordingBegan();
    session.timer = Task<void>::spawn(m_ui, runTimer(weak_from_this(), session.run, began, m_monotonic));
}

void VoiceCoordinator::stopTimer(Session& session)
{
    if (session.recordingBegan) {
        m_elapsedSeconds = wholeSeconds(m_monotonic.now() - *session.recordingBegan);
        if (onRecordingEnded)
            onRecordingEnded();
    }
    session.recordingBegan.reset();
    session.timer.cancel();
    session.timer = {};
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
        if (!self || !self->m_session || !self->m_generation.isCurrent(run) || self->m_phase.get() != Phase::recording)
            co_return;
        const auto elapsed = wholeSeconds(clock.now() - began);
        self->m_elapsedSeconds = elapsed;
        if (elapsed >= kMaxRecordingSeconds) {
            self->finish();
            co_return;
        }
        if (elapsed >= kLimitWarningSeconds)
            self->m_notice = VoiceMessages::limit(kMaxRecordingSeconds - elapsed);
        if (co_await taskCancelled())
            co_return;
    }
}

// ---- The ends that are no completion: cancel and failure

void VoiceCoordinator::cancel(Force force)
{
    if (force == Force::no && m_phase.get() == Phase::confirming)
        return; // a shown result is not given up by a plain cancel
    const bool wasBusy = busy();
    const auto ended = endSession();
    m_microphone->stop();
    std::shared_ptr<VoiceChannel> channel;
    std::optional<std::string> taskId;
    if (ended) {
        stopTimer(*ended);
        ended->sender.cancel();
        ended->receiver.cancel();
        channel = std::exchange(ended->channel, nullptr);
        taskId = ended->taskID;
    }
    if (wasBusy) {
        m_phase = Phase::cancelled;
        const bool kept = m_result->has_value();
        m_notice = std::string{kept ? VoiceMessages::kCancelledKept : VoiceMessages::kCancelled};
        if (!kept)
            m_original = std::string{};
    }
    (void)Task<void>::spawn(m_ui, cleanUpCancelled(std::move(channel), std::move(taskId), m_service));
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
    if ((phase != Phase::connecting && phase != Phase::recording) || !m_session)
        return;
    (void)Task<void>::spawnCallable(
        m_ui, [self = shared_from_this(), error = std::move(error), session = m_session]() -> Awaitable<void> {
            co_await self->fail(error, session, FailureSource::other);
        });
}

Awaitable<void> VoiceCoordinator::fail(std::exception_ptr error, SessionPtr session, FailureSource source)
{
    if (!isCurrent(*session))
        co_return;
    logError(
        LogCategory::voice, "Failed task " + session->taskID.value_or("") + ", category " + failureCategory(error));
    m_microphone->stop();
    stopTimer(*session);
    if (source != FailureSource::sender)
        session->sender.cancel();
    m_phase = Phase::failed;
    m_notice = m_result->has_value() ? std::string{VoiceMessages::kKeptText} : message(error, m_reachability->online());
    // Taken now, not after the status lookup below: a start in between must not find the
    // dead session's socket and drop it unclosed.
    auto channel = std::exchange(session->channel, nullptr);

    if (m_result->has_value() && session->taskID && session->service) {
        // The stream broke after the text was shown: the service may still have recorded
        // the usage, and its task status says so.
        std::optional<ConsumerTaskStatus> status;
        try {
            status = co_await session->service->taskStatus(*session->taskID);
        } catch (...) {
            // No status: the failure stands.
        }
        if (isCurrent(*session) && status && isAcceptableStatusReceipt(*status, *session->taskID, session->attempt)) {
            const auto charged = status->receipt->chargedUnits;
            m_receipt = *status->receipt;
            m_phase = Phase::completed;
            m_notice = VoiceMessages::completion(charged);
        }
    }

    if (!isCurrent(*session)) {
        // A start or cancel came in between and has taken over; only the socket is ours.
        if (channel)
            (void)Task<void>::spawn(m_ui, cleanUpFailed({}, nullptr, std::nullopt, std::move(channel)));
        co_return;
    }
    endSession();
    // A task of its own: cancelling whoever failed (the session task, on an account change)
    // must not leave the socket open or the session without its completion.
    const auto cleanUp = Task<void>::spawn(
        m_ui, cleanUpFailed(weak_from_this(), session->service, session->taskID, std::move(channel)));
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
