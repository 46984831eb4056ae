// The baseline of the start-up memory benchmark: one GtkWindow holding one WebKitWebView
// with the web settings the application's own views use (the document-viewer cache model,
// no hardware acceleration, ephemeral website data) and nothing else of the application,
// showing its page from the same kind of custom scheme. WebKit's defaults would cost the
// baseline a GL context and a browser's caches the application never has.
// Usage: velmora-plain-webkit-window INTERFACE_FOLDER
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const char* mimeType(const std::string& path)
{
    auto endsWith = [&](const char* suffix) { return g_str_has_suffix(path.c_str(), suffix); };
    if (endsWith(".html"))
        return "text/html";
    if (endsWith(".js") || endsWith(".mjs"))
        return "text/javascript";
    if (endsWith(".css"))
        return "text/css";
    if (endsWith(".svg"))
        return "image/svg+xml";
    if (endsWith(".png"))
        return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer folder)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    // A benchmark of our own page: no request leaves the folder through "..".
    if (path.find("..") != std::string::npos) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "outside the folder");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string file = static_cast<const char*>(folder) + path;
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mimeType(path));
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-plain-webkit-window INTERFACE_FOLDER\n");
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "velmora-page", &serve, argv[1], nullptr);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "velmora-page");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    // The application's own settings: WebKit's default acceleration policy, as its views keep.
    WebKitSettings* settings = webkit_settings_new();
    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "is-ephemeral", TRUE, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "velmora-page://interface/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
