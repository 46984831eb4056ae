#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "input/InputRegistration.h"
#include "input/ModifierTapDetector.h"

namespace velmora {

// Where a monitored event happened: in another application (its handling waits for a
// later UI turn), or in this application's own windows (handled at once).
enum class MonitorScope { global, local };

// Watches the user's modifier changes, key presses and mouse button presses without
// taking them from anyone. Confined to the UI thread: listeners are called there.
class InputMonitors {
public:
    using Listener = std::function<void(const ModifierTapInput&, MonitorScope)>;

    virtual ~InputMonitors() = default;

    // Whether the desktop lets this process watch other applications' input.
    [[nodiscard]] virtual bool isTrusted() = 0;
    // Installs every monitor it can; empty when none could be installed.
    [[nodiscard]] virtual std::vector<std::unique_ptr<InputRegistration>> install(Listener listener) = 0;
};

} // namespace velmora
