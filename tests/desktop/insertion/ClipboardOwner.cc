// Takes the clipboard with a plain-text and an HTML form, as a word processor's copy
// would, says "ready" on its output and serves the clipboard until it is ended.
// Usage: velmora-test-clipboard-owner PLAIN HTML

#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>

namespace {

std::string plain;
std::string html;

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer)
{
    const std::string& form = info == 0 ? plain : html;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(form.data()),
        static_cast<gint>(form.size()));
}

void cleared(GtkClipboard*, gpointer)
{
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 3)
        return 2;
    plain = argv[1];
    html = argv[2];
    GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/plain"), 0, 0},
        {const_cast<gchar*>("text/html"), 0, 1},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, targets, 2, serve, cleared, nullptr))
        return 1;
    gdk_display_flush(gdk_display_get_default());
    std::puts("ready");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
