/*
 * Folds a burst of focus reports into one idle check, which compares the latest report with the
 * last settled state.
 */
#include "app/shell/ActivationTracker.h"

#include <utility>

namespace velmora {

ActivationTracker::ActivationTracker(
    std::function<void(std::function<void()>)> postIdle, std::function<void()> onBecameActive)
    : m_postIdle(std::move(postIdle)), m_onBecameActive(std::move(onBecameActive))
{
}

void ActivationTracker::focusChanged(FocusOwner now)
{
    m_current = now;
    if (m_pending)
        return;
    m_pending = true;
    // The weak pointer turns a callback that outlives the tracker into a no-op. Ours, none, ours
    // before that turn fires nothing.
    m_postIdle([this, alive = std::weak_ptr<bool>{m_alive}] {
        if (!alive.expired())
            settle();
    });
}

void ActivationTracker::settle()
{
    m_pending = false;
    const bool active = m_current == FocusOwner::ours;
    const bool became = active && !m_settledActive;
    m_settledActive = active;
    if (became && m_onBecameActive)
        m_onBecameActive();
}

} // namespace velmora
