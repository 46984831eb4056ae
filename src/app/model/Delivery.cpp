// Delivering a dictated text: the paste into the captured field, the wait for the user's
// return, the practice box, the voice metrics with the onboarding flags, the edit watch,
// the flashes of cancelled and failed recordings and Escape.
#include "app/model/Dictation.h"

#include <utility>

#include "support/Digest.h"
#include "support/Log.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

using Phase = VoiceCoordinator::Phase;

constexpr std::string_view kComeBackFlash = "文字整理好了，回到原来的输入框就会自动写进去。";
constexpr std::string_view kCancelledFlash = "已取消";

bool takesEscape(Phase phase)
{
    return phase == Phase::authorizing || phase == Phase::connecting || phase == Phase::recording
        || phase == Phase::processing;
}

Awaitable<bool> wasCancelled()
{
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Whether `record` is still the text the coordinator shows.
bool stillShown(const VoiceCoordinator& voice, const TextRecord& record)
{
    const auto& shown = voice.result().get();
    return shown && shown->id == record.id;
}

std::string_view metricsInsertion(InsertionStatus status)
{
    switch (status) {
    case InsertionStatus::confirmed:
        return "confirmed";
    case InsertionStatus::pending:
        return "pending";
    case InsertionStatus::none:
    case InsertionStatus::copyOnly:
    case InsertionStatus::practice:
        break;
    }
    return "copy";
}

InsertionNotice noticeOf(InsertionOutcome outcome)
{
    switch (outcome) {
    case InsertionOutcome::verified:
        return InsertionNotice::verified;
    case InsertionOutcome::attempted:
        return InsertionNotice::attempted;
    case InsertionOutcome::changed:
        return InsertionNotice::changed;
    case InsertionOutcome::unavailable:
        return InsertionNotice::unavailable;
    }
    return InsertionNotice::unavailable;
}

InsertionStatus statusOf(InsertionOutcome outcome)
{
    switch (outcome) {
    case InsertionOutcome::verified:
        return InsertionStatus::confirmed;
    case InsertionOutcome::attempted:
        return InsertionStatus::pending;
    case InsertionOutcome::changed:
    case InsertionOutcome::unavailable:
        break;
    }
    return InsertionStatus::copyOnly;
}

} // namespace

// What the completion handler remembers for the report.
struct Dictation::MetricsRun {
    Generation::Id generation = 0;
    std::string interaction;
    TextRecord record;
    std::shared_ptr<ConsumerServiceClient> client;
    std::int64_t attempt = 0;
    std::optional<std::int64_t> stopToResultMs;
};

void Dictation::wire()
{
    const std::weak_ptr<Dictation> weak = weak_from_this();
    const auto& voice = m_c.voice;
    voice->onRecordingBegan = [weak] {
        if (auto self = weak.lock())
            self->recordingBegan();
    };
    voice->onRecordingEnded = [weak] {
        if (auto self = weak.lock(); self && self->m_recordingCues)
            self->m_recordingCues->ended();
    };
    voice->onResult = [weak](const TextRecord& record) {
        if (auto self = weak.lock())
            self->resultArrived(record);
    };
    voice->onCompletion = [weak] {
        if (auto self = weak.lock())
            self->sessionCompleted();
    };
    if (m_c.keyInterception) {
        m_escapeKey = std::make_unique<EscapeKeyWatcher>(m_c.ui, *m_c.keyInterception);
        m_escapeKey->action = [weak] {
            const auto self = weak.lock();
            if (self && takesEscape(self->m_c.voice->phase()))
                self->m_c.voice->cancel(VoiceCoordinator::Force::no);
        };
    }
    // Two watchers of the phase, each telling only real changes.
    auto lastFlashed = std::make_shared<std::optional<Phase>>();
    m_phaseWatches.push_back(voice->phase().subscribe([weak, lastFlashed](const Phase& phase) {
        if (std::exchange(*lastFlashed, phase) == phase)
            return;
        if (auto self = weak.lock())
            self->phaseFlash(phase);
    }));
    auto lastSwitched = std::make_shared<std::optional<Phase>>();
    m_phaseWatches.push_back(voice->phase().subscribe([weak, lastSwitched](const Phase& phase) {
        if (std::exchange(*lastSwitched, phase) == phase)
            return;
        if (auto self = weak.lock()) {
            self->escapeSwitch(phase);
            self->settleShortcutNotice(phase);
        }
    }));
}

