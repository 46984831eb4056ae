/*
 * Shows a local page in a WebKitGTK view and serves its files from a folder under a URI scheme of
 * its own. The scheme's handler is shared by the whole process and finds the right host through a
 * pointer stored on the view. Messages travel from a DOM event through a script in an isolated
 * world to the host's message handler, while navigations and responses pass a policy check that
 * admits only the page's own addresses. Events of the surrounding window are followed to report
 * possible changes of visibility. Dismantling ends messages, scripts and reports for good, though
 * the widget stays.
 */
#include "WebKitPageHost.h"

#include "PageAddress.h"
#include "support/Log.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <exception>

namespace velmora {

// Scripts, styles, images and fonts of the page's own origin only; no frames, forms,
// connections, plug-ins or base changes.
const char* const WebKitPageHost::kContentSecurityPolicy
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
      "connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
      "worker-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";

namespace {

// Names the pointer to the host on each view. It is set in the constructor, read in `serve` and
// cleared in the destructor.
constexpr const char* kHostKey = "velmora-page-host";
constexpr const char* kHandlerName = "velmora";
// The isolated world the handler and its forwarding script live in: the page's own
// scripts cannot reach it.
constexpr const char* kBridgeWorld = "velmora-bridge";

// Forwards the page's messages. Only string details are passed on; the page sends the
// body's JSON text, which crosses worlds as a primitive.
constexpr const char* kForwardingScript = R"JS(
(function () {
  var post = window.webkit.messageHandlers.velmora;
  document.addEventListener("velmora-message", function (event) {
    if (typeof event.detail === "string")
      post.postMessage(event.detail);
  });
})();
)JS";

} // namespace

// Has to run before the first web process starts, because a process receives its environment at
// launch. A value already set by the user is kept.
void WebKitPageHost::paintOnTheProcessor()
{
    // The pages are small: painting them takes the processor little time, while painting
    // through GL compiles its shaders and fills its glyph atlas in every new web process.
    // On software GL the frame that first paints the lookup panel's new page took 120-180
    // ms that way, 10-30 ms on the processor.
    // The views still composite their layers as before.
    g_setenv(kProcessorPaintingVariable, "1", FALSE);
}

WebKitPageHost::WebKitPageHost(Options options) : m_options(std::move(options)), m_folder(m_options.folder)
{
    // Done once in the process, by the first host: all hosts share the default context, and a
    // scheme is registered there a single time.
    static const bool schemeRegistered = [] {
        WebKitWebContext* context = webkit_web_context_get_default();
        const std::string scheme(kPageScheme);
        webkit_web_context_register_uri_scheme(
            context, scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer) { WebKitPageHost::serve(request, nullptr); }, nullptr,
            nullptr);
        // One local page, never browsed: no memory for a browser's page and resource caches.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // A secure origin of its own: modules, storage and 'self' in the policy work as on https.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        return true;
    }();
    (void)schemeRegistered;

    m_content.reset(webkit_user_content_manager_new());
    // The script looks the handler up in its own world as it starts, so both must name the same
    // world and the handler must be in place before a page loads.
    webkit_user_content_manager_register_script_message_handler_in_world(m_content.get(), kHandlerName, kBridgeWorld);
    // Injected at document start, so it listens before the page's scripts can send their first
    // message, and in the top frame only.
    WebKitUserScript* script = webkit_user_script_new_for_world(kForwardingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "allow-top-navigation-to-data-urls", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // Ephemeral: website data lives with this view only.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
        "user-content-manager", m_content.get(), "settings", settings, "is-ephemeral", TRUE, nullptr));
    g_object_unref(settings);
    // A new widget's reference is floating. Sinking it makes the host an owner, so the view
    // outlives its removal from a container.
    m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    // Must precede the load: without the pointer `serve` answers each request with "Not found".
    g_object_set_data(G_OBJECT(view), kHostKey, this);

    // What the page leaves transparent shows the window behind it.
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);

    // Connected before the load below, so that the first navigation is already checked.
    m_viewSignals.emplace_back(view, g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), this));
    m_viewSignals.emplace_back(view, g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this));
    m_viewSignals.emplace_back(view, g_signal_connect(view, "hierarchy-changed", G_CALLBACK(hierarchyChanged), this));
    m_viewSignals.emplace_back(m_content.get(),
        g_signal_connect(m_content.get(), "script-message-received::velmora", G_CALLBACK(receiveMessage), this));

    // Without an open folder nothing is loaded and the view stays blank.
    if (m_folder.isOpen()) {
        const auto entry = pageEntryUri(m_options.lookupPanel);
        webkit_web_view_load_uri(view, entry.c_str());
    }
}

