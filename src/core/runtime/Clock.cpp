#include "runtime/Clock.h"

#include <ctime>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Cancelled.h"
#include "runtime/Completion.h"

namespace velmora {

namespace {

struct BootTimeClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootTimeClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec spec{};
        clock_gettime(CLOCK_BOOTTIME, &spec);
        return time_point{std::chrono::seconds{spec.tv_sec} + std::chrono::nanoseconds{spec.tv_nsec}};
    }
};

using BootTimer = asio::basic_waitable_timer<BootTimeClock>;

} // namespace

std::int64_t SystemWallClock::nowMilliseconds() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Duration BootClock::now() const
{
    return BootTimeClock::now().time_since_epoch();
}

Awaitable<void> BootClock::sleep(Duration delay)
{
    co_await throwIfCancelled();
    BootTimer timer{m_timers, delay};
    const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{}));
    if (error == asio::error::operation_aborted)
        throw Cancelled{};
    co_await throwIfCancelled();
}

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
        const Key key{m_now + delay, m_nextOrder++};
        resumer.onCancel([this, key, alive = std::weak_ptr{m_alive}] {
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
        const auto sleeper = std::move(m_sleepers.begin()->second);
        m_sleepers.erase(m_sleepers.begin());
        sleeper.resume();
    }
}

} // namespace velmora
