/*
 * Compares a window's owner with this process and gives each error kind a fixed text for what().
 */
#include "reading/MouseWord.h"

#include <unistd.h>

namespace velmora {

namespace {
const char* kindName(MouseWordError::Kind kind) noexcept
{
    switch (kind) {
    case MouseWordError::Kind::permission:
        return "permission";
    case MouseWordError::Kind::unavailable:
        return "unavailable";
    case MouseWordError::Kind::unsafeTarget:
        return "unsafeTarget";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each named
    // kind.
    return "unknown";
}
} // namespace

std::int32_t currentProcessID() noexcept
{
    return static_cast<std::int32_t>(::getpid());
}

bool MouseWordTarget::isOwnWindow() const noexcept
{
    return pid == currentProcessID();
}

MouseWordError::MouseWordError(Kind kind) : std::runtime_error(kindName(kind)), m_kind(kind)
{
}

} // namespace velmora
