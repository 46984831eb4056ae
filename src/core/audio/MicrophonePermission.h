#pragma once

#include "runtime/Asio.h"

namespace velmora {

// The desktop's permission to record. Desktops without such a permission report
// `authorized` always.
class MicrophonePermission {
public:
    enum class State { authorized, denied, restricted, undetermined };

    virtual ~MicrophonePermission() = default;
    [[nodiscard]] virtual State state() const = 0;
    // Asks the user where the desktop requires it; the answer. Never fails.
    [[nodiscard]] virtual Awaitable<bool> requestAccess() = 0;
};

} // namespace velmora
