#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reading/Geometry.h"

namespace velmora {

// One on-screen window as the window system lists it. Every field may be missing: the
// search below decides what a missing one means.
struct ListedWindow {
    std::optional<std::int64_t> ownerPID;
    std::optional<double> alpha; // 0 to 1
    std::optional<RectF> bounds; // global display coordinates, y down
    std::optional<std::int64_t> layer; // 0 for ordinary windows
    std::optional<std::int64_t> number;
    std::string name;
    bool operator==(const ListedWindow&) const = default;
};

// A monitor: its identifier, bounds in global display coordinates and the desktop's
// scale (1 for 96 dpi).
struct DisplayMonitor {
    std::uint32_t displayID = 0;
    RectF frame;
    double scale = 1;
    bool operator==(const DisplayMonitor&) const = default;
};

// The window system as the pointer readers see it. Every call reads afresh; nothing is
// kept between calls. Thread-safe.
class WindowList {
public:
    virtual ~WindowList() = default;
    [[nodiscard]] virtual std::optional<PointF> pointerLocation() = 0;
    // On-screen windows, front-most first; desktop elements left out. Empty when the
    // list cannot be read.
    [[nodiscard]] virtual std::vector<ListedWindow> windows() = 0;
    // The windows of that list whose bounds contain `point`: all a pointer search looks
    // at. A window system that reads each window's details one by one reads only these.
    [[nodiscard]] virtual std::vector<ListedWindow> windowsAt(PointF point);
    // Active displays, the primary first.
    [[nodiscard]] virtual std::vector<DisplayMonitor> monitors() = 0;
    // Processes whose full-display windows are to be seen through (a dock).
    [[nodiscard]] virtual std::set<std::int32_t> dockPIDs() = 0;
    // The layer the pointer's own window sits in, where the window system has one.
    [[nodiscard]] virtual std::optional<std::int64_t> cursorLayer() = 0;
    // Whether this process may capture other windows' pixels, and asking for it.
    [[nodiscard]] virtual bool screenCapturePermitted() = 0;
    [[nodiscard]] virtual bool requestScreenCapture() = 0;
};

// The window under the pointer that decides a reading.
struct PointedWindow {
    std::uint32_t number = 0;
    std::int32_t pid = 0;
    RectF bounds;
    bool operator==(const PointedWindow&) const = default;
};

struct WindowSearch {
    std::vector<ListedWindow> windows; // front-most first
    PointF pointer;
    std::set<std::int32_t> dockPIDs;
    std::vector<RectF> displayFrames;
    std::int32_t ownPID = 0;
    std::optional<std::int64_t> cursorLayer;
};

// The top-most window under the pointer that is not seen through, when it is an ordinary
// window (layer 0); a menu, tooltip or floating window on top gives nothing, whatever lies
// beneath it.
[[nodiscard]] std::optional<PointedWindow> findPointedWindow(const WindowSearch& search);

} // namespace velmora