// The widget may live on through references held elsewhere, so its signals are disconnected and
// its pointer to this host is cleared while the view still exists. A request that comes later then
// finds no host.
WebKitPageHost::~WebKitPageHost()
{
    dismantle();
    m_windowSignals.clear();
    m_viewSignals.clear();
    g_object_set_data(G_OBJECT(m_view.get()), kHostKey, nullptr);
}

GtkWidget* WebKitPageHost::widget() const noexcept
{
    return GTK_WIDGET(m_view.get());
}

std::string WebKitPageHost::uri() const
{
    if (m_dismantled)
        return {};
    const char* current = webkit_web_view_get_uri(m_view.get());
    return current ? current : "";
}

// True when the window is mapped, neither minimised nor withdrawn, and not known to be fully
// covered. A view outside a window is its own topmost widget, which the toplevel check turns away.
bool WebKitPageHost::windowVisible() const
{
    GtkWidget* top = gtk_widget_get_toplevel(widget());
    if (!top || !gtk_widget_is_toplevel(top) || !gtk_widget_get_mapped(top))
        return false;
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window || (gdk_window_get_state(window) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)))
        return false;
    return !m_obscured;
}

void WebKitPageHost::evaluate(std::string_view script)
{
    if (m_dismantled)
        return;
    // The length is passed because a string view need not end in a null character. No callback is
    // given, so the script's result and its errors go unreported.
    webkit_web_view_evaluate_javascript(
        m_view.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitPageHost::dismantle()
{
    if (m_dismantled)
        return;
    // Set first and never cleared: later calls return at once, and messages or window events still
    // on their way are ignored.
    m_dismantled = true;
    webkit_user_content_manager_remove_all_scripts(m_content.get());
    webkit_user_content_manager_unregister_script_message_handler_in_world(m_content.get(), kHandlerName, kBridgeWorld);
    // Dropping the handlers also releases whatever they captured.
    m_messageHandler = nullptr;
    m_visibilityHandler = nullptr;
}

// The address still passes through `decidePolicy`, so one outside the folder is stopped and
// counted.
void WebKitPageHost::loadForTesting(const std::string& uri)
{
    webkit_web_view_load_uri(m_view.get(), uri.c_str());
}

// A view without a host, an address that names no page file and a file that cannot be read all get
// the same answer, "Not found".
void WebKitPageHost::serve(WebKitURISchemeRequest* request, void*)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* host = view ? static_cast<WebKitPageHost*>(g_object_get_data(G_OBJECT(view), kHostKey)) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageFolder::File> file;
    if (host && uri)
        if (const auto relative = pageFilePath(uri))
            file = host->m_folder.read(*relative);
    if (!file) {
        GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found")};
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    const auto size = file->contents.size();
    // Copies the contents, since WebKit may read the stream after `file` has gone out of scope.
    GBytesPtr bytes{g_bytes_new(file->contents.data(), size)};
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
    GObjectPtr<WebKitURISchemeResponse> response{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size))};
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), file->mimeType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the type set above: without it here, nosniff refuses the style
    // sheet (silently, leaving the page unstyled).
    soup_message_headers_set_content_type(headers, file->mimeType.c_str(), nullptr);
    if (host->m_options.contentSecurityPolicy)
        soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers each decision itself, and returning TRUE keeps WebKit's default handling from running as
// well. What is refused adds to `m_stopped`, the count that failed loads also go into.
int WebKitPageHost::decidePolicy(WebKitWebView*, void* decisionPointer, int typeValue, void* self)
{
    auto* host = static_cast<WebKitPageHost*>(self);
    auto* decision = static_cast<WebKitPolicyDecision*>(decisionPointer);
    const auto type = static_cast<WebKitPolicyDecisionType>(typeValue);
    // Judges the form of the address alone; whether the file exists is found out in `serve`. A
    // missing address counts as outside.
    const auto inFolder
        = [host](const char* uri) { return host->m_folder.isOpen() && uri && pageFilePath(uri).has_value(); };
    bool allow = false;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        allow = inFolder(request ? webkit_uri_request_get_uri(request) : nullptr);
        break;
    }
    // Refused even for the page's own addresses: a link or script that asks for a new window gets
    // none.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        allow = false;
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        // Never a download: only what the view can show, from the folder.
        allow = webkit_response_policy_decision_is_mime_type_supported(response)
            && inFolder(request ? webkit_uri_request_get_uri(request) : nullptr);
        break;
    }
    default:
        allow = false;
        break;
    }
    if (allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
        ++host->m_stopped;
    }
    return TRUE;
}

