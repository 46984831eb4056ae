#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/overlays/FlashPanel.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "system/ScreenLayout.h"

namespace velmora {

// One short message at a time near the bottom of the monitor under the pointer, over
// every application and without taking the focus. A newer message replaces the one on
// screen and restarts the time. Lives on the UI executor; held by shared_ptr so that its
// hide task and the button hold it weakly.
class FlashOverlay : public std::enable_shared_from_this<FlashOverlay> {
public:
    static constexpr double kMaxWidth = 400;
    static constexpr double kBottomMargin = 30;
    static constexpr Rect kNoScreenArea{0, 0, 800, 600};

    [[nodiscard]] static std::shared_ptr<FlashOverlay> create(asio::any_io_executor ui,
        std::shared_ptr<FlashPanel> panel, std::shared_ptr<const ScreenLayout> screens, MonotonicClock& clock);

    // Shows `text` for `seconds`. With `undo`, the message takes clicks and its button runs
    // `undo` once and hides the message at once; without, clicks pass through.
    void show(std::string text, double seconds, std::function<void()> undo = {});

    // The area a message is placed in: the work area of the first monitor that holds the
    // pointer, else of the primary monitor, else 800 × 600 at the origin.
    [[nodiscard]] static Rect placementArea(const ScreenLayout& screens);
    [[nodiscard]] static Rect frameFor(Size size, const Rect& area);

private:
    FlashOverlay(asio::any_io_executor ui, std::shared_ptr<FlashPanel> panel,
        std::shared_ptr<const ScreenLayout> screens, MonotonicClock& clock);

    static Awaitable<void> hideLater(std::weak_ptr<FlashOverlay> weak, MonotonicClock& clock, Duration delay);

    asio::any_io_executor m_ui;
    std::shared_ptr<FlashPanel> m_panel;
    std::shared_ptr<const ScreenLayout> m_screens;
    MonotonicClock& m_clock;
    Task<void> m_hide;
};

} // namespace velmora
