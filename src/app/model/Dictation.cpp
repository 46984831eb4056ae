// Starting a dictation: the voice shortcut, the page's practice start, the checks and
// their notices, the cues, the allowance re-check and the capture of the field the text
// will be pasted into.
#include "app/model/AppModel.h"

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
constexpr std::string_view kDeniedLabel = "未允许";
constexpr double kRefusalSeconds = 4;

bool isOnline(const AppModelServices& services)
{
    const auto& reachability = services.reachability ? services.reachability : NetworkReachability::shared();
    return reachability->online();
}

// "M 月 d 日 HH:mm" in Chinese, in `zone` (empty: the desktop's).
std::string cycleEnd(std::int64_t milliseconds, const std::string& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format{icu::UnicodeString::fromUTF8("M 月 d 日 HH:mm"), icu::Locale{"zh_CN"}, status};
    if (U_FAILURE(status))
        return {};
    if (!zone.empty())
        format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString text;
    format.format(static_cast<UDate>(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

bool AppModel::canStart() const
{
    return snapshot.get() && snapshot->value().quota.voice.availableUnits > 0;
}

std::vector<std::string> AppModel::voiceVocabulary() const
{
    const auto texts = ownWordTexts();
    return CommonVocabulary::cleaned(texts);
}

std::vector<std::string> AppModel::ownWordTexts() const
{
    std::vector<std::string> texts;
    if (!snapshot.get() || !m_preferences)
        return texts;
    const auto stored = m_preferences->value(std::string{kWordsPrefix} + snapshot->value().account.id);
    if (!stored || !stored->is_array())
        return texts;
    for (const auto& element : *stored) {
        if (!element.is_object())
            return {}; // not a list of words at all
    }
    for (const auto& element : *stored) {
        const auto text = element.find("text");
        if (text != element.end() && text->is_string())
            texts.push_back(text->get<std::string>());
    }
    return texts;
}

std::string AppModel::noAllowanceFlash() const
{
    if (!snapshot.get())
        return std::string{kNoAllowance};
    return "转写额度用完了，" + cycleEnd(snapshot->value().quota.cycle.expiresAt, m_services.timeZone) + " 刷新。";
}

bool AppModel::microphoneDenied() const
{
    const auto& label = m_services.permissions.microphoneLabel;
    return label && label() == kDeniedLabel;
}

bool AppModel::frontIsOwnProcess() const
{
    const auto front = m_services.activation ? m_services.activation->frontmostPid() : std::nullopt;
    return front && *front == m_services.ownPid;
}

void AppModel::voiceShortcutPressed()
{
    interruptShortcutTaps();
    const auto phase = m_voice->phase().get();
    if (phase == Phase::recording) {
        shortcutNotice = std::string{"正在结束录音。"};
    } else if (isBusy(phase)) {
        shortcutNotice = std::string{"正在处理上一段语音。"};
    } else {
        std::string keys;
        for (const auto& key : voiceCombo->keys())
            keys += key;
        shortcutNotice = "说话前请等录音条出现，说完再按一次 " + keys + "。";
    }
    m_pressNoticeShown = true;
    toggleFromShortcut();
}

void AppModel::toggleFromShortcut()
{
    if (demoMode)
        return;
    const auto phase = m_voice->phase().get();
    if (phase == Phase::recording || phase == Phase::authorizing) {
        m_voice->finish();
        return;
    }
    if (isBusy(phase))
        return;
    if (!snapshot.get()) {
        m_flashOverlay->show(std::string{kSignInFlash}, kRefusalSeconds);
        return;
    }
    if (!canStart()) {
        recheckAllowanceThenStart();
        return;
    }
    if (!microphoneAvailable()) {
        microphoneNotice = std::string{kMicrophoneMissing};
        m_flashOverlay->show(microphoneNotice, kRefusalSeconds);
        return;
    }
    if (microphoneDenied() && !fixtureSession) {
        if (const auto& notice = VoiceCoordinator::microphoneBlockedNotice(); !notice.empty())
            m_flashOverlay->show(notice, kRefusalSeconds);
        reportPermissionBlock(ConsumerPermissionBlock::microphone);
        return;
    }
    if (!isOnline(m_services)) {
        m_flashOverlay->show(std::string{NetworkReachability::offlineNotice}, kRefusalSeconds);
        return;
    }

    m_voice->shortcutPressedAt = m_services.monotonic->now();
    if (m_overlay) {
        m_overlay->showNow();
        m_voice->shownOverlay();
    }
    playStartCue();
    m_startCuePlayedAt = m_services.monotonic->now();
    startNotice = std::string{};
    m_insertionTask.cancel();
    m_learningTask.cancel();
    const bool active = m_services.activation && m_services.activation->isActive();
    m_voiceInteraction = active ? "practice" : "crossApp";
    m_startedInOwnWindow = active;
    forgetCapture();
    insertionStatus = std::string{kNoResultStatus};
    if (active)
        insertionNotice = std::string{};
    else if (!m_automaticInsertion)
        insertionNotice = std::string{"自动填回已关闭，说完后文字会留在墨川里，可以复制。"};
    else if (!m_services.textInsertion || !m_services.textInsertion->permitted())
        insertionNotice = std::string{"还没开启“辅助功能”，说完后文字会留在墨川里，可以复制。"};
    else
        insertionNotice = std::string{};
    m_voice->start(m_mode, voiceVocabulary(), m_myLanguage);
    if (!m_voice->busy()) {
        // The coordinator refused (no service, say): its own notice stands.
        if (m_overlay)
            m_overlay->hide();
        if (m_recordingCues)
            m_recordingCues->stop();
    }
    if (!active)
        captureInsertionTargetSoon();
}

void AppModel::startVoice()
{
    m_startedInOwnWindow = false;
    if (demoMode) {
        accountNotice = std::string{"开发模拟请在试写区使用固定样例，不采集麦克风。"};
        return;
    }
    if (m_voice->busy())
        return;
    if (!canStart()) {
        if (!snapshot.get()) {
            startNotice = std::string{"请先登录。"};
            return;
        }
        startNotice = std::string{kNoAllowance};
        // Holds the model until the refresh returns; it only says so, it starts nothing.
        auto refresh = [self = shared_from_this()]() -> Awaitable<void> {
            co_await self->refreshAccount();
            if (self->canStart())
                self->startNotice = std::string{"额度已恢复，可以开始了。"};
        };
        (void)Task<void>::spawnCallable(m_services.ui, std::move(refresh));
        return;
    }
    if (!microphoneAvailable()) {
        microphoneNotice = std::string{kMicrophoneMissing};
        startNotice = std::string{kMicrophoneMissing};
        return;
    }
    if (!isOnline(m_services)) {
        startNotice = std::string{NetworkReachability::offlineNotice};
        return;
    }
    startNotice = std::string{};
    m_insertionTask.cancel();
    m_learningTask.cancel();
    forgetCapture();
    insertionNotice = std::string{};
    insertionStatus = std::string{kNoResultStatus};
    m_voiceInteraction = "practice";
    m_voice->start(m_mode, voiceVocabulary(), m_myLanguage);
}

void AppModel::recheckAllowanceThenStart()
{
    if (m_allowanceRecheck.isValid() && !m_allowanceRecheck.isDone())
        return; // one re-check at a time
    m_allowanceRecheck = Task<void>::spawn(m_services.ui, runAllowanceRecheck(weak_from_this()));
}

Awaitable<void> AppModel::runAllowanceRecheck(std::weak_ptr<AppModel> weak)
{
    {
        const auto self = weak.lock();
        if (!self)
            co_return;
        co_await self->refreshAccount();
    }
    const auto self = weak.lock();
    if (!self)
        co_return;
    // The task is still the field's value: clear it before a start can ask for another.
    self->m_allowanceRecheck = Task<void>{};
    if (self->canStart()) {
        self->toggleFromShortcut();
        co_return;
    }
    if (const auto flash = self->noAllowanceFlash(); !flash.empty())
        self->m_flashOverlay->show(flash, kRefusalSeconds);
}

void AppModel::forgetCapture()
{
    // An earlier start's capture, still reading, never answers for this one.
    insertionCaptureToken.next();
    m_capture.cancel();
    m_insertionTarget.reset();
}

void AppModel::captureInsertionTargetSoon()
{
    if (!m_automaticInsertion || fixtureSession)
        return;
    const auto token = insertionCaptureToken.next();
    m_capture = Task<void>::spawn(m_services.ui, runCapture(weak_from_this(), token, *m_services.monotonic));
}

Awaitable<void> AppModel::runCapture(std::weak_ptr<AppModel> weak, Generation::Id token, MonotonicClock& clock)
{
    co_await clock.sleep(kCaptureDelay);
    std::shared_ptr<TextInsertion> insertion;
    {
        const auto self = weak.lock();
        if (!self || !self->insertionCaptureToken.isCurrent(token) || !self->m_voice->busy())
            co_return;
        self->m_startedInOwnWindow = self->frontIsOwnProcess();
        insertion = self->m_services.textInsertion;
    }
    // Reading the field goes through the accessibility service and takes its time; only
    // the newest start's capture counts when it comes back.
    std::shared_ptr<const TextInsertionTarget> target;
    if (insertion)
        target = co_await insertion->capture();
    const auto self = weak.lock();
    if (!self || !self->insertionCaptureToken.isCurrent(token))
        co_return;
    self->m_insertionTarget = std::move(target);
    if (insertion && insertion->permitted()) {
        self->reportOnboarding(ConsumerOnboardingStep::accessibilityGranted);
        if (!self->m_insertionTarget && !self->m_startedInOwnWindow && self->insertionNotice->empty())
            self->insertionNotice = std::string{"这个输入框不能自动写入，说完后文字会留在墨川里，可以复制。"};
    } else {
        self->reportPermissionBlock(ConsumerPermissionBlock::accessibility);
    }
}

void AppModel::playStartCue()
{
    if (!recordingSound) {
        m_recordingCues.reset();
        return;
    }
    const auto folder = m_services.resources / RecordingCues::kFolder;
    if (m_services.resources.empty() || !std::filesystem::is_directory(folder) || !m_services.soundPlayer) {
        m_recordingCues.reset();
        return;
    }
    const auto key = recordingCue.get() + "|" + std::to_string(recordingVolume.get());
    if (!m_cachedCues || m_cachedCues->first != key) {
        // A set that cannot be loaded is cached too: it is not tried again until the key changes.
        std::shared_ptr<RecordingCues> cues
            = RecordingCues::create(*m_services.soundPlayer, folder, recordingCue.get(), recordingVolume);
        m_cachedCues.emplace(key, std::move(cues));
    }
    m_recordingCues = m_cachedCues->second;
    if (m_recordingCues)
        m_recordingCues->began();
}

void AppModel::recordingBegan()
{
    if (m_voiceInteraction == "practice")
        reportOnboarding(ConsumerOnboardingStep::practiceStarted);
    const auto playedAt = std::exchange(m_startCuePlayedAt, std::nullopt);
    if (playedAt && m_services.monotonic->now() - *playedAt < kCueRepeatWindow)
        return; // the press played it already
    playStartCue();
}

} // namespace velmora