int WebKitPageHost::loadFailed(WebKitWebView*, int, const char*, void*, void* self)
{
    // A page that fails to load stays as it was: no error page of WebKit's own replaces it.
    ++static_cast<WebKitPageHost*>(self)->m_stopped;
    return TRUE;
}

void WebKitPageHost::receiveMessage(WebKitUserContentManager*, void* resultPointer, void* self)
{
    auto* host = static_cast<WebKitPageHost*>(self);
    if (host->m_dismantled || !host->m_messageHandler)
        return;
    // The value belongs to the signal's result and is not freed here, unlike the text taken from
    // it below.
    JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(resultPointer));
    if (!value || !jsc_value_is_string(value)) {
        logError(LogCategory::ui, "A message from the page was dropped: it is not a string");
        return;
    }
    GCharPtr text{jsc_value_to_string(value)};
    if (!text) {
        logError(LogCategory::ui, "A message from the page was dropped: its text could not be read");
        return;
    }
    // Nothing may unwind into WebKit's signal emission.
    try {
        host->m_messageHandler(std::string(text.get()));
    } catch (const std::exception& error) {
        g_warning("page message handler failed: %s", error.what());
    } catch (...) {
        g_warning("page message handler failed");
    }
}

// Emitted when the view, or a container around it, is put into a window or taken out of one.
void WebKitPageHost::hierarchyChanged(GtkWidget*, GtkWidget*, void* self)
{
    static_cast<WebKitPageHost*>(self)->watchWindow();
}

// Moves the event handlers to the window the view is in now. A view without a window is recorded
// as null, and a move within the same window changes nothing.
void WebKitPageHost::watchWindow()
{
    GtkWidget* top = gtk_widget_get_toplevel(widget());
    if (top && !gtk_widget_is_toplevel(top))
        top = nullptr;
    if (top == m_window.get())
        return;
    // Disconnected while `m_window` still holds the old window alive; the reference is dropped on
    // the next line.
    m_windowSignals.clear();
    m_window.reset(top ? GTK_WIDGET(g_object_ref(top)) : nullptr);
    // How far the new window is covered is not known yet, so it counts as uncovered until its
    // first visibility event.
    m_obscured = false;
    if (top) {
        // GDK delivers only the kinds of event a window has asked for; without the mask the
        // handlers below could stay silent.
        gtk_widget_add_events(top, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
        for (const char* signal : {"map-event", "unmap-event", "window-state-event", "visibility-notify-event"})
            m_windowSignals.emplace_back(top, g_signal_connect(top, signal, G_CALLBACK(windowEvent), this));
    }
    // Changing windows can alter the answer of `windowVisible` without an event from either
    // window.
    visibilityMayHaveChanged();
}

int WebKitPageHost::windowEvent(GtkWidget*, void* eventPointer, void* self)
{
    auto* host = static_cast<WebKitPageHost*>(self);
    const auto* event = static_cast<GdkEvent*>(eventPointer);
    // A partly covered window still counts as visible. Unmapping forgets the covering, so a window
    // shown again is not taken for hidden on an old report.
    if (event->type == GDK_VISIBILITY_NOTIFY)
        host->m_obscured = event->visibility.state == GDK_VISIBILITY_FULLY_OBSCURED;
    else if (event->type == GDK_UNMAP)
        host->m_obscured = false;
    // Runs for each of the watched events, so the handler may be called with visibility unchanged
    // and has to ask for the current state.
    host->visibilityMayHaveChanged();
    // FALSE passes the event on to the window's other handlers.
    return FALSE;
}

void WebKitPageHost::visibilityMayHaveChanged()
{
    if (m_dismantled || !m_visibilityHandler)
        return;
    // The callers are GTK signal handlers, and an exception must not unwind through GTK's C code.
    try {
        m_visibilityHandler();
    } catch (...) {
        g_warning("page visibility handler failed");
    }
}

} // namespace velmora