void Dictation::escapeSwitch(Phase phase)
{
    if (!m_escapeKey)
        return;
    if (takesEscape(phase))
        m_escapeKey->start();
    else
        m_escapeKey->stop();
}

void Dictation::settleShortcutNotice(Phase phase)
{
    if (!m_pressNoticeShown || isBusy(phase))
        return;
    m_pressNoticeShown = false;
    m_hooks.settlePressNotice();
}

void Dictation::phaseFlash(Phase phase)
{
    if (phase != Phase::cancelled && phase != Phase::failed)
        return;
    // Decided on the next turn, once the session has settled its notice.
    asio::post(m_c.ui, [weak = weak_from_this(), phase] {
        const auto self = weak.lock();
        if (!self || self->m_voiceInteraction != "crossApp" || !self->m_reads.snapshot.get())
            return;
        if (phase == Phase::cancelled)
            self->m_c.flash->show(std::string{kCancelledFlash}, 1.2);
        else if (const auto& notice = self->m_c.voice->notice().get(); !notice.empty())
            self->m_c.flash->show(notice, 4);
    });
}

void Dictation::accountCleared()
{
    m_insertionTask.cancel();
    m_learningTask.cancel();
    forgetCapture();
    m_insertionNotice = InsertionNotice::none;
    m_insertionStatus = InsertionStatus::none;
}

void Dictation::ownPageInsertTaken(const OwnPageInsert& taken)
{
    if (m_ownPageInsert.get() == taken)
        m_ownPageInsert = std::nullopt;
}

void Dictation::setStatus(InsertionStatus status)
{
    m_insertionStatus = status;
}

void Dictation::resultArrived(const TextRecord& record)
{
    if (!m_reads.snapshot.get())
        return;
    if (m_capture.isValid() && !m_capture.isDone()) {
        // The field is still being read (the shortcut's keys still held, a window that
        // tells the accessibility service nothing, a busy desktop) and a quick answer
        // came first: the text waits for the capture rather than being left for copying.
        auto copy = record;
        copy.insertionStatus = std::string{insertionStatusText(InsertionStatus::pending)};
        setStatus(InsertionStatus::pending);
        m_c.session->receive(copy);
        m_insertionTask = Task<void>::spawn(
            m_c.ui, runDeliveryAfterCapture(weak_from_this(), m_capture, record, m_reads.accountGeneration.current()));
        ++m_insertionSerial;
        return;
    }
    if (auto target = deliver(record, std::exchange(m_insertionTarget, nullptr))) {
        m_insertionTask = Task<void>::spawn(
            m_c.ui, runPaste(weak_from_this(), std::move(target), record, m_reads.accountGeneration.current()));
        ++m_insertionSerial;
    }
}

std::shared_ptr<const TextInsertionTarget> Dictation::deliver(
    const TextRecord& record, std::shared_ptr<const TextInsertionTarget> target)
{
    auto copy = record;
    const bool toPractice = !target && m_startedInOwnWindow && frontIsOwnProcess();
    const auto status
        = target ? InsertionStatus::pending : (toPractice ? InsertionStatus::practice : InsertionStatus::copyOnly);
    copy.insertionStatus = std::string{insertionStatusText(status)};
    setStatus(status);
    if (target && m_insertionNotice.get() == InsertionNotice::none)
        m_insertionNotice = InsertionNotice::writing;
    m_c.session->receive(copy);
    m_startedInOwnWindow = false;
    if (toPractice)
        m_ownPageInsert = OwnPageInsert{.id = randomUuid(), .text = record.result};
    return target;
}

