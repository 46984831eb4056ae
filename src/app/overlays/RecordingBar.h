#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/overlays/RecordingBarPanel.h"
#include "app/overlays/RecordingBarView.h"
#include "app/overlays/VoiceOverlay.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "system/ScreenLayout.h"
#include "voice/ProcessingProgress.h"
#include "voice/VoiceCoordinator.h"

namespace velmora {

// The recording bar as the voice session shows it: it follows the coordinator's phase by
// itself (preparing, recording, thinking, finishing, hidden), its level, elapsed time and
// notice, and cancels the session from its cross. The model only shows it at once when a
// dictation starts and hides it when the start is refused. Held by shared_ptr: every
// subscription and deferred step holds it weakly. UI thread.
class RecordingBar final : public VoiceOverlay, public std::enable_shared_from_this<RecordingBar> {
public:
    static constexpr double kBottomMargin = 30;
    static constexpr double kPrewarmDelay = 1.0;

    // `level` is the microphone's published level (none: the bars rest); it must outlive
    // the bar, as must the coordinator's clock in `environment`.
    [[nodiscard]] static std::shared_ptr<RecordingBar> create(std::shared_ptr<VoiceCoordinator> voice,
        const Published<float>* level, std::shared_ptr<RecordingBarPanel> panel,
        std::shared_ptr<const ScreenLayout> screens, AnimationEnvironment environment, double scale = 2);

    ~RecordingBar() override;
    RecordingBar(const RecordingBar&) = delete;
    RecordingBar& operator=(const RecordingBar&) = delete;

    void showNow() override;
    void hide() override;

    // Where the bar goes: bottom centre of the work area of the monitor under the pointer
    // (else the primary one), its bottom edge 30 pixels above the work area's; nothing
    // without any monitor.
    [[nodiscard]] static std::optional<Rect> placement(const ScreenLayout& screens);
    // The tooltip of a phase.
    [[nodiscard]] static std::string tooltip(
        VoiceCoordinator::Phase phase, std::int64_t elapsedSeconds, const std::string& notice, const std::string& hint);

    [[nodiscard]] RecordingBarView& view() noexcept { return *m_bar; }
    [[nodiscard]] bool finishingWord() const noexcept { return m_finishingWord; }
    [[nodiscard]] int hideGeneration() const noexcept { return m_hideGeneration; }
    [[nodiscard]] const ProcessingTimes& times() const noexcept { return m_times; }

private:
    RecordingBar(std::shared_ptr<VoiceCoordinator> voice, std::shared_ptr<RecordingBarPanel> panel,
        std::shared_ptr<const ScreenLayout> screens, AnimationEnvironment environment, double scale);
    void install(const Published<float>* level);
    void phaseChanged(VoiceCoordinator::Phase phase);
    void confirmShown();
    void finishWord();
    void place();
    void updateTooltip();
    static Awaitable<void> prewarmLater(std::weak_ptr<RecordingBar> weak, MonotonicClock& clock);

    std::shared_ptr<VoiceCoordinator> m_voice;
    std::shared_ptr<RecordingBarPanel> m_panel;
    std::shared_ptr<const ScreenLayout> m_screens;
    AnimationEnvironment m_environment;
    std::shared_ptr<RecordingBarView> m_bar;
    std::vector<Subscription> m_voiceSubscriptions; // to the coordinator's published values
    Subscription m_levelSubscription;
    std::optional<VoiceCoordinator::Phase> m_deliveredPhase;
    VoiceCoordinator::Phase m_lastPhase = VoiceCoordinator::Phase::idle;
    ProcessingTimes m_times;
    std::optional<double> m_processingSince;
    bool m_finishingWord = false;
    int m_hideGeneration = 0;
    Task<void> m_prewarm;
};

} // namespace velmora
