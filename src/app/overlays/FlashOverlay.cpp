/*
 * Shows one short message at a time and hides it when its time runs out. `show` measures the
 * content, hands the panel its content and frame before making it visible, then starts a coroutine
 * that sleeps on the clock and hides the panel. Successive messages share one panel and one hide
 * task.
 */
#include "app/overlays/FlashOverlay.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace velmora {

std::shared_ptr<FlashOverlay> FlashOverlay::create(asio::any_io_executor ui, std::shared_ptr<FlashPanel> panel,
    std::shared_ptr<const ScreenLayout> screens, MonotonicClock& clock)
{
    return std::shared_ptr<FlashOverlay>{new FlashOverlay{std::move(ui), std::move(panel), std::move(screens), clock}};
}

FlashOverlay::FlashOverlay(asio::any_io_executor ui, std::shared_ptr<FlashPanel> panel,
    std::shared_ptr<const ScreenLayout> screens, MonotonicClock& clock)
    : m_ui(std::move(ui)), m_panel(std::move(panel)), m_screens(std::move(screens)), m_clock(clock)
{
    m_panel->setIgnoresMouseEvents(true);
}

void FlashOverlay::show(std::string text, double seconds, std::function<void()> undo)
{
    const bool withUndo = static_cast<bool>(undo);
    m_panel->setIgnoresMouseEvents(!withUndo);

    std::function<void()> button;
    if (withUndo) {
        // A second press before the panel is gone (a double click) must not undo twice.
        auto pending = std::make_shared<std::function<void()>>(std::move(undo));
        // Copies of this closure share `pending`, which is emptied before the action runs.
        button = [weak = weak_from_this(), pending] {
            if (auto action = std::exchange(*pending, {}))
                action();
            if (auto self = weak.lock())
                self->m_panel->hide();
        };
    }

    FlashContent content{.text = std::move(text), .width = std::nullopt, .undo = withUndo};
    auto size = m_panel->fittingSize(content);
    // A message 250 wide keeps its width; one 640 wide is measured again at 400, since wrapping
    // changes its height.
    if (size.width > kMaxWidth) {
        content.width = kMaxWidth;
        size = m_panel->fittingSize(content);
    }
    m_panel->setContent(content, std::move(button));
    m_panel->setFrame(frameFor(size, placementArea(*m_screens)));
    m_panel->show();

    // Left running, the former message's timer would hide this one early.
    m_hide.cancel();
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>{std::max(seconds, 0.0)});
    m_hide = Task<void>::spawn(m_ui, hideLater(weak_from_this(), m_clock, delay));
}

// A waiting task does not keep the overlay alive; the clock is a reference and must outlive the
// task.
Awaitable<void> FlashOverlay::hideLater(std::weak_ptr<FlashOverlay> weak, MonotonicClock& clock, Duration delay)
{
    co_await clock.sleep(delay);
    if (auto self = weak.lock())
        self->m_panel->hide();
}

Rect FlashOverlay::placementArea(const ScreenLayout& screens)
{
    const auto all = screens.screens();
    if (all.empty())
        return kNoScreenArea;
    if (const auto pointer = screens.pointer()) {
        for (const auto& screen : all) {
            if (screen.frame.contains(*pointer))
                return screen.visibleFrame;
        }
    }
    return all.front().visibleFrame;
}

Rect FlashOverlay::frameFor(Size size, const Rect& area)
{
    // A 400 × 60 card in the 800 × 600 fallback area lands at x = 400 − 200 = 200, y = 600 − 30 −
    // 60 = 510.
    return Rect{area.midX() - size.width * 0.5, area.maxY() - kBottomMargin - size.height, size.width, size.height};
}

} // namespace velmora