Awaitable<void> Dictation::runDeliveryAfterCapture(
    std::weak_ptr<Dictation> weak, Task<void> capture, TextRecord record, Generation::Id generation)
{
    try {
        co_await capture.join();
    } catch (const std::exception&) {
        // A capture that failed or was cancelled left no target; the checks below decide.
    }
    const bool cancelled = co_await wasCancelled();
    std::shared_ptr<const TextInsertionTarget> target;
    {
        const auto self = weak.lock();
        if (!self || !self->m_reads.accountGeneration.isCurrent(generation))
            co_return;
        if (cancelled || !stillShown(*self->m_c.voice, record)) {
            // Nothing is pasted: the text kept in our window must not say it is on its way.
            const auto& current = self->m_c.session->current();
            if (current && current->id == record.id) {
                auto copy = *current;
                copy.insertionStatus = std::string{insertionStatusText(InsertionStatus::copyOnly)};
                self->m_c.session->receive(std::move(copy));
            }
            co_return;
        }
        target = self->deliver(record, std::exchange(self->m_insertionTarget, nullptr));
    }
    if (target)
        co_await runPaste(std::move(weak), std::move(target), std::move(record), generation);
}

void Dictation::applyInsertionOutcome(InsertionOutcome outcome)
{
    m_insertionNotice = noticeOf(outcome);
    setStatus(statusOf(outcome));
}

Awaitable<void> Dictation::runPaste(std::weak_ptr<Dictation> weak, std::shared_ptr<const TextInsertionTarget> target,
    TextRecord record, Generation::Id generation)
{
    const auto outcome = co_await target->insert(record.result);
    const bool cancelled = co_await wasCancelled();
    {
        const auto self = weak.lock();
        if (!self || cancelled || !self->m_reads.accountGeneration.isCurrent(generation)
            || !stillShown(*self->m_c.voice, record))
            co_return;
        self->applyInsertionOutcome(outcome);
        if (outcome == InsertionOutcome::verified)
            self->startLearning(target, record.result, generation);
        // A window that shows no text to read back (a terminal, a canvas) may have taken
        // nothing: the user hears it where they work, and the text waits in our window.
        if (outcome == InsertionOutcome::attempted && !target->canVerify())
            self->m_c.flash->show(std::string{notice(outcome)}, 4);
        if (outcome != InsertionOutcome::changed || target->appInFront())
            co_return;
        // The user went elsewhere before the text came: paste it when they come back.
        self->m_insertionNotice = InsertionNotice::comeBack;
        self->m_c.flash->show(std::string{kComeBackFlash}, 3);
    }
    // The same task waits, so that cancelling the paste ends the wait too. A fresh task
    // would be lost: with nothing to wait for, this run can finish before its starter
    // stores its handle, which would then overwrite the new one.
    co_await runReturnWait(std::move(weak), std::move(target), std::move(record), generation);
}

Awaitable<void> Dictation::runReturnWait(std::weak_ptr<Dictation> weak,
    std::shared_ptr<const TextInsertionTarget> target, TextRecord record, Generation::Id generation)
{
    const auto outcome = co_await target->insertWhenBack(record.result, kReturnWait);
    const bool cancelled = co_await wasCancelled();
    const auto self = weak.lock();
    if (!self || cancelled || !self->m_reads.accountGeneration.isCurrent(generation)
        || !stillShown(*self->m_c.voice, record))
        co_return;
    self->applyInsertionOutcome(outcome);
    switch (outcome) {
    case InsertionOutcome::verified:
        self->startLearning(target, record.result, generation);
        break;
    case InsertionOutcome::changed:
    case InsertionOutcome::unavailable:
        self->m_c.flash->show(std::string{notice(outcome)}, 4);
        break;
    case InsertionOutcome::attempted:
        break;
    }
}

void Dictation::startLearning(
    std::shared_ptr<const TextInsertionTarget> target, std::string text, Generation::Id generation)
{
    const auto& snapshot = m_reads.snapshot.get();
    if (!target->canVerify() || !snapshot)
        return;
    auto known = m_hooks.ownWords();
    if (known.size() >= m_c.maxOwnWords)
        return; // the list is full: nothing could be learned
    m_learningTask.cancel();
    m_learningTask = Task<void>::spawn(m_c.ui,
        runLearning(
            weak_from_this(), std::move(target), std::move(text), std::move(known), snapshot->account.id, generation));
}

