#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/shell/ActivationTracker.h"
#include "system/AppActivation.h"

typedef struct _GtkWindow GtkWindow;

namespace velmora {

// AppActivation on X11 through GDK's display: the focus is the root window's
// _NET_ACTIVE_WINDOW (watched for changes), its process the window's _NET_WM_PID. Our
// windows are those GDK knows; a utility, notification or other non-normal window of ours
// (the lookup panel) does not activate the application. Presenting uses a fresh X server
// time, so the window manager's focus-stealing prevention lets the window come forward.
// UI thread, after gtk_init.
class X11AppActivation final : public AppActivation {
public:
    // `mainWindow` returns the main window now, or null when there is none.
    explicit X11AppActivation(std::function<GtkWindow*()> mainWindow);
    ~X11AppActivation() override;
    X11AppActivation(const X11AppActivation&) = delete;
    X11AppActivation& operator=(const X11AppActivation&) = delete;

    [[nodiscard]] bool isActive() const override { return m_tracker.active(); }
    [[nodiscard]] std::optional<pid_t> frontmostPid() const override;
    // Adds a handler: the model's activation pass and the page bridges each add one.
    void onBecameActive(std::function<void()> handler) override { m_handlers.push_back(std::move(handler)); }
    void bringToFront() override;
    bool presentMainWindow() override;

    // Presents `window` with the X server's current time.
    static void present(GtkWindow* window);

    struct Filter;

private:
    void activeWindowChanged();

    std::function<GtkWindow*()> m_mainWindow;
    std::vector<std::function<void()>> m_handlers;
    ActivationTracker m_tracker;
};

} // namespace velmora
