#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "runtime/Asio.h"

namespace velmora {

using Duration = std::chrono::nanoseconds;

// Calendar time, for timestamps the service and files see.
class WallClock {
public:
    virtual ~WallClock() = default;
    [[nodiscard]] virtual std::int64_t nowMilliseconds() const = 0; // since 1970
};

// Elapsed time that keeps counting while the computer sleeps, and the delays measured
// on it. `sleep` ends early with Cancelled when its task is cancelled.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    [[nodiscard]] virtual Duration now() const = 0;
    [[nodiscard]] virtual Awaitable<void> sleep(Duration delay) = 0;
};

class SystemWallClock final : public WallClock {
public:
    [[nodiscard]] std::int64_t nowMilliseconds() const override;
};

// CLOCK_BOOTTIME, not steady_clock: a recording limit must also count the time the
// laptop lid was closed. A sleep waits on a timerfd of the same clock, so one whose
// deadline passed while the computer was suspended ends as soon as it resumes. The waits
// run on `timers` (the background executor); the sleeping coroutine resumes on its own
// executor, whichever UI executor that is.
class BootClock final : public MonotonicClock {
public:
    explicit BootClock(asio::any_io_executor timers) : m_timers(std::move(timers)) { }
    [[nodiscard]] Duration now() const override;
    [[nodiscard]] Awaitable<void> sleep(Duration delay) override;

private:
    asio::any_io_executor m_timers;
};

} // namespace velmora
