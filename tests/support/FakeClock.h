#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/Clock.h"
#include "runtime/Wait.h"

namespace velmora {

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
    // The earliest deadline of a pending sleep, if any.
    [[nodiscard]] std::optional<Duration> nextDeadline() const
    {
        return m_sleepers.empty() ? std::nullopt : std::optional{m_sleepers.begin()->first.deadline};
    }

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
