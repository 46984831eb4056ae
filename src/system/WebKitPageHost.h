#pragma once

#include "GlibPtr.h"
#include "PageFolder.h"
#include "PageHost.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora {

// The page hosted in a WebKitGTK 4.1 web view: the widget the main window and the lookup
// panel embed (`widget()`), GTK main thread only.
//
// - The page is loaded from `velmora-page://interface/` (a scheme served only from the
//   page folder, files opened beneath it, with a strict Content-Security-Policy); every
//   navigation elsewhere and every new window is refused, and nothing is handed to
//   another program.
// - Each view is ephemeral: its storage lives and dies with it and is shared with no
//   other view.
// - Messages: "velmora" is a handler of an isolated script world that only the top
//   frame's user script sees; that script forwards the page's `velmora-message` events
//   (whose detail is the body's JSON text). The page's own world and every frame have no
//   handler at all.
class WebKitPageHost final : public PageHost {
public:
    struct Options {
        // The installed "Interface" folder; when it cannot be opened the view stays
        // empty and transparent and loads nothing.
        std::filesystem::path folder;
        bool lookupPanel = false;
        // Tests switch the policy header off to show the frame rule holds by itself.
        bool contentSecurityPolicy = true;
    };

    explicit WebKitPageHost(Options options);
    ~WebKitPageHost() override;
    WebKitPageHost(const WebKitPageHost&) = delete;
    WebKitPageHost& operator=(const WebKitPageHost&) = delete;

    // The web view, to be packed into a window; it stays owned by this host as well.
    [[nodiscard]] GtkWidget* widget() const noexcept;

    [[nodiscard]] std::string uri() const override;
    [[nodiscard]] bool lookupPanel() const override { return m_options.lookupPanel; }
    [[nodiscard]] bool windowVisible() const override;
    void evaluate(std::string_view script) override;
    void setMessageHandler(MessageHandler handler) override { m_messageHandler = std::move(handler); }
    void setVisibilityHandler(std::function<void()> handler) override { m_visibilityHandler = std::move(handler); }
    void dismantle() override;

    // Navigations and new windows refused, and loads that failed, so far: tests wait for
    // it to grow to know an attempt has ended.
    [[nodiscard]] std::size_t stoppedForTesting() const noexcept { return m_stopped; }
    // Loads an address as a drop or a link would, through the navigation policy.
    void loadForTesting(const std::string& uri);

    // The policy header every page file is served with.
    static const char* const kContentSecurityPolicy;

    // Has every web process this program starts paint its pages on the processor rather
    // than through GL; a value the user set in the environment is kept. A web process reads
    // it once, from the environment it inherits: call it first in `main`, before any thread
    // or web view exists.
    static void paintOnTheProcessor();
    static constexpr const char* kProcessorPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

private:
    static void serve(WebKitURISchemeRequest* request, void* data);
    static int decidePolicy(WebKitWebView* view, void* decision, int type, void* self);
    static int loadFailed(WebKitWebView* view, int event, const char* uri, void* error, void* self);
    static void receiveMessage(WebKitUserContentManager* manager, void* result, void* self);
    static void hierarchyChanged(GtkWidget* widget, GtkWidget* previous, void* self);
    static int windowEvent(GtkWidget* window, void* event, void* self);

    void watchWindow();
    void visibilityMayHaveChanged();

    Options m_options;
    PageFolder m_folder;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebView> m_view;
    std::vector<SignalConnection> m_viewSignals;
    std::vector<SignalConnection> m_windowSignals;
    GObjectPtr<GtkWidget> m_window;
    bool m_obscured = false;
    bool m_dismantled = false;
    std::size_t m_stopped = 0;
    MessageHandler m_messageHandler;
    std::function<void()> m_visibilityHandler;
};

} // namespace velmora
