#include "app/overlays/GtkRecordingBarPanel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include <gtk/gtk.h>

#include "app/overlays/GtkFloatingWindow.h"
#include "app/overlays/RecordingBar.h"
#include "app/overlays/RecordingBarView.h"
#include "audio/NativeMicrophone.h"

namespace velmora {

namespace {

constexpr int kWidth = static_cast<int>(RecordingBarView::kSize.width);
constexpr int kHeight = static_cast<int>(RecordingBarView::kSize.height);
// How far ahead a frame looks for the next change of pixels; a view that moves without
// changing any for this long is looked at again then.
constexpr double kLookAhead = 0.5;
// How long the bar waits for the next buffer of audio before the display's frames take over
// again: buffers come every 21–30 ms, and a late one should not stop the pulse for long.
constexpr guint kBufferGapMs = 100;

void capsulePath(cairo_t* cr)
{
    const double r = kHeight / 2.0;
    cairo_new_sub_path(cr);
    cairo_arc(cr, kWidth - r, r, r, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, r, r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// What changed between two frames of the same size, in points; nullopt when nothing did.
std::optional<cairo_rectangle_int_t> changedArea(cairo_surface_t* before, cairo_surface_t* after, int scale)
{
    cairo_surface_flush(before);
    cairo_surface_flush(after);
    const int width = cairo_image_surface_get_width(after);
    const int height = cairo_image_surface_get_height(after);
    const int stride = cairo_image_surface_get_stride(after);
    const auto* a = cairo_image_surface_get_data(before);
    const auto* b = cairo_image_surface_get_data(after);
    int left = width;
    int right = -1;
    int top = height;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto* rowA = reinterpret_cast<const std::uint32_t*>(a + static_cast<std::ptrdiff_t>(y) * stride);
        const auto* rowB = reinterpret_cast<const std::uint32_t*>(b + static_cast<std::ptrdiff_t>(y) * stride);
        if (std::memcmp(rowA, rowB, static_cast<std::size_t>(width) * 4) == 0)
            continue;
        top = std::min(top, y);
        bottom = y;
        for (int x = 0; x < left; ++x) {
            if (rowA[x] != rowB[x]) {
                left = x;
                break;
            }
        }
        for (int x = width - 1; x > right; --x) {
            if (rowA[x] != rowB[x]) {
                right = x;
                break;
            }
        }
    }
    if (bottom < 0)
        return std::nullopt;
    const int x = left / scale;
    const int y = top / scale;
    return cairo_rectangle_int_t{x, y, (right + scale) / scale - x, (bottom + scale) / scale - y};
}

} // namespace

// The bar is drawn into an image in memory, and the window gets only the pixels that
// changed, at most once a frame of the display. Drawn straight onto the X window, cairo
// turned every curve into trapezoids for the X server and every group into a new pixmap, at
// the frame rate for as long as a recording ran: a quarter of a core.
struct GtkRecordingBarPanel::State {
    MonotonicClock& clock;
    GtkFloatingWindow floating;
    // The cross as its own element for screen readers and tooltips: an empty image over
    // the painted cross. It has no window of its own, so clicks still reach the bar's, and
    // the bar's painting never draws it.
    GtkWidget* cross = nullptr;
    std::shared_ptr<RecordingBarView> view;
    guint tick = 0;
    guint wait = 0; // a timer for the next frame whose pixels change, while no tick runs
    guint bufferWatch = 0; // while buffers come: a timer handing frames back to the display
    std::optional<double> lastFrame; // when the last frame was drawn
    bool ignoresMouse = false;
    bool prewarmed = false;
    int paints = 0;
    int frames = 0;
    int scale = 0;
    cairo_surface_t* shown = nullptr; // the frame the window shows
    cairo_surface_t* next = nullptr; // the frame being drawn, compared with `shown`
    bool shownIsLatest = false; // `shown` was drawn for the window's next paint
    // The still part of a frame (capsule, border, cross), drawn once per cross visibility.
    cairo_surface_t* backdrop = nullptr;
    std::optional<bool> backdropCrossHidden;

    ~State()
    {
        for (auto* surface : {shown, next, backdrop})
            if (surface)
                cairo_surface_destroy(surface);
    }

    [[nodiscard]] double now() const { return std::chrono::duration<double>(clock.now()).count(); }

    void makeFrames()
    {
        const int wanted = std::max(1, gtk_widget_get_scale_factor(floating.window));
        if (shown && scale == wanted)
            return;
        for (auto** surface : {&shown, &next, &backdrop}) {
            if (*surface)
                cairo_surface_destroy(*surface);
            *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth * wanted, kHeight * wanted);
            cairo_surface_set_device_scale(*surface, wanted, wanted);
        }
        scale = wanted;
        shownIsLatest = false;
        backdropCrossHidden.reset();
    }

