#pragma once

#include <memory>
#include <mutex>

#include "reading/WindowList.h"

namespace velmora {

class X11Connection;
struct XcbConnection;

// The windows of the X display as the pointer readers see them, on a connection of its
// own (so reads from the UI thread and the blocking executor never share Xlib state
// with the toolkit), one read at a time; the windows' geometry is asked all at once on
// an XCB connection of its own.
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
    // Each child's attributes only, and the rest (client, owner, type, name: a dozen and
    // more round trips each) for the windows at `point`.
    [[nodiscard]] std::vector<ListedWindow> windowsAt(PointF point) override;
    [[nodiscard]] std::vector<DisplayMonitor> monitors() override;
    [[nodiscard]] std::set<std::int32_t> dockPIDs() override { return {}; }
    [[nodiscard]] std::optional<std::int64_t> cursorLayer() override { return std::nullopt; }
    [[nodiscard]] bool screenCapturePermitted() override { return true; }
    [[nodiscard]] bool requestScreenCapture() override { return true; }

    // Layers given to windows that float above ordinary ones.
    static constexpr std::int64_t floatingLayer = 3;
    static constexpr std::int64_t dockLayer = 20;
    static constexpr std::int64_t popupLayer = 101;

private:
    [[nodiscard]] std::vector<ListedWindow> list(std::optional<PointF> at);

    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_connection;
    // Pipelined requests (the windows' geometry); null when it could not be opened.
    std::unique_ptr<XcbConnection> m_xcb;
};

} // namespace velmora
