/*
 * Reads the calendar and boot clocks, and suspends coroutines until a boot-clock deadline. A sleep
 * turns its delay into an absolute deadline and arms a timer for it on the caller's thread;
 * waiting and cancelling then go through the timer's strand. Expiry answers the sleep's Resumer,
 * which brings the coroutine back on its own executor. The posted closures, the cancel hook and
 * the pending wait share ownership of the timer.
 */
#include "runtime/Clock.h"

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <sys/timerfd.h>

#include "runtime/Cancelled.h"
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

// One sleep's deadline: a timerfd on CLOCK_BOOTTIME, armed with the absolute deadline, so
// time spent suspended counts and a deadline that passed during suspend fires on resume.
// (Asio's own timers wait on CLOCK_MONOTONIC, which stops while the computer sleeps.)
// Used only on its strand.
struct BootDeadline : std::enable_shared_from_this<BootDeadline> {
    BootDeadline(const asio::any_io_executor& timers, Duration deadline)
        : strand(asio::make_strand(timers)), descriptor(strand)
    {
        const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0)
            throw std::system_error{errno, std::generic_category(), "timerfd_create"};
        // From here the descriptor owns fd and closes it, also when a throw below ends
        // construction.
        descriptor.assign(fd);
        // Splits the deadline: 90.5 s becomes tv_sec 90 and tv_nsec 500000000. The kernel rejects
        // a tv_nsec outside 0 to 999999999.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
        itimerspec spec{};
        spec.it_value.tv_sec = seconds.count();
        spec.it_value.tv_nsec = (deadline - seconds).count();
        // A zero value would disarm the timer; the boot clock is never at zero.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
        if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
            throw std::system_error{errno, std::generic_category(), "timerfd_settime"};
    }

    void wait(const Resumer<void>& resumer)
    {
        // Cancelling the descriptor ends only waits already pending, so none may start afterwards.
        if (cancelled)
            return;
        // The handler holds `self`, keeping the timer and its descriptor alive until the wait
        // completes.
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
            [self = shared_from_this(), resumer](const boost::system::error_code& error) {
                // An aborted wait needs no answer: the cancellation that caused it has already
                // ended the sleep with Cancelled.
                if (!error)
                    resumer.resume();
                else if (error != asio::error::operation_aborted)
                    resumer.fail(std::make_exception_ptr(boost::system::system_error{error, "boot clock timer"}));
            });
    }

    void cancel()
    {
        cancelled = true;
        descriptor.cancel();
    }

    // Declared before the descriptor, which is constructed from it.
    asio::strand<asio::any_io_executor> strand;
    asio::posix::stream_descriptor descriptor;
    bool cancelled = false;
};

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
    // A negative delay counts as zero: at 100 s, a delay of -5 s gives deadline 100 s, which fires
    // at once.
    const auto deadline = now() + std::max(delay, Duration::zero());
    const auto start = [timers = m_timers, deadline](Resumer<void> resumer) {
        auto timer = std::make_shared<BootDeadline>(timers, deadline);
        resumer.onCancel([timer] { asio::post(timer->strand, [timer] { timer->cancel(); }); });
        asio::post(timer->strand, [timer, resumer] { timer->wait(resumer); });
    };
    co_await waitFor<void>(start);
}

} // namespace velmora