Awaitable<void> Dictation::runLearning(std::weak_ptr<Dictation> weak, std::shared_ptr<const TextInsertionTarget> target,
    std::string text, std::vector<std::string> known, std::string account, Generation::Id generation)
{
    const auto learned = co_await target->watchCorrection(std::move(text), std::move(known));
    const bool cancelled = co_await wasCancelled();
    const auto self = weak.lock();
    if (!self || cancelled || !self->m_reads.accountGeneration.isCurrent(generation))
        co_return;
    if (learned)
        self->m_hooks.learnWord(learned->word, account);
}

void Dictation::sessionCompleted()
{
    const auto& voice = *m_c.voice;
    const auto& result = voice.result().get();
    const auto& receipt = voice.receipt().get();
    auto client = m_hooks.client();
    const bool reportable = result && receipt && receipt->attempt && receipt->taskId == uppercased(result->id)
        && receipt->outcome == "delivered" && client;
    if (!reportable) {
        refreshAfterDictation();
        return;
    }
    auto run = std::make_shared<MetricsRun>(MetricsRun{.generation = m_reads.accountGeneration.current(),
        .interaction = m_voiceInteraction,
        .record = *result,
        .client = std::move(client),
        .attempt = *receipt->attempt,
        .stopToResultMs = voice.stopToResultMilliseconds()});
    m_metrics = Task<void>::spawn(m_c.ui, runMetrics(weak_from_this(), std::move(run)));
}

Awaitable<void> Dictation::runMetrics(std::weak_ptr<Dictation> weak, std::shared_ptr<MetricsRun> run)
{
    // The paste may hand over to the wait for the user's return: follow whichever task
    // holds the insertion until it no longer changes, so the report carries the settled
    // value.
    for (;;) {
        Task<void> insertion;
        std::uint64_t serial = 0;
        {
            const auto self = weak.lock();
            if (!self)
                co_return;
            insertion = self->m_insertionTask;
            serial = self->m_insertionSerial;
        }
        if (!insertion.isValid())
            break;
        try {
            co_await insertion.join();
        } catch (const std::exception&) {
            // A cancelled paste (a new recording, say) is an ended one; the checks below decide.
        }
        const auto self = weak.lock();
        if (!self || !self->m_reads.accountGeneration.isCurrent(run->generation)
            || !stillShown(*self->m_c.voice, run->record))
            co_return;
        if (self->m_insertionSerial == serial)
            break;
    }
    std::shared_ptr<ConsumerServiceClient> client;
    VoiceMetricsReport report;
    {
        const auto self = weak.lock();
        if (!self || !self->m_reads.accountGeneration.isCurrent(run->generation)
            || !stillShown(*self->m_c.voice, run->record))
            co_return;
        const auto insertion = std::string{metricsInsertion(self->m_insertionStatus.get())};
        const bool practice = run->interaction == "practice";
        self->m_hooks.noteOnboarding(practice, !practice && insertion == "confirmed");
        report = VoiceMetricsReport{.attempt = run->attempt,
            .insertion = insertion,
            .interaction = run->interaction,
            .stopToResultMs = run->stopToResultMs};
        client = run->client;
    }
    try {
        co_await client->reportVoiceMetrics(uppercased(run->record.id), report);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // Metrics are best effort.
    }
    const auto self = weak.lock();
    if (self && self->m_reads.accountGeneration.isCurrent(run->generation))
        self->refreshAfterDictation();
}

void Dictation::refreshAfterDictation()
{
    // Dictations started and stopped in quick succession would each refresh the whole
    // account: one refresh runs, at most one more waits, and every later ask joins it.
    if (m_dictationRefresh.isValid() && !m_dictationRefresh.isDone()) {
        m_dictationRefreshQueued = true;
        return;
    }
    m_dictationRefresh = Task<void>::spawn(m_c.ui, runDictationRefreshes(weak_from_this()));
}

Awaitable<void> Dictation::runDictationRefreshes(std::weak_ptr<Dictation> weak)
{
    for (;;) {
        std::optional<Awaitable<void>> refresh;
        if (const auto self = weak.lock()) {
            self->m_dictationRefreshQueued = false;
            refresh.emplace(self->m_hooks.refreshAccount());
        }
        if (!refresh)
            co_return;
        co_await std::move(*refresh);
        const auto self = weak.lock();
        if (!self || !self->m_dictationRefreshQueued)
            co_return;
    }
}

} // namespace velmora
