#pragma once

#include <cstdint>

namespace velmora {

// Marks each run of a piece of work. A step copies the current identifier before it
// suspends and compares it after every resume; a stale step ends without any change.
class Generation {
public:
    using Id = std::uint64_t;

    [[nodiscard]] Id current() const noexcept { return m_current; }
    [[nodiscard]] bool isCurrent(Id id) const noexcept { return id == m_current; }
    // Starts a new run: every identifier handed out before is stale from now on.
    Id next() noexcept { return ++m_current; }

private:
    Id m_current = 0;
};

} // namespace velmora
