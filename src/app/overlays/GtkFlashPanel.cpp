/*
 * Builds, measures and paints the flash card in a GTK popup. Measuring and showing both go through
 * `makeContent`: `fittingSize` lays out a throwaway copy in an offscreen window, and `setContent`
 * builds the same widgets again for the popup, so the measured size matches what appears. The
 * caller then passes that size to `setFrame` and calls `show`. The mouse setting is kept in the
 * state and applied again on realize, because a window has no input shape to set before that.
 */
#include "app/overlays/GtkFlashPanel.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

#include "app/overlays/GtkFloatingWindow.h"

namespace velmora {

namespace {

constexpr double kRadius = 16;
constexpr int kSpacing = 14;
constexpr int kPaddingX = 20;
constexpr int kPaddingY = 14;
// Extra space between two lines of the message. Pango puts an absolute line height's
// leading on every line, half above and half below, so the card's own padding gives back
// what the first and the last line receive beyond the text.
constexpr int kLineSpacing = 3;
// Integer division gives 1 above and 2 below, so the box margins become 14 − 1 = 13 at the top and
// 14 − 2 = 12 at the bottom.
constexpr int kLeadingAbove = kLineSpacing / 2;
constexpr int kLeadingBelow = kLineSpacing - kLeadingAbove;

constexpr const char* kStyle = R"(
.velmora-flash-text { color: #ffffff; font-size: 14px; }
.velmora-flash-undo { color: rgba(255, 255, 255, 0.92); font-size: 14px; font-weight: 500;
    background: rgba(255, 255, 255, 0.16); border: none; box-shadow: none; border-radius: 999px;
    padding: 4px 10px; min-height: 0; }
)";

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    // Without a new sub-path, cairo would draw a line from any earlier current point to the first
    // arc. The arcs run clockwise from the top right, and cairo joins them with the straight
    // edges. The path is left on the context for the caller to fill or stroke.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void styleOnce()
{
    // The provider applies to the whole screen, so one serves every panel in the process.
    static bool done = false;
    if (done)
        return;
    done = true;
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(
        gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider.
    g_object_unref(provider);
}

// A whole number of pixels per line, the text's own height plus the spacing: measured on
// the label's font for Latin and for Chinese text, whichever font is taller.
void spaceLines(GtkWidget* label)
{
    auto* context = gtk_widget_get_pango_context(label);
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(
        gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_FONT, &font, nullptr);
    int height = 0;
    for (const char* language : {"en", "zh-cn"}) {
        auto* metrics = pango_context_get_metrics(context, font, pango_language_from_string(language));
        height = std::max(height,
            PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)));
        pango_font_metrics_unref(metrics);
    }
    pango_font_description_free(font);
    auto* attributes = pango_attr_list_new();
    // Text heights of 17 and 20 pixels give lines of 20 + 3 = 23 pixels, passed in Pango units as
    // 23 × PANGO_SCALE.
    pango_attr_list_insert(attributes, pango_attr_line_height_new_absolute((height + kLineSpacing) * PANGO_SCALE));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

} // namespace

// The signal handlers receive a raw pointer to this state, so it must stay at one address for as
// long as the widgets live; the panel holds it on the heap.
struct GtkFlashPanel::State {
    GtkFloatingWindow floating;
    GtkWidget* scratch = nullptr; // an offscreen window where content is measured
    // Not an owned reference: the popup keeps the box alive, and it is null until the first
    // `setContent`.
    GtkWidget* content = nullptr;
    std::function<void()> undo;
    // Remembered here because `ignorePointer` does nothing until the window is realized.
    bool ignoresMouse = true;

    // The text and, with undo, the button, laid out as one card's content.
    GtkWidget* makeContent(const FlashContent& flash)
    {
        auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
        gtk_widget_set_margin_start(box, kPaddingX);
        gtk_widget_set_margin_end(box, kPaddingX);
        gtk_widget_set_margin_top(box, kPaddingY - kLeadingAbove);
        gtk_widget_set_margin_bottom(box, kPaddingY - kLeadingBelow);
        auto* label = gtk_label_new(flash.text.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(label), "velmora-flash-text");
        // Must follow the style class, which sets the font size that `spaceLines` reads.
        spaceLines(label);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
        // With a fixed width the label expands into the spare room; without one it keeps its
        // natural width.
        gtk_box_pack_start(GTK_BOX(box), label, flash.width.has_value(), flash.width.has_value(), 0);
        GtkWidget* button = nullptr;
        if (flash.undo) {
            button = gtk_button_new_with_label("撤销");
            gtk_style_context_add_class(gtk_widget_get_style_context(button), "velmora-flash-undo");
            gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
            gtk_widget_set_can_focus(button, FALSE);
            gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                auto* state = static_cast<State*>(data);
                // Runs a copy, so the action stays alive even if it leads to a `setContent` that
                // replaces `undo`.
                if (auto action = state->undo)
                    action();
            }),
                this);
        }
        if (flash.width) {
            // The whole card is `width` wide: text and button share width − 40, the text wraps.
            int buttonWidth = 0;
            if (button) {
                // GTK reports a size of zero for a hidden widget, so the button must be shown
                // before it is measured.
                gtk_widget_show(button);
                gtk_widget_get_preferred_width(button, nullptr, &buttonWidth);
            }
            const int inner = static_cast<int>(*flash.width) - 2 * kPaddingX;
            // At width 400 the inner width is 360; a button 48 wide leaves 360 − 48 − 14 = 298 for
            // the text. The floor of 1 keeps the request positive when the button takes all the
            // room.
            const int textWidth = std::max(1, inner - (button ? buttonWidth + kSpacing : 0));
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
            // Keeps the label's natural width small, so the size request below decides where lines
            // wrap rather than the length of the text.
            gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
            gtk_widget_set_size_request(label, textWidth, -1);
        }
        gtk_widget_show_all(box);
        return box;
    }

    void applyInputShape() const { floating.ignorePointer(ignoresMouse); }
};

