#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

namespace velmora {

// What keeps the model current without being asked: a pass on every activation of the
// application, a loop every 2 s that retries shortcut registrations waiting for a
// permission, and a loop every 300 s that refreshes the account and checks for an update.
// Periods run on the monotonic clock (through suspend); the age of the last refresh is
// read on the wall clock. Everything runs on the UI executor.
//
// The activities decide only when the operations run; the operations apply their own
// limits. An operation left empty is skipped (its owner is not built into this model).
class BackgroundActivities : public std::enable_shared_from_this<BackgroundActivities> {
public:
    static constexpr auto kPermissionPeriod = std::chrono::seconds{2};
    static constexpr auto kRefreshPeriod = std::chrono::seconds{300};
    // A refresh older than this (strictly) is renewed on activation, resp. in the loop.
    static constexpr std::int64_t kActivationRefreshAgeMs = 15'000;
    static constexpr std::int64_t kPeriodicRefreshAgeMs = 240'000;

    struct Hooks {
        std::function<Awaitable<void>()> checkForUpdate;
        std::function<Awaitable<void>()> checkLoginService;
        std::function<Awaitable<void>()> refreshAccount;
        std::function<void()> retryShortcutsNeedingPermission;

        std::function<bool()> signedIn;
        std::function<bool()> smsAvailable;
        std::function<bool()> loginBusy;
        std::function<bool()> voiceBusy;
        // The wall-clock time of the last successful account refresh; none before the first.
        std::function<std::optional<std::int64_t>()> lastAccountRefreshMs;
    };

    [[nodiscard]] static std::shared_ptr<BackgroundActivities> create(
        asio::any_io_executor ui, MonotonicClock& monotonic, const WallClock& wall, Hooks hooks);

    BackgroundActivities(const BackgroundActivities&) = delete;
    BackgroundActivities& operator=(const BackgroundActivities&) = delete;

    // Starts both loops. Nothing stops them but the end of this object.
    void startLoops();
    // One activation pass in a task of its own, kept nowhere.
    void becameActive();

    [[nodiscard]] Task<void>& permissionWatch() noexcept { return m_permissionWatch; }
    [[nodiscard]] Task<void>& periodicRefresh() noexcept { return m_periodicRefresh; }

private:
    BackgroundActivities(asio::any_io_executor ui, MonotonicClock& monotonic, const WallClock& wall, Hooks hooks);

    [[nodiscard]] bool refreshOlderThan(std::int64_t ageMs) const;
    static Awaitable<void> activationPass(std::weak_ptr<BackgroundActivities> weak);
    static Awaitable<void> permissionLoop(std::weak_ptr<BackgroundActivities> weak, MonotonicClock* clock);
    static Awaitable<void> refreshLoop(std::weak_ptr<BackgroundActivities> weak, MonotonicClock* clock);

    asio::any_io_executor m_ui;
    MonotonicClock& m_monotonic;
    const WallClock& m_wall;
    Hooks m_hooks;
    Task<void> m_permissionWatch;
    Task<void> m_periodicRefresh;
};

} // namespace velmora
