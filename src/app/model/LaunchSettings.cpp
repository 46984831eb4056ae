// Launch settings: the recording cues and their preview, the input microphone and launch
// at login.
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/model/AppModel.h"
#include "identity/ApplicationIdentity.h"
#include "voice/RecordingCueDefaults.h"

namespace velmora {

namespace {

// How long a preview waits between its opening cue and its closing cue.
constexpr auto kPreviewGap = std::chrono::milliseconds{800};

bool isCueStyle(std::string_view style)
{
    return std::find(RecordingCues::kStyles.begin(), RecordingCues::kStyles.end(), style)
        != RecordingCues::kStyles.end();
}

bool isVolume(int volume)
{
    return volume >= 0 && volume <= 100;
}

} // namespace

// The list is empty both without a microphone service and while the inputs are not known yet; a
// caller that must tell the two apart reads the inputs itself, as microphoneAvailable does.
std::vector<MicrophoneDevice> AppModel::availableMicrophones() const
{
    if (!m_services.microphones)
        return {};
    return m_services.microphones->inputs().get().value_or(std::vector<MicrophoneDevice>{});
}

bool AppModel::voiceBusy() const
{
    return m_voice && m_voice->busy();
}

bool AppModel::microphoneAvailable() const
{
    const auto& uid = selectedMicrophoneUID.get();
    if (uid.empty())
        return true; // the default input, whatever is plugged in
    if (!m_services.microphones)
        return false;
    const auto& known = m_services.microphones->inputs().get();
    if (!known)
        return true; // not known yet: the capture itself tells whether the input is there
    return std::any_of(known->begin(), known->end(), [&](const auto& device) { return device.uid == uid; });
}

void AppModel::setRecordingSound(bool enabled, const std::string& style, int volume)
{
    // The three settings stand or fall together: with volume 101 even a valid `enabled` is not
    // taken over.
    if (!isCueStyle(style) || !isVolume(volume))
        return;
    recordingSound = enabled;
    recordingCue = style;
    recordingVolume = volume;
    // Without preferences the new values still take effect, but nothing is stored here.
    if (m_preferences) {
        m_preferences->set(RecordingCueDefaults::kSoundKey, enabled);
        m_preferences->set(RecordingCueDefaults::kStyleKey, style);
        m_preferences->set(RecordingCueDefaults::kVolumeKey, volume);
    }
}

void AppModel::previewRecordingCue(const std::string& style, int volume)
{
    if (!isCueStyle(style) || !isVolume(volume) || voiceBusy() || !m_services.soundPlayer)
        return;
    const auto folder = m_services.resources / RecordingCues::kFolder;
    // With an error code given, a missing folder comes back as false instead of an exception.
    std::error_code error;
    if (m_services.resources.empty() || !std::filesystem::is_directory(folder, error))
        return;
    std::shared_ptr<RecordingCues> cues = RecordingCues::create(*m_services.soundPlayer, folder, style, volume);
    if (!cues)
        return;
    m_previewTask.cancel();
    // The number goes to the coroutine, which compares it after its sleep: once run 2 has started,
    // a waking run 1 returns without sounding its closing cue over the new preview.
    const auto run = ++m_previewRun;
    if (m_previewCues)
        m_previewCues->stop();
    m_previewCues = cues;
    cues->began();
    m_previewTask = Task<void>::spawn(m_services.ui, runCuePreview(weak_from_this(), cues, run, m_services.monotonic));
}

// The model is held weakly, so a sleeping preview does not keep it alive. The cues are held
// strongly, so the closing cue still follows when the model is gone by then.
Awaitable<void> AppModel::runCuePreview(
    std::weak_ptr<AppModel> weak, std::shared_ptr<RecordingCues> cues, std::uint64_t run, MonotonicClock* clock)
{
    co_await clock->sleep(kPreviewGap);
    // A newer preview may have replaced this one after the sleep ended but before it resumed.
    auto self = weak.lock();
    if (self && self->m_previewRun != run)
        co_return;
    cues->ended();
    if (self)
        self->m_previewTask = Task<void>{};
}

void AppModel::setLaunch(bool enabled)
{
    auto* item = m_services.loginItem.get();
    if (!item)
        return;
    // A repeated request for the same state still goes through while approval is pending, so the
    // notice is worked out again.
    if (launchEnabled.get() == enabled && !item->needsApproval())
        return;
    bool refused = false;
    try {
        item->setEnabled(enabled);
    } catch (const std::exception&) {
        refused = true; // worded below; the error itself is not shown
    }
    // Read back from the login item instead of copied from `enabled`, so after a refused change
    // the setting shows the state that really holds.
    launchEnabled = item->enabled();
    if (refused)
        launchNotice = LaunchNotice::notUpdated;
    else if (item->needsApproval())
        launchNotice = LaunchNotice::needsApproval;
    else
        launchNotice = LaunchNotice::trayOnly;
}

// An empty uid selects the default input and skips the device check. A named uid must be in the
// current list, so while the inputs are not known yet it is turned down. Nothing changes during a
// recording.
void AppModel::selectMicrophone(const std::string& uid)
{
    if (voiceBusy())
        return;
    if (!uid.empty()) {
        const auto devices = availableMicrophones();
        if (std::none_of(devices.begin(), devices.end(), [&](const auto& device) { return device.uid == uid; }))
            return;
    }
    selectedMicrophoneUID = uid;
    if (m_nativeMicrophone && m_services.selectMicrophoneDevice)
        m_services.selectMicrophoneDevice(uid);
    if (m_preferences)
        m_preferences->set(kMicrophoneKey, uid);
    microphoneNotice = MicrophoneNotice::nextRecording;
}

std::string launchNoticeText(LaunchNotice notice)
{
    // The tray case leaves the switch for the shared last return, which also covers a value
    // outside the enumeration.
    switch (notice) {
    case LaunchNotice::trayOnly:
        break;
    case LaunchNotice::needsApproval:
        return "请在系统设置的登录项中允许" + ApplicationIdentity::appName() + "，然后回到这里。";
    case LaunchNotice::notUpdated:
        return "登录项未能更新，请重试或在系统设置中调整" + ApplicationIdentity::appName() + "。";
    }
    return "登录电脑时只在托盘显示图标，不主动弹出主窗口。";
}

std::string_view microphoneNoticeText(MicrophoneNotice notice) noexcept
{
    switch (notice) {
    case MicrophoneNotice::none:
        return {};
    case MicrophoneNotice::nextRecording:
        break;
    case MicrophoneNotice::missing:
        return startNoticeText(StartNotice::microphoneMissing);
    }
    return "下一段录音使用所选麦克风；不修改系统默认输入设备。";
}

} // namespace velmora
