#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "reading/WindowList.h"

namespace velmora {

class X11Connection;
struct XcbConnection;

// The windows of the X display as the pointer readers see them, on connections of its
// own (so reads from the UI thread and the blocking executor never share Xlib state
// with the toolkit), one read at a time. The windows are read on an XCB connection, a
// step at a time for all of them (every request of the step sent, then their replies):
// a handful of round trips for a list, however many windows.
//
// The list: the root's children top-most first, viewable only (at a point: only those
// whose bounds contain it, the others' details are never asked). A managed window is its
// window-manager frame (bounds) and the client inside it that carries WM_STATE (number,
// owner, name, type). Owner: XRes client ids, else _NET_WM_PID. Alpha:
// _NET_WM_WINDOW_OPACITY. Layer 0: normal and dialog windows not kept above; non-zero:
// override-redirect windows (menus, tooltips), docks, utility windows, notifications and
// windows kept above. Desktop windows are left out. X has no cursor layer and no dock
// process, and nothing stops a client from reading the screen: capture is permitted.
class X11WindowList final : public WindowList {
public:
    // nullptr: $DISPLAY. Throws X11Error.
    explicit X11WindowList(const char* displayName = nullptr);
    ~X11WindowList() override;

    [[nodiscard]] std::optional<PointF> pointerLocation() override;
    [[nodiscard]] std::vector<ListedWindow> windows() override;
    // Each child's geometry and attributes only, and the rest (client, owner, type, name)
    // for the windows at `point`.
    [[nodiscard]] std::vector<ListedWindow> windowsAt(PointF point) override;
    [[nodiscard]] std::vector<DisplayMonitor> monitors() override;
    [[nodiscard]] std::set<std::int32_t> dockPIDs() override { return {}; }
    [[nodiscard]] std::optional<std::int64_t> cursorLayer() override { return std::nullopt; }
    [[nodiscard]] bool screenCapturePermitted() override { return true; }
    [[nodiscard]] bool requestScreenCapture() override { return true; }

    // Runs between two steps of a read (after one step's replies, before the next step's
    // requests), on the reading thread: where a test makes a window vanish mid-read.
    void betweenStepsForTesting(std::function<void()> hook) { m_betweenSteps = std::move(hook); }

    // Layers given to windows that float above ordinary ones.
    static constexpr std::int64_t floatingLayer = 3;
    static constexpr std::int64_t dockLayer = 20;
    static constexpr std::int64_t popupLayer = 101;

private:
    struct Atoms;

    [[nodiscard]] std::vector<ListedWindow> list(std::optional<PointF> at);
    // Interned once; null when the connection is lost.
    [[nodiscard]] const Atoms* atoms();
    // The processes that created `windows`, by XRes, in one request; a window missing has
    // none known that way.
    [[nodiscard]] std::map<std::uint32_t, std::int64_t> ownersOf(const std::vector<std::uint32_t>& windows);

    std::mutex m_mutex;
    // Monitors, the pointer and XRes.
    std::unique_ptr<X11Connection> m_connection;
    // The windows' requests, pipelined.
    std::unique_ptr<XcbConnection> m_xcb;
    std::unique_ptr<Atoms> m_atoms;
    std::function<void()> m_betweenSteps;
};

} // namespace velmora
