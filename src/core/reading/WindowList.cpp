/*
 * Picks the window a pointer reading belongs to: the list is walked front to back, windows that
 * count as seen through are skipped, and the first one left settles the answer, even when that
 * answer is nothing.
 */
#include "reading/WindowList.h"

#include <limits>
#include <vector>

namespace velmora {

namespace {
bool fitsInt32(std::int64_t value) noexcept
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

bool seenThrough(const ListedWindow& window, const WindowSearch& search)
{
    // Comes first because the cast below, and the one in findPointedWindow, need a PID that is
    // present and fits 32 bits.
    if (!window.ownerPID || !fitsInt32(*window.ownerPID))
        return true;
    const auto pid = static_cast<std::int32_t>(*window.ownerPID);
    // Written as a negation so that a NaN alpha is seen through too; a missing alpha counts as
    // visible.
    if (window.alpha && !(*window.alpha > 0))
        return true;
    if (!window.bounds || !window.bounds->contains(search.pointer))
        return true;
    // A dock's window is skipped here only when it covers a whole display; a smaller one, such as
    // a bar, can still end the search.
    if (search.dockPIDs.contains(pid)) {
        for (const auto& display : search.displayFrames) {
            if (window.bounds->containsRect(display))
                return true;
        }
    }
    if (window.layer && search.cursorLayer && *window.layer == *search.cursorLayer)
        return true;
    // Our own panels (the lookup panel itself) are seen through; our main window is not.
    return pid == search.ownPID && window.layer && *window.layer != 0;
}
} // namespace

std::vector<ListedWindow> WindowList::windowsAt(PointF point)
{
    auto listed = windows();
    std::erase_if(
        listed, [point](const ListedWindow& window) { return !window.bounds || !window.bounds->contains(point); });
    return listed;
}

std::optional<PointedWindow> findPointedWindow(const WindowSearch& search)
{
    for (const auto& window : search.windows) {
        if (seenThrough(window, search))
            continue;
        const bool ordinary = window.layer && *window.layer == 0;
        const bool numbered
            = window.number && *window.number >= 0 && *window.number <= std::numeric_limits<std::uint32_t>::max();
        // A missing layer is not taken as 0, so it ends the search too.
        if (!ordinary || !numbered)
            return std::nullopt;
        return PointedWindow{
            static_cast<std::uint32_t>(*window.number), static_cast<std::int32_t>(*window.ownerPID), *window.bounds};
    }
    return std::nullopt;
}

} // namespace velmora