GtkFlashPanel::GtkFlashPanel() : m_state(std::make_unique<State>())
{
    styleOnce();
    auto& s = *m_state;
    s.floating = GtkFloatingWindow::make();
    auto* window = s.floating.window;
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
        const double width = gtk_widget_get_allocated_width(widget);
        const double height = gtk_widget_get_allocated_height(widget);
        cairo_save(cr);
        // SOURCE replaces the old pixels with transparency, where the default operator would leave
        // them unchanged. The restore brings the default back for the card.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        roundedRectangle(cr, 0, 0, width, height, kRadius);
        cairo_set_source_rgb(cr, 0.137, 0.157, 0.149);
        cairo_fill(cr);
        // Insetting by half a pixel centres the 1-pixel stroke on whole pixels, so the border
        // stays sharp and inside the window. The radius shrinks by the same half to follow the
        // card's corners.
        roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, kRadius - 0.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.2);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        return FALSE; // the content draws on top
    }),
        nullptr);
    g_signal_connect(window, "realize",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<State*>(data)->applyInputShape(); }), &s);
    s.scratch = gtk_offscreen_window_new();
    g_object_ref_sink(s.scratch);
}

// The widgets go before `m_state` is freed, since their handlers point into it.
GtkFlashPanel::~GtkFlashPanel()
{
    m_state->floating.destroy();
    gtk_widget_destroy(m_state->scratch);
    g_object_unref(m_state->scratch);
}

Size GtkFlashPanel::fittingSize(const FlashContent& content)
{
    auto& s = *m_state;
    auto* measured = s.makeContent(content);
    gtk_container_add(GTK_CONTAINER(s.scratch), measured);
    GtkRequisition natural;
    gtk_widget_get_preferred_size(measured, nullptr, &natural);
    // The container holds the only reference to the copy, so removing it also destroys it.
    gtk_container_remove(GTK_CONTAINER(s.scratch), measured);
    // A fixed width is returned as asked, so the card is exactly that wide; only the height comes
    // from the layout.
    const double width = content.width ? *content.width : natural.width;
    return Size{width, static_cast<double>(natural.height)};
}

void GtkFlashPanel::setContent(const FlashContent& content, std::function<void()> undo)
{
    auto& s = *m_state;
    s.undo = std::move(undo);
    // Removing the old box destroys it, together with its button and click handler.
    if (s.content)
        gtk_container_remove(GTK_CONTAINER(s.floating.window), s.content);
    s.content = s.makeContent(content);
    gtk_container_add(GTK_CONTAINER(s.floating.window), s.content);
}

void GtkFlashPanel::setIgnoresMouseEvents(bool ignores)
{
    m_state->ignoresMouse = ignores;
    m_state->applyInputShape();
}

void GtkFlashPanel::setFrame(const Rect& frame)
{
    m_frame = frame;
    auto& s = *m_state;
    const int width = static_cast<int>(std::lround(frame.width));
    const int height = static_cast<int>(std::lround(frame.height));
    // The request is the window's minimum size, so it must change along with the resize: an old,
    // larger request would stop the window shrinking for a shorter message.
    gtk_widget_set_size_request(s.floating.window, width, height);
    gtk_window_resize(GTK_WINDOW(s.floating.window), width, height);
    moveWindowTo(s.floating.window, frame);
    // Without a compositor the window is cut to the card's shape instead.
    s.floating.cutToShape(width, height, [&](cairo_t* cr) { roundedRectangle(cr, 0, 0, width, height, kRadius); });
    gtk_widget_queue_draw(s.floating.window);
}

void GtkFlashPanel::show()
{
    auto& s = *m_state;
    gtk_widget_show_all(s.floating.window);
    s.applyInputShape();
    // A window that is already mapped is not restacked by showing it again, so it is raised
    // explicitly.
    if (auto* gdkWindow = gtk_widget_get_window(s.floating.window))
        gdk_window_raise(gdkWindow);
}

void GtkFlashPanel::hide()
{
    // The content and its undo action stay in place until the next `setContent`.
    gtk_widget_hide(m_state->floating.window);
}

bool GtkFlashPanel::isVisible() const
{
    return gtk_widget_get_visible(m_state->floating.window);
}

unsigned long GtkFlashPanel::xid() const
{
    return xidOf(m_state->floating.window);
}

} // namespace velmora