    // A frame at `t`: the still backdrop copied and the moving part drawn over it while no
    // particle shows (stroking the border and the cross cost most of a frame), else all of it.
    void draw(cairo_surface_t* target)
    {
        const double t = now();
        auto* cr = cairo_create(target);
        if (view->hasStillBackdrop(t)) {
            if (backdropCrossHidden != view->cancelHidden()) {
                auto* still = cairo_create(backdrop);
                view->renderBackdropWithCross(still);
                cairo_destroy(still);
                cairo_surface_flush(backdrop);
                backdropCrossHidden = view->cancelHidden();
            }
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, backdrop, 0, 0);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            view->renderMoving(cr, t);
        } else {
            view->render(cr, t);
        }
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }

    // The window's paint: the frame the last tick drew, or a fresh one.
    void paint(cairo_t* cr)
    {
        ++paints;
        if (!view)
            return;
        makeFrames();
        if (!std::exchange(shownIsLatest, false))
            draw(shown);
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, shown, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // One frame: drawn in memory; what differs from the window's pixels, if anything (a
    // pulse that moves less than a pixel changes none), is what the window must paint.
    std::optional<cairo_rectangle_int_t> drawFrame()
    {
        ++frames;
        if (!view)
            return std::nullopt;
        makeFrames();
        lastFrame = now();
        draw(next);
        const auto area = changedArea(shown, next, scale);
        if (!area)
            return std::nullopt;
        std::swap(shown, next);
        shownIsLatest = true;
        return area;
    }

    // A frame of the display: the window paints the change on this tick's paint.
    void frame()
    {
        if (const auto area = drawFrame())
            gtk_widget_queue_draw_area(floating.window, area->x, area->y, area->width, area->height);
    }

    // Paints `area` of the window within this turn of the main loop; a queued paint would
    // be one more wake, on the frame clock's next tick.
    void paintNow(const cairo_rectangle_int_t& area)
    {
        auto* window = gtk_widget_get_window(floating.window);
        if (!window || !gdk_window_is_visible(window)) {
            gtk_widget_queue_draw_area(floating.window, area.x, area.y, area.width, area.height);
            return;
        }
        auto* region = cairo_region_create_rectangle(&area);
        auto* context = gdk_window_begin_draw_frame(window, region);
        paint(gdk_drawing_context_get_cairo_context(context));
        gdk_window_end_draw_frame(window, context);
        cairo_region_destroy(region);
        gdk_display_flush(gdk_window_get_display(window));
    }

    // A buffer of audio came: its turn draws the frame (the pulse is a function of time, so
    // a frame a buffer shows what the display's frames would, about 33 times a second), and
    // the frame clock stays off while buffers keep coming, so that the bar adds no wake of
    // its own to the buffers'. The particles of the thinking word move on every frame of the
    // display and keep its frames.
    void audioArrived(bool moved)
    {
        if (!view || !gtk_widget_get_visible(floating.window))
            return;
        const double t = now();
        if (!view->hasStillBackdrop(t)) {
            if (moved)
                followAnimations(true);
            return;
        }
        if (!moved && !view->moving(t))
            return; // at rest: nothing to draw, and nothing to follow
        stopFrames();
        // At most once a frame of the display, whoever drew the last.
        if (!lastFrame || t - *lastFrame >= 0.9 * frameInterval()) {
            if (const auto area = drawFrame())
                paintNow(*area);
        }
        // Removed and added again for every buffer: neither wakes the main loop, and the
        // timer fires only once buffers stop.
        followAfter<&State::bufferWatch>(kBufferGapMs);
    }

    // The display's frame interval, in seconds.
    [[nodiscard]] double frameInterval() const
    {
        gint64 interval = 0;
        if (auto* clock = gtk_widget_get_frame_clock(floating.window))
            gdk_frame_clock_get_refresh_info(clock, 0, &interval, nullptr);
        return interval > 0 ? static_cast<double>(interval) / 1e6 : 1.0 / 60;
    }

    // After a frame: whether the next frame of the display is needed too. When the next
    // change of pixels is further away (the bars' pulse moves a bar by a pixel a few times a
    // second), the frame clock stops and a timer brings it back for that frame.
    bool nextFrameNeeded()
    {
        if (!view)
            return false;
        const double t = now();
        if (!view->moving(t))
            return false;
        if (!view->hasStillBackdrop(t))
            return true; // the particles move every frame
        const double step = frameInterval();
        const auto change = view->nextChange(t, std::max(scale, 1), step, kLookAhead);
        const double delay = change ? *change - t : kLookAhead;
        if (delay < 1.5 * step)
            return true;
        armWait(delay);
        return false;
    }

    void armWait(double delay) { followAfter<&State::wait>(static_cast<guint>(std::ceil(delay * 1000))); }

    // (Re)arms the timer in `Timer` to follow the animations again in `ms`.
    template <guint State::*Timer> void followAfter(guint ms)
    {
        if (this->*Timer != 0)
            g_source_remove(this->*Timer);
        this->*Timer = g_timeout_add_full(
            GDK_PRIORITY_REDRAW, ms,
            +[](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                state->*Timer = 0;
                state->followAnimations(true);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // Draws a frame on the next tick of GTK's frame clock, and keeps drawing while the view
    // moves, on the frames whose pixels change.
    void followAnimations(bool changed = false)
    {
        if (tick != 0 || !view || !gtk_widget_get_visible(floating.window))
            return;
        if (!changed && !view->moving(now()))
            return;
        if (wait != 0)
            g_source_remove(std::exchange(wait, 0));
        tick = gtk_widget_add_tick_callback(
            floating.window,
            +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                state->frame();
                if (state->nextFrameNeeded())
                    return G_SOURCE_CONTINUE;
                state->tick = 0;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // The display's frames stop (a tick running, or a timer for the next change).
    void stopFrames()
    {
        if (tick != 0)
            gtk_widget_remove_tick_callback(floating.window, tick);
        tick = 0;
        if (wait != 0)
            g_source_remove(std::exchange(wait, 0));
    }

    void stopFollowing()
    {
        stopFrames();
        if (bufferWatch != 0)
            g_source_remove(std::exchange(bufferWatch, 0));
    }

    void applyInputShape() const { floating.ignorePointer(ignoresMouse); }

    void updateAccessibleName()
    {
        if (!view)
            return;
        if (auto* accessible = gtk_widget_get_accessible(floating.window)) {
            atk_object_set_role(accessible, ATK_ROLE_PANEL);
            atk_object_set_name(accessible, view->accessibilityLabel().c_str());
        }
        gtk_widget_set_visible(cross, !view->cancelHidden());
    }

    void makeCross()
    {
        constexpr auto kCancel = RecordingBarView::kCancel;
        auto* layer = gtk_fixed_new();
        cross = gtk_image_new();
        gtk_widget_set_size_request(cross, static_cast<int>(kCancel.width), static_cast<int>(kCancel.height));
        gtk_widget_set_tooltip_text(cross, "取消");
        auto* accessible = gtk_widget_get_accessible(cross);
        atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
        atk_object_set_name(accessible, "取消");
        if (ATK_IS_IMAGE(accessible))
            atk_image_set_image_description(ATK_IMAGE(accessible), "取消");
        gtk_fixed_put(GTK_FIXED(layer), cross, static_cast<int>(kCancel.x), static_cast<int>(kCancel.y));
        gtk_container_add(GTK_CONTAINER(floating.window), layer);
        gtk_widget_show_all(layer);
    }
};

GtkRecordingBarPanel::GtkRecordingBarPanel(MonotonicClock& clock)
    : m_state(std::make_unique<State>(State{.clock = clock}))
{
    auto& s = *m_state;
    s.floating = GtkFloatingWindow::make();
    gtk_widget_set_size_request(s.floating.window, kWidth, kHeight);
    gtk_window_set_default_size(GTK_WINDOW(s.floating.window), kWidth, kHeight);
    gtk_window_set_resizable(GTK_WINDOW(s.floating.window), FALSE);
    gtk_widget_add_events(s.floating.window, GDK_BUTTON_PRESS_MASK);
    s.makeCross();
    g_signal_connect(s.floating.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
        static_cast<State*>(data)->paint(cr);
        return TRUE;
    }),
        &s);
    // One click acts at once: the window is never focused, so there is no activating click.
    g_signal_connect(s.floating.window, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !state->view)
                return FALSE;
            return state->view->click(Point{event->x, event->y}) ? TRUE : FALSE;
        }),
        &s);
    g_signal_connect(s.floating.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* state = static_cast<State*>(data);
        state->applyInputShape();
        state->floating.cutToShape(kWidth, kHeight, capsulePath);
    }),
        &s);
}

