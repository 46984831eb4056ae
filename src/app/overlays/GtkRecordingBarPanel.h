#pragma once

#include <memory>
#include <string>

#include "app/overlays/RecordingBarPanel.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "system/ScreenLayout.h"

typedef struct _GtkWidget GtkWidget;

namespace velmora {

class RecordingBar;
class VoiceAudioSource;
class VoiceCoordinator;

// The recording bar's window on GTK 3 and X11: an override-redirect popup of 164 × 48
// (never focused, never in the task list, above other windows, a dock included) that
// paints its view with cairo, by an RGBA visual under a compositor and cut to the capsule
// by the X shape extension without one. It draws only while the view moves, at most once a
// frame of the display: in the turns of the audio's buffers while they come, else on GTK's
// frame clock; in memory, painting the window only where a frame differs from the last. UI
// thread, after gtk_init; `clock` must outlive it.
class GtkRecordingBarPanel final : public RecordingBarPanel {
public:
    explicit GtkRecordingBarPanel(MonotonicClock& clock);
    ~GtkRecordingBarPanel() override;
    GtkRecordingBarPanel(const GtkRecordingBarPanel&) = delete;
    GtkRecordingBarPanel& operator=(const GtkRecordingBarPanel&) = delete;

    // The application's recording bar in this window: its level from `microphone` when it
    // is the native microphone (none in the development fixture), random values from a
    // generator seeded once, reduced motion and scale from GTK.
    [[nodiscard]] static std::shared_ptr<RecordingBar> makeBar(asio::any_io_executor ui, MonotonicClock& clock,
        std::shared_ptr<VoiceCoordinator> voice, const std::shared_ptr<VoiceAudioSource>& microphone,
        std::shared_ptr<const ScreenLayout> screens);

    // The desktop's "reduce motion": GTK's animations switched off.
    [[nodiscard]] static bool reduceMotion();
    // The monitor scale GTK paints the primary monitor at.
    [[nodiscard]] static double screenScale();

    void setView(std::shared_ptr<RecordingBarView> view) override;
    void viewChanged() override;
    void audioArrived(bool moved) override;
    void displayNow() override;
    void prewarm() override;
    void setTooltip(const std::string& text) override;

    void setIgnoresMouseEvents(bool ignores) override;
    void setFrame(const Rect& frame) override;
    [[nodiscard]] Rect frame() const override { return m_frame; }
    void show() override;
    void hide() override;
    [[nodiscard]] bool isVisible() const override;

    // For tests that look from outside: the X window, how many times the window was
    // painted, how many frames the bar drew in memory, and whether it waits on the display's
    // frames (a tick of the frame clock, or a timer for the next change of pixels).
    [[nodiscard]] unsigned long xid() const;
    [[nodiscard]] int paintsForTesting() const;
    [[nodiscard]] int framesForTesting() const;
    [[nodiscard]] bool followsDisplayForTesting() const;
    [[nodiscard]] bool prewarmedForTesting() const;
    // The cancel cross's element: what screen readers and tooltips see of it.
    [[nodiscard]] GtkWidget* crossForTesting() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
    Rect m_frame;
};

} // namespace velmora
