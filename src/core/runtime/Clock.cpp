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
#include "runtime/Wait.h"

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

} // namespace velmora