GtkRecordingBarPanel::~GtkRecordingBarPanel()
{
    m_state->stopFollowing();
    m_state->floating.destroy();
}

std::shared_ptr<RecordingBar> GtkRecordingBarPanel::makeBar(asio::any_io_executor ui, MonotonicClock& clock,
    std::shared_ptr<VoiceCoordinator> voice, const std::shared_ptr<VoiceAudioSource>& microphone,
    std::shared_ptr<const ScreenLayout> screens)
{
    const auto native = std::dynamic_pointer_cast<NativeMicrophone>(microphone);
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    AnimationEnvironment environment{.ui = ui,
        .clock = &clock,
        .random =
            [generator] {
                return std::uniform_real_distribution<double>{0, 1}(*generator);
            },
        .reduceMotion = [] { return reduceMotion(); }};
    auto bar = RecordingBar::create(std::move(voice), native ? &native->level() : nullptr,
        std::make_shared<GtkRecordingBarPanel>(clock), std::move(screens), std::move(environment), screenScale());
    return bar;
}

bool GtkRecordingBarPanel::reduceMotion()
{
    gboolean animations = TRUE;
    if (auto* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return animations == FALSE;
}

double GtkRecordingBarPanel::screenScale()
{
    auto* display = gdk_display_get_default();
    auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 2;
}

void GtkRecordingBarPanel::setView(std::shared_ptr<RecordingBarView> view)
{
    m_state->view = std::move(view);
    m_state->updateAccessibleName();
}

void GtkRecordingBarPanel::viewChanged()
{
    auto& s = *m_state;
    s.updateAccessibleName();
    // Many level changes a frame are one frame.
    s.followAnimations(true);
}

void GtkRecordingBarPanel::audioArrived(bool moved)
{
    m_state->audioArrived(moved);
}

void GtkRecordingBarPanel::displayNow()
{
    auto& s = *m_state;
    auto* window = gtk_widget_get_window(s.floating.window);
    if (!window || !gdk_window_is_visible(window))
        return;
    // Painted here, not on the next frame clock tick, so that the bar is on screen within
    // this turn of the main loop.
    auto* region = cairo_region_create();
    const cairo_rectangle_int_t all{0, 0, kWidth, kHeight};
    cairo_region_union_rectangle(region, &all);
    auto* context = gdk_window_begin_draw_frame(window, region);
    s.paint(gdk_drawing_context_get_cairo_context(context));
    gdk_window_end_draw_frame(window, context);
    cairo_region_destroy(region);
    gdk_display_flush(gdk_window_get_display(window));
}

void GtkRecordingBarPanel::prewarm()
{
    auto& s = *m_state;
    gtk_widget_realize(s.floating.window);
    // One frame drawn off screen warms the font, path and gradient caches of the first show.
    const double scale = gtk_widget_get_scale_factor(s.floating.window);
    auto* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
    auto* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    s.paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    s.prewarmed = true;
}

void GtkRecordingBarPanel::setTooltip(const std::string& text)
{
    gtk_widget_set_tooltip_text(m_state->floating.window, text.empty() ? nullptr : text.c_str());
}

void GtkRecordingBarPanel::setIgnoresMouseEvents(bool ignores)
{
    m_state->ignoresMouse = ignores;
    m_state->applyInputShape();
}

void GtkRecordingBarPanel::setFrame(const Rect& frame)
{
    m_frame = frame;
    moveWindowTo(m_state->floating.window, frame);
}

void GtkRecordingBarPanel::show()
{
    auto& s = *m_state;
    gtk_widget_show(s.floating.window);
    s.applyInputShape();
    if (auto* window = gtk_widget_get_window(s.floating.window))
        gdk_window_raise(window);
    s.followAnimations();
}

void GtkRecordingBarPanel::hide()
{
    m_state->stopFollowing();
    m_state->shownIsLatest = false; // a frame drawn for a paint that will not come
    gtk_widget_hide(m_state->floating.window);
}

bool GtkRecordingBarPanel::isVisible() const
{
    return gtk_widget_get_visible(m_state->floating.window);
}

unsigned long GtkRecordingBarPanel::xid() const
{
    return xidOf(m_state->floating.window);
}

int GtkRecordingBarPanel::paintsForTesting() const
{
    return m_state->paints;
}

int GtkRecordingBarPanel::framesForTesting() const
{
    return m_state->frames;
}

bool GtkRecordingBarPanel::followsDisplayForTesting() const
{
    return m_state->tick != 0 || m_state->wait != 0;
}

GtkWidget* GtkRecordingBarPanel::crossForTesting() const
{
    return m_state->cross;
}

bool GtkRecordingBarPanel::prewarmedForTesting() const
{
    return m_state->prewarmed;
}

} // namespace velmora
