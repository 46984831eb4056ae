#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "runtime/Asio.h"
#include "runtime/Wait.h"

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
// laptop lid was closed. Its timers live on `timers` (the background executor).
class BootClock final : public MonotonicClock {
public:
    explicit BootClock(asio::any_io_executor timers) : m_timers(std::move(timers)) {}
    [[nodiscard]] Duration now() const override;
    [[nodiscard]] Awaitable<void> sleep(Duration delay) override;

private:
    asio::any_io_executor m_timers;
};

// Both clocks for tests. Time moves only through `advance`; a sleep whose deadline
// is reached completes then. With a driver (usually the manual executor's
// runUntilIdle), `advance` stops at each deadline in order and lets the woken work
// run before moving on, as real time would.
class FakeClock final : public WallClock, public MonotonicClock {
public:
    explicit FakeClock(std::int64_t wallMilliseconds = 1'700'000'000'000, std::function<void()> driver = {});
    ~FakeClock() override;

    [[nodiscard]] std::int64_t nowMilliseconds() const override;
    [[nodiscard]] Duration now() const override { return m_now; }
    [[nodiscard]] Awaitable<void> sleep(Duration delay) override;

    void advance(Duration by);
    void setDriver(std::function<void()> driver) { m_driver = std::move(driver); }
    [[nodiscard]] std::size_t pendingSleeps() const { return m_sleepers.size(); }

private:
    struct Key {
        Duration deadline;
        std::uint64_t order;
        auto operator<=>(const Key&) const = default;
    };

    void fireDue();

    std::int64_t m_wallStart;
    Duration m_now{};
    std::uint64_t m_nextOrder = 0;
    std::map<Key, Resumer<void>> m_sleepers;
    std::function<void()> m_driver;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora
