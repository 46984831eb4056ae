#pragma once

#include <functional>

#include "system/ScreenGeometry.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace velmora {

// What the application's floating cards (the recording bar, the flash) share on GTK 3 and
// X11: a popup window the window manager neither focuses nor lists, above the others, with
// an RGBA visual under a compositor; without one the window is cut to the card's shape.
// The placement helpers at the end serve the lookup panel too. UI thread, after gtk_init.
struct GtkFloatingWindow {
    GtkWidget* window = nullptr; // owned: a reference taken here, released by `destroy`
    bool composited = false;

    [[nodiscard]] static GtkFloatingWindow make();
    void destroy();

    // Lets pointer events fall through to the windows below, or takes them again. Applied
    // once the window is realized; call it again from "realize".
    void ignorePointer(bool ignores) const;
    // Without a compositor: the window's shape is what `path` fills in a width × height
    // mask; with one the card's own transparency does that.
    void cutToShape(int width, int height, const std::function<void(cairo_t*)>& path) const;
};

// Moves a toplevel's top-left to `frame`'s, in desktop pixels.
void moveWindowTo(GtkWidget* window, const Rect& frame);
// A toplevel's X window, for tests that look at it from outside; 0 before it is realized.
[[nodiscard]] unsigned long xidOf(GtkWidget* window);

} // namespace velmora
