#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/overlays/LookupOverlay.h"
#include "system/PointerMotion.h"
#include "system/ScreenLayout.h"

typedef struct _GtkWidget GtkWidget;

namespace velmora {

class PageHost;
class WebKitPageHost;

// The lookup panel on GTK 3 and X11: an undecorated utility window above the others, on
// every workspace, in no task list or pager, not focused when it appears. Once shown it
// takes the focus as any window does (a click into it, the window manager's activation),
// and the pointer first entering it presents it with the X server's time, so clicks and
// keys reach the page (the window the user was in loses the focus: X has no key window
// apart from the active one). Escape in the panel is caught before the content sees it
// and dismisses the lookup. The pointer is followed by XInput2 raw motion, selected once
// per showing; leaving by more than the placement's margins dismisses the lookup. Frames
// are desktop pixels (ScreenGeometry.h).
// Translucent under a compositor (RGBA visual), so the page alone draws what is seen. UI
// thread, after gtk_init.
class GtkLookupOverlay final : public LookupOverlay {
public:
    struct Options {
        std::shared_ptr<const ScreenLayout> screens;
        std::unique_ptr<PointerMotion> motion;
        // What dismissing the panel means: the mouse lookup's close, held weakly.
        std::function<void()> dismiss;
        // Packed edge to edge; kept alive by the window. Null: an empty panel.
        GtkWidget* content = nullptr;
        // The content draws itself late: the panel is staged until it says it has
        // (`pageReady`, `pagePainted`), as the page of `withPage` is.
        bool drawsLate = false;
    };

    static constexpr double kInitialHeight = 483;

    explicit GtkLookupOverlay(Options options);
    ~GtkLookupOverlay() override;
    GtkLookupOverlay(const GtkLookupOverlay&) = delete;
    GtkLookupOverlay& operator=(const GtkLookupOverlay&) = delete;

    // The application's panel: the page in its panel mode from `interfaceFolder`, the
    // desktop's monitors and XInput2 pointer motion. The page is made the first time the
    // panel is placed or shown, not before: a web view costs a web process of its own,
    // which many sessions never need. `onPageMade` learns of it once, with the host the
    // page's bridge is given; `page()` is null until then.
    //
    // Until the page has drawn its first state (`pageReady`, then `pagePainted`) the panel
    // is staged rather than shown: mapped outside every monitor as a window the window
    // manager leaves alone, so the web view builds and paints its page while the word is
    // read, and the first lookup never flashes an empty window. `prewarm` stages it too.
    // Once the page has painted (or after kPageReadyWait at the latest) a panel asked to
    // show is mapped in place as an ordinary managed window; one never asked goes away.
    [[nodiscard]] static std::shared_ptr<GtkLookupOverlay> withPage(const std::filesystem::path& interfaceFolder,
        std::shared_ptr<const ScreenLayout> screens, std::function<void()> dismiss);
    void onPageMade(std::function<void(PageHost&)> handler) { m_pageMade = std::move(handler); }
    [[nodiscard]] PageHost* page() const noexcept;
    // The page has its first state to draw.
    void pageReady();
    // The page's content has reached its window (the page's paint mark).
    void pagePainted();
    static constexpr unsigned kPageReadyWait = 3000; // milliseconds

    [[nodiscard]] bool isVisible() const override;
    [[nodiscard]] Rect frame() const override { return m_frame; }
    void setFrame(const Rect& frame, bool display) override;
    void showWithoutActivating() override;
    void hide() override;
    [[nodiscard]] bool entered() const override { return m_entered; }
    void setEntered(bool entered) override { m_entered = entered; }
    [[nodiscard]] double height() const override { return m_height; }
    void setHeight(double height) override { m_height = height; }
    [[nodiscard]] std::optional<Rect> visibleFrame(Point point) const override;
    [[nodiscard]] std::optional<Point> pointerLocation() const override;
    void startWatchingPointer() override;
    void stopWatchingPointer() override;
    void prewarm() override;

    // The panel has the keyboard focus.
    [[nodiscard]] bool isKey() const;
    [[nodiscard]] GtkWidget* window() const noexcept { return m_window; }
    // The X window, for tests that look at it from outside.
    [[nodiscard]] unsigned long xid() const;
    [[nodiscard]] std::size_t pointerMovesForTesting() const noexcept { return m_moves; }
    // Mapped outside every monitor, waiting for the page.
    [[nodiscard]] bool stagedForTesting() const noexcept { return m_staged; }

private:
    void pointerMoved();
    void cancel();
    void makePage();
    void map();
    void stage();
    void unstage();
    void place(const Rect& frame);
    void pageDrawn();
    void waitForPage();
    void stopWaitingForPage();

    std::shared_ptr<const ScreenLayout> m_screens;
    std::unique_ptr<PointerMotion> m_motion;
    std::function<void()> m_dismiss;
    std::unique_ptr<WebKitPageHost> m_page;
    std::optional<std::filesystem::path> m_interfaceFolder; // set: the page is made on first use
    std::function<void(PageHost&)> m_pageMade;
    GtkWidget* m_window = nullptr;
    Rect m_frame;
    bool m_entered = false;
    bool m_watching = false;
    bool m_pageDrawn = true; // false from withPage until the page has painted its state
    bool m_pageReady = false; // the page has its first state; its next paint shows it
    bool m_mapWhenDrawn = false; // shown, waiting for the page
    bool m_staged = false; // mapped off every monitor, override-redirect
    unsigned m_pageWait = 0; // the bound on that wait
    double m_height = kInitialHeight;
    std::size_t m_moves = 0;
};

} // namespace velmora
