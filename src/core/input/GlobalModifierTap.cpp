#include "input/GlobalModifierTap.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "input/ShortcutError.h"

namespace velmora {

GlobalModifierTap::GlobalModifierTap(asio::any_io_executor ui, InputMonitors& monitors, const MonotonicClock& clock)
    : m_ui(std::move(ui)), m_monitors(monitors), m_clock(clock)
{
}

GlobalModifierTap::~GlobalModifierTap()
{
    unregister();
}

void GlobalModifierTap::registerKey(std::uint32_t keyCode)
{
    if (!m_monitors.isTrusted())
        throw ShortcutError{ShortcutError::Kind::needsAccessibility};
    // The new monitors are installed before the old ones go, so that a failure leaves the
    // previous registration working, as the caller's notice ("still using ...") says.
    const std::weak_ptr<GlobalModifierTap*> self = m_self;
    auto installed = m_monitors.install([this, self](const ModifierTapInput& input, MonitorScope scope) {
        if (scope == MonitorScope::local) {
            handle(input);
            return;
        }
        // Another application's event: handled on a later turn, if this still exists.
        asio::post(m_ui, [self, input] {
            if (const auto alive = self.lock())
                (*alive)->handle(input);
        });
    });
    if (installed.empty())
        throw ShortcutError{ShortcutError::Kind::unavailable};
    m_installed = std::move(installed);
    m_detector.emplace(keyCode);
}

void GlobalModifierTap::unregister() noexcept
{
    m_installed.clear();
    m_detector.reset();
}

void GlobalModifierTap::interrupt() noexcept
{
    if (m_detector)
        m_detector->pressedAt.reset();
}

void GlobalModifierTap::handle(const ModifierTapInput& input)
{
    if (!m_detector)
        return;
    if (!input.isModifierChange) {
        m_detector->otherInput();
        return;
    }
    if (m_detector->flagsChanged(input.keyCode, input.held, m_clock.now()) && action)
        action();
}

} // namespace velmora
