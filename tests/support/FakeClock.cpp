/*
 * Keeps pending sleeps in a map sorted by deadline, and advance wakes them while moving one shared
 * time that both clocks read.
 */
#include "support/FakeClock.h"

#include <algorithm>

namespace velmora {

FakeClock::FakeClock(std::int64_t wallMilliseconds, std::function<void()> driver)
    : m_wallStart(wallMilliseconds), m_driver(std::move(driver))
{
}

FakeClock::~FakeClock()
{
    *m_alive = false;
}

std::int64_t FakeClock::nowMilliseconds() const
{
    return m_wallStart + std::chrono::duration_cast<std::chrono::milliseconds>(m_now).count();
}

Awaitable<void> FakeClock::sleep(Duration delay)
{
    const auto start = [this, delay](Resumer<void> resumer) {
        if (delay <= Duration::zero()) {
            resumer.resume();
            return;
        }
        // The order number keeps sleeps with equal deadlines apart and wakes them in the order
        // they began.
        const Key key{m_now + delay, m_nextOrder++};
        resumer.onCancel([this, key, alive = std::weak_ptr{m_alive}] {
            // A cancel may come after the clock is gone. m_alive is declared last and so destroyed
            // first, which makes this check fail before m_sleepers goes.
            if (alive.lock())
                m_sleepers.erase(key);
        });
        m_sleepers.emplace(key, std::move(resumer));
    };
    co_await waitFor<void>(start);
}

void FakeClock::advance(Duration by)
{
    const auto target = m_now + by;
    // With sleeps due at 10 and 30, advancing by 20 from 0 stops at 10, then ends at 20. If the
    // driver's work starts a sleep of 5 at 10, it wakes at 15 in the same call.
    while (!m_sleepers.empty() && m_sleepers.begin()->first.deadline <= target) {
        m_now = std::max(m_now, m_sleepers.begin()->first.deadline);
        fireDue();
        if (m_driver)
            m_driver();
    }
    m_now = target;
}

void FakeClock::fireDue()
{
    while (!m_sleepers.empty() && m_sleepers.begin()->first.deadline <= m_now) {
        // Taken out of the map before resuming, since woken work may add or cancel sleeps.
        const auto sleeper = std::move(m_sleepers.begin()->second);
        m_sleepers.erase(m_sleepers.begin());
        sleeper.resume();
    }
}

} // namespace velmora
