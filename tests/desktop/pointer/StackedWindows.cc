// A GTK program with several top-level windows, each filled with one word repeated in a
// text view, for the pointer reading's desktop tests. Each argument "word:x,y,width,height"
// makes one window titled by its word, placed at x,y (which may lie off the screen's top
// left) and mapped in argument order, so later windows lie above earlier ones.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

struct Placed {
    GtkWidget* window = nullptr;
    int x = 0;
    int y = 0;
};

gboolean placeAgain(gpointer data)
{
    auto* placed = static_cast<Placed*>(data);
    gtk_window_move(GTK_WINDOW(placed->window), placed->x, placed->y);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        char word[64] = {};
        auto* placed = new Placed;
        int width = 0;
        int height = 0;
        if (std::sscanf(argv[i], "%63[^:]:%d,%d,%d,%d", word, &placed->x, &placed->y, &width, &height) != 5) {
            std::fprintf(stderr, "expected word:x,y,width,height, got %s\n", argv[i]);
            return 2;
        }
        std::string text;
        for (int line = 0; line < 40; ++line) {
            for (int repeat = 0; repeat < 24; ++repeat)
                text += std::string{word} + " ";
            text += "\n";
        }
        placed->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(placed->window), word);
        gtk_window_set_default_size(GTK_WINDOW(placed->window), width, height);
        gtk_window_set_gravity(GTK_WINDOW(placed->window), GDK_GRAVITY_NORTH_WEST);
        GtkWidget* view = gtk_text_view_new();
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
        // Scrolled, so that the window keeps the size asked for rather than its text's.
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(scrolled), view);
        gtk_container_add(GTK_CONTAINER(placed->window), scrolled);
        g_signal_connect(placed->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_window_move(GTK_WINDOW(placed->window), placed->x, placed->y);
        gtk_widget_show_all(placed->window);
        // The window manager places a new window by its own rules first; asked again once
        // mapped, it moves the window where it was asked to be, off the screen included.
        g_timeout_add(300, placeAgain, placed);
    }
    gtk_main();
    return 0;
}
