// Starting a dictation: the voice shortcut, the page's practice start, the checks and
// their notices, the cues, the allowance re-check and the capture of the field the text
// will be pasted into.
#include "app/model/Dictation.h"

#include <memory>
#include <utility>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "support/Log.h"
#include "voice/CommonVocabulary.h"

namespace velmora {

namespace {

using Phase = VoiceCoordinator::Phase;

constexpr std::string_view kSignInFlash = "请先打开墨川并登录。";
constexpr std::string_view kMicrophoneMissing = "所选麦克风已不可用，请重新选择或改用系统默认。";
constexpr std::string_view kNoAllowance = "转写额度用完了，刷新后可以继续。";
constexpr double kRefusalSeconds = 4;

// "M 月 d 日 HH:mm" in Chinese, in `zone` (empty: the desktop's).
std::string cycleEnd(std::int64_t milliseconds, const std::string& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format{icu::UnicodeString::fromUTF8("M 月 d 日 HH:mm"), icu::Locale{"zh_CN"}, status};
    // ICU reports errors through the status instead of throwing, so the format may only be used
    // after this check. A failure gives an empty string.
    if (U_FAILURE(status))
        return {};
    // The format takes ownership of the zone. ICU answers an unknown name with a zone that behaves
    // like GMT, not with null. For example, 0 milliseconds in Asia/Shanghai becomes "1 月 1 日
    // 08:00".
    if (!zone.empty())
        format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString text;
    format.format(static_cast<UDate>(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

// The delivery code stores these words in the text record itself, so a new wording applies only to
// records written from then on. The views point at literals and stay valid.
std::string_view insertionStatusText(InsertionStatus status) noexcept
{
    switch (status) {
    case InsertionStatus::none:
        return "尚无结果";
    case InsertionStatus::pending:
        return "写入待确认";
    case InsertionStatus::confirmed:
        return "确认写入";
    case InsertionStatus::copyOnly:
        return "只能复制";
    case InsertionStatus::practice:
        return "已写入试写区"; // the practice box of the main window
    }
    return "尚无结果";
}

// The four outcomes of a paste borrow their words from `notice`, which the delivery flashes use
// too, so page and flash agree. The parameter is not called `notice` because it would hide that
// function.
std::string_view insertionNoticeText(InsertionNotice shown) noexcept
{
    switch (shown) {
    case InsertionNotice::none:
        return "";
    case InsertionNotice::writing:
        return "正在写进原来的输入框…";
    case InsertionNotice::comeBack:
        return "文字整理好了。回到原来的输入框就会自动写进去；也可以在墨川里复制。";
    case InsertionNotice::automaticOff:
        return "自动填回已关闭，说完后文字会留在墨川里，可以复制。";
    case InsertionNotice::noAccessibility:
        return "还没开启“辅助功能”，说完后文字会留在墨川里，可以复制。";
    case InsertionNotice::fieldNotWritable:
        return "这个输入框不能自动写入，说完后文字会留在墨川里，可以复制。";
    case InsertionNotice::verified:
        return notice(InsertionOutcome::verified);
    case InsertionNotice::attempted:
        return notice(InsertionOutcome::attempted);
    case InsertionNotice::changed:
        return notice(InsertionOutcome::changed);
    case InsertionNotice::unavailable:
        return notice(InsertionOutcome::unavailable);
    }
    return "";
}

std::string_view startNoticeText(StartNotice notice) noexcept
{
    switch (notice) {
    case StartNotice::none:
        return "";
    case StartNotice::signIn:
        return "请先登录。";
    case StartNotice::noAllowance:
        return kNoAllowance;
    case StartNotice::allowanceBack:
        return "额度已恢复，可以开始了。";
    case StartNotice::microphoneMissing:
        return kMicrophoneMissing;
    case StartNotice::offline:
        return NetworkReachability::offlineNotice;
    }
    return "";
}

// Wiring is a second step because it takes weak_from_this, which is empty until a shared_ptr owns
// the object. A constructor could not do it.
std::shared_ptr<Dictation> Dictation::create(
    ChangeSignal& changed, Collaborators collaborators, DictationReads reads, DictationHooks hooks)
{
    auto self = std::shared_ptr<Dictation>{
        new Dictation{changed, std::move(collaborators), std::move(reads), std::move(hooks)}};
    self->wire();
    return self;
}

Dictation::Dictation(ChangeSignal& changed, Collaborators collaborators, DictationReads reads, DictationHooks hooks)
    : m_c(std::move(collaborators)), m_reads(std::move(reads)), m_hooks(std::move(hooks)),
      m_insertionStatus(changed, InsertionStatus::none), m_insertionNotice(changed, InsertionNotice::none),
      m_startNotice(changed, StartNotice::none), m_ownPageInsert(changed)
{
}

Dictation::~Dictation()
{
    // The coroutines hold only weak pointers across their waits, so a running task does not keep
    // this object alive. One that still resumes after the cancel finds nothing to lock and ends.
    for (auto* task : {&m_insertionTask, &m_learningTask, &m_metrics, &m_dictationRefresh, &m_capture,
             &m_allowanceRecheck, &m_allowanceNotice})
        task->cancel();
}

// False has two causes, no account snapshot or no units left. Callers that word a refusal must
// look at the snapshot themselves to tell them apart.
bool Dictation::canStart() const
{
    const auto& snapshot = m_reads.snapshot.get();
    return snapshot && snapshot->quota.voice.availableUnits > 0;
}

std::vector<std::string> Dictation::voiceVocabulary() const
{
    const auto texts = m_hooks.ownWords();
    return CommonVocabulary::cleaned(texts);
}

std::string Dictation::noAllowanceFlash() const
{
    const auto& snapshot = m_reads.snapshot.get();
    if (!snapshot)
        return std::string{kNoAllowance};
    return "转写额度用完了，" + cycleEnd(snapshot->quota.cycle.expiresAt, m_c.timeZone) + " 刷新。";
}

// Only an explicit denial counts. Without a probe, or with any other answer, the start goes on.
bool Dictation::microphoneDenied() const
{
    return m_c.microphonePermission && m_c.microphonePermission() == MicrophoneAccess::denied;
}

// An unknown front window counts as foreign, so `deliver` then does not choose the practice box.
bool Dictation::frontIsOwnProcess() const
{
    const auto front = m_c.activation ? m_c.activation->frontmostPid() : std::nullopt;
    return front && *front == m_c.ownPid;
}

bool Dictation::online() const
{
    const auto& reachability = m_c.reachability ? m_c.reachability : NetworkReachability::shared();
    return reachability->online();
}

void Dictation::shortcutPressed()
{
    // The notice follows the phase the press found, so it is chosen before the toggle below can
    // change that phase.
    m_hooks.interruptShortcutTaps();
    const auto phase = m_c.voice->phase().get();
    if (phase == Phase::recording)
        m_hooks.pressNotice(ShortcutNotice::Kind::finishing);
    else if (isBusy(phase))
        m_hooks.pressNotice(ShortcutNotice::Kind::processing);
    else
        m_hooks.pressNotice(ShortcutNotice::Kind::waitForBar);
    // settleShortcutNotice acts only while this is set, so it must be set before the toggle can
    // move the phase.
    m_pressNoticeShown = true;
    toggleFromShortcut();
}

// Runs for a press and again from runAllowanceRecheck. The refusals come before the reset of the
// previous dictation, so a refused press leaves an earlier paste or edit watch running.
void Dictation::toggleFromShortcut()
{
    if (m_reads.demoMode)
        return;
    const auto& voice = m_c.voice;
    const auto phase = voice->phase().get();
    // A press while still authorizing also ends the dictation. The other busy phases ignore it.
    if (phase == Phase::recording || phase == Phase::authorizing) {
        voice->finish();
        return;
    }
    if (isBusy(phase))
        return;
    if (!m_reads.snapshot.get()) {
        m_c.flash->show(std::string{kSignInFlash}, kRefusalSeconds);
        return;
    }
    // The known allowance may be out of date, so it is fetched again before refusing. This cannot
    // loop: the re-check comes back here only when canStart has become true.
    if (!canStart()) {
        recheckAllowanceThenStart();
        return;
    }
    if (!m_hooks.microphoneAvailable()) {
        m_hooks.microphoneMissing();
        m_c.flash->show(std::string{kMicrophoneMissing}, kRefusalSeconds);
        return;
    }
    if (microphoneDenied() && !m_reads.fixtureSession) {
        if (const auto& notice = VoiceCoordinator::microphoneBlockedNotice(); !notice.empty())
            m_c.flash->show(notice, kRefusalSeconds);
        m_hooks.reportPermissionBlock(ConsumerPermissionBlock::microphone);
        return;
    }
    if (!online()) {
        m_c.flash->show(std::string{NetworkReachability::offlineNotice}, kRefusalSeconds);
        return;
    }

    voice->shortcutPressedAt = m_c.monotonic->now();
    if (m_c.overlay) {
        m_c.overlay->showNow();
        voice->shownOverlay();
    }
    playStartCue();
    // recordingBegan reads this time to avoid playing the cue twice for one start.
    m_startCuePlayedAt = m_c.monotonic->now();
    m_startNotice = StartNotice::none;
    // The previous text may still be waiting for its field. Its task sees the cancellation and
    // leaves the notice and status alone, so it cannot overwrite those set below.
    m_insertionTask.cancel();
    m_learningTask.cancel();
    const bool active = m_c.activation && m_c.activation->isActive();
    // These exact words are compared in phaseFlash, recordingBegan and runMetrics and go into the
    // metrics report, so they must change together.
    m_voiceInteraction = active ? "practice" : "crossApp";
    // A first answer only: runCapture looks at the front window again after its delay.
    m_startedInOwnWindow = active;
    // Must come before the start, or a quick result could be pasted into the previous dictation's
    // field.
    forgetCapture();
    m_insertionStatus = InsertionStatus::none;
    // The first reason that applies wins: with automatic insertion off and no permission, only
    // automaticOff shows. The capture and `deliver` replace the notice only when it is none, so a
    // reason given here survives them.
    if (active)
        m_insertionNotice = InsertionNotice::none;
    else if (!m_reads.automaticInsertion)
        m_insertionNotice = InsertionNotice::automaticOff;
    else if (!m_c.textInsertion || !m_c.textInsertion->permitted())
        m_insertionNotice = InsertionNotice::noAccessibility;
    else
        m_insertionNotice = InsertionNotice::none;
    voice->start(m_reads.mode, voiceVocabulary(), m_reads.myLanguage);
    if (!voice->busy()) {
        // The coordinator refused (no service, say): its own notice stands.
        if (m_c.overlay)
            m_c.overlay->hide();
        if (m_recordingCues)
            m_recordingCues->stop();
    }
    // This also runs after a refused start; runCapture then finds the coordinator idle and ends.
    if (!active)
        captureInsertionTargetSoon();
}

// The page's start tells its refusals through m_startNotice instead of flashes, and leaves the cue
// to recordingBegan.
void Dictation::startVoice()
{
    m_startedInOwnWindow = false;
    if (m_reads.demoMode) {
        m_hooks.accountNotice(AccountNotice{AccountNoticeKind::fixtureMicrophone});
        return;
    }
    if (m_c.voice->busy())
        return;
    if (!canStart()) {
        if (!m_reads.snapshot.get()) {
            m_startNotice = StartNotice::signIn;
            return;
        }
        // Shown at once, while the refresh runs. It stays if the refresh brings no units.
        m_startNotice = StartNotice::noAllowance;
        // It only says so when the allowance is back; it starts nothing.
        m_allowanceNotice = Task<void>::spawn(m_c.ui, runAllowanceNotice(weak_from_this()));
        return;
    }
    if (!m_hooks.microphoneAvailable()) {
        m_hooks.microphoneMissing();
        m_startNotice = StartNotice::microphoneMissing;
        return;
    }
    if (!online()) {
        m_startNotice = StartNotice::offline;
        return;
    }
    m_startNotice = StartNotice::none;
    m_insertionTask.cancel();
    m_learningTask.cancel();
    // No new capture follows, so `deliver` gets no target and the text is not pasted into another
    // application.
    forgetCapture();
    m_insertionNotice = InsertionNotice::none;
    m_insertionStatus = InsertionStatus::none;
    m_voiceInteraction = "practice";
    m_c.voice->start(m_reads.mode, voiceVocabulary(), m_reads.myLanguage);
}

Awaitable<void> Dictation::runAllowanceNotice(std::weak_ptr<Dictation> weak)
{
    std::optional<Awaitable<void>> refresh;
    // The call is made under the lock but awaited after it is released, so a slow refresh does not
    // keep the object alive.
    if (const auto self = weak.lock())
        refresh.emplace(self->m_hooks.refreshAccount());
    if (!refresh)
        co_return;
    co_await std::move(*refresh);
    const auto self = weak.lock();
    if (self && self->canStart())
        self->m_startNotice = StartNotice::allowanceBack;
}

void Dictation::recheckAllowanceThenStart()
{
    // With two re-checks running, the first would start the recording and the second would toggle
    // it off again.
    if (m_allowanceRecheck.isValid() && !m_allowanceRecheck.isDone())
        return; // one re-check at a time
    m_allowanceRecheck = Task<void>::spawn(m_c.ui, runAllowanceRecheck(weak_from_this()));
}

Awaitable<void> Dictation::runAllowanceRecheck(std::weak_ptr<Dictation> weak)
{
    std::optional<Awaitable<void>> refresh;
    if (const auto self = weak.lock())
        refresh.emplace(self->m_hooks.refreshAccount());
    if (!refresh)
        co_return;
    co_await std::move(*refresh);
    const auto self = weak.lock();
    if (!self)
        co_return;
    // The task is still the field's value: clear it before a start can ask for another.
    self->m_allowanceRecheck = Task<void>{};
    if (self->canStart()) {
        // Goes through every check again, since the microphone or the network may have changed
        // during the refresh.
        self->toggleFromShortcut();
        co_return;
    }
    if (const auto flash = self->noAllowanceFlash(); !flash.empty())
        self->m_c.flash->show(flash, kRefusalSeconds);
}

void Dictation::forgetCapture()
{
    // An earlier start's capture, still reading, never answers for this one.
    m_captureToken.next();
    // Cancelling alone is not enough: a read that completes anyway is dropped by the token check
    // in runCapture.
    m_capture.cancel();
    m_insertionTarget.reset();
}

void Dictation::captureInsertionTargetSoon()
{
    // Without a capture, resultArrived has nothing to wait for and delivers at once without a
    // target.
    if (!m_reads.automaticInsertion || m_reads.fixtureSession)
        return;
    const auto token = m_captureToken.next();
    m_capture = Task<void>::spawn(m_c.ui, runCapture(weak_from_this(), token, *m_c.monotonic));
}

// The clock is passed in so that the delay can run without holding the object.
Awaitable<void> Dictation::runCapture(std::weak_ptr<Dictation> weak, Generation::Id token, MonotonicClock& clock)
{
    co_await clock.sleep(kCaptureDelay);
    std::shared_ptr<TextInsertion> insertion;
    {
        const auto self = weak.lock();
        // Ends the run if a newer start took over or the dictation ended or was refused during the
        // delay.
        if (!self || !self->m_captureToken.isCurrent(token) || !self->m_c.voice->busy())
            co_return;
        self->m_startedInOwnWindow = self->frontIsOwnProcess();
        // An owning copy keeps the service alive through the capture, while the object itself is
        // released.
        insertion = self->m_c.textInsertion;
    }
    // Reading the field goes through the accessibility service and takes its time; only
    // the newest start's capture counts when it comes back.
    std::shared_ptr<const TextInsertionTarget> target;
    if (insertion)
        target = co_await insertion->capture();
    const auto self = weak.lock();
    if (!self || !self->m_captureToken.isCurrent(token))
        co_return;
    // resultArrived waits for this task when the text comes first, then takes the target out, so
    // it serves one delivery.
    self->m_insertionTarget = std::move(target);
    if (insertion && insertion->permitted()) {
        self->m_hooks.reportOnboarding(ConsumerOnboardingStep::accessibilityGranted);
        // A dictation in our own window needs no foreign field, so a missing target is worth a
        // notice only elsewhere.
        if (!self->m_insertionTarget && !self->m_startedInOwnWindow
            && self->m_insertionNotice.get() == InsertionNotice::none)
            self->m_insertionNotice = InsertionNotice::fieldNotWritable;
    } else {
        // A missing insertion service is reported just like a refused permission.
        self->m_hooks.reportPermissionBlock(ConsumerPermissionBlock::accessibility);
    }
}

void Dictation::playStartCue()
{
    if (!m_reads.recordingSound) {
        // Dropping the set silences the closing cue as well, since that plays through the same
        // pointer.
        m_recordingCues.reset();
        return;
    }
    const auto folder = m_c.resources / RecordingCues::kFolder;
    // Empty resources are refused because the folder would then be looked up relative to the
    // working directory.
    if (m_c.resources.empty() || !std::filesystem::is_directory(folder) || !m_c.soundPlayer) {
        m_recordingCues.reset();
        return;
    }
    const auto& style = m_reads.recordingCue.get();
    const int volume = m_reads.recordingVolume;
    // A style "soft" at volume 40 gives "soft|40". One set is kept, so another style or volume
    // replaces it.
    const auto key = style + "|" + std::to_string(volume);
    if (!m_cachedCues || m_cachedCues->first != key) {
        // A set that cannot be loaded is cached too: it is not tried again until the key changes.
        std::shared_ptr<RecordingCues> cues = RecordingCues::create(*m_c.soundPlayer, folder, style, volume);
        m_cachedCues.emplace(key, std::move(cues));
    }
    m_recordingCues = m_cachedCues->second;
    if (m_recordingCues)
        m_recordingCues->began();
}

void Dictation::recordingBegan()
{
    // Reported when recording really begins, so a refused start does not count as practice.
    if (m_voiceInteraction == "practice")
        m_hooks.reportOnboarding(ConsumerOnboardingStep::practiceStarted);
    // Taking the time out lets one press silence one cue at most. A start from the page, or one
    // slower than the window, plays it here.
    const auto playedAt = std::exchange(m_startCuePlayedAt, std::nullopt);
    if (playedAt && m_c.monotonic->now() - *playedAt < kCueRepeatWindow)
        return; // the press played it already
    playStartCue();
}

} // namespace velmora
