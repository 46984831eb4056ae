/*
 * Exercises the reading of the word under the mouse pointer on a live X display. A typical test
 * puts up a window, warps the pointer onto a known spot, polls until `reader.current()` names that
 * window, and then checks what a read of that target returns or throws. Reads are coroutine tasks
 * on the manual executor `ui`, so they need the test to drive them with `runUntil`. Windows of
 * other processes appear in their own time, which is why tests wait with `pumpUntil` before they
 * measure or move anything. The fixture's reader works with a fake accessibility service; tests
 * that need the real one build a second reader over the same window list, capture and recognizer.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <atspi/atspi.h>
#include <fstream>

#include "reading/MouseWordReader.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Task.h"
#include "support/ChildProcess.h"
#include "support/FakeAccessibility.h"
#include "support/MainLoop.h"
#include "support/ManualExecutor.h"
#include "support/RenderedText.h"
#include "support/ShownText.h"
#include "system/AtSpiPointerAccessibility.h"
#include "system/AtSpiThread.h"
#include "system/GlibPtr.h"
#include "system/TesseractTextRecognizer.h"
#include "system/X11Connection.h"
#include "system/X11WindowCapture.h"
#include "system/X11WindowList.h"

namespace velmora {
namespace {

using testing::ChildProcess;

using namespace std::chrono_literals;
using testing::findShown;
using testing::pumpUntil;
using testing::rectOf;
using testing::shownRange;

// "lazy" starts at offset 35, the index the tests expect back: "The quick brown fox jumps over "
// takes 31 characters and "the " another 4.
const char* kSentence = "The quick brown fox jumps over the lazy dog.";

// Gives -1 both for an empty list and for a front window without a layer, so a caller can compare
// the result without checking either case first.
std::int64_t frontLayer(X11WindowList& windows)
{
    const auto list = windows.windows();
    return list.empty() ? -1 : list.front().layer.value_or(-1);
}

// Members are destroyed in reverse order of declaration, so the reader goes before the services
// and executors it was built from. Keep a new member below whatever it depends on.
class PointerReadingDesktopTest : public ::testing::Test {
protected:
    // First, so that it outlives the threads that post to it when a wait runs out.
    ManualExecutor ui;
    X11Connection x;
    X11WindowList windows;
    FakePointerAccessibility accessibility; // xterm offers no accessibility tree
    BackgroundExecutor background{2};
    BootClock clock{background.executor()};
    X11WindowCapture capture{background.executor(), clock};
    TesseractTextRecognizer recognizer;
    MouseWordReader reader{
        MouseWordReaderServices{windows, accessibility, capture, recognizer, ui, background.executor()}};

    // Takes the first match in list order, so for a process with several windows this is the one
    // listed first. The result is a copy and does not follow later moves of the window; tests call
    // this again inside a wait until the window shows up.
    std::optional<ListedWindow> windowOf(pid_t pid)
    {
        for (const auto& window : windows.windows()) {
            if (window.ownerPID == pid)
                return window;
        }
        return std::nullopt;
    }

    // Takes root coordinates, since the destination window is the root; fractions are cut off by
    // the casts. The parameter `x` hides the connection member of the same name, hence `this->x`.
    void movePointer(double x, double y)
    {
        XWarpPointer(this->x.display(), 0, this->x.root(), 0, 0, 0, 0, static_cast<int>(x), static_cast<int>(y));
        // Waits until the server has carried out the warp, so a pointer query made afterwards,
        // even over another connection, sees the new position.
        XSync(this->x.display(), False);
    }

    // Runs one read to its end on `ui` and turns both ways of failing into text: "unfinished" when
    // time runs out, otherwise the exception's message. A caller can then print the reason in its
    // assertion instead of having an exception leave the test.
    std::variant<PointedReading, std::string> read(const MouseWordTarget& target)
    {
        // The closure holds its own copy of the target, so the task does not depend on the
        // caller's argument.
        auto task = Task<PointedReading>::spawnCallable(
            ui, [this, target]() -> Awaitable<PointedReading> { co_return co_await reader.read(target); });
        if (!ui.runUntil([&] { return task.isDone(); }, 180s))
            return std::string{"unfinished"};
        try {
            return task.resultForTesting();
        } catch (const std::exception& error) {
            return std::string{error.what()};
        }
    }
};

TEST_F(PointerReadingDesktopTest, AWordInAnXtermIsReadFromItsPicture)
{
    for (const int pixels : {11, 13, 15}) {
        SCOPED_TRACE(pixels);
        const std::string font = "DejaVu Sans Mono:pixelsize=" + std::to_string(pixels);
        // The leading newline puts the sentence on row 1 and the two spaces move it right, so
        // "lazy" goes from offset 35 to column 37. With 46 columns used of 60 the line does not
        // wrap. `exec sleep` keeps the terminal's command running, as xterm would close once it
        // ended.
        const std::string script = std::string{"printf '\\n  "} + kSentence + "\\n'; exec sleep 600";
        ChildProcess xterm{
            {"xterm", "-fa", font, "-geometry", "60x6+40+60", "-b", "4", "+sb", "-e", "sh", "-c", script}};
        ASSERT_GT(xterm.pid(), 0);
        std::optional<ListedWindow> window;
        ASSERT_TRUE(pumpUntil([&] { return (window = windowOf(xterm.pid())).has_value(); }));
        XWindowAttributes attributes{};
        // The list's window number is used as the X window id here. Only the size is taken from
        // the attributes: their position is relative to the parent, which may be a window
        // manager's frame.
        XGetWindowAttributes(x.display(), static_cast<Window>(*window->number), &attributes);
        // 60 columns, 6 rows inside a 4-pixel border: "lazy" is on row 1 from column 37.
        const double cellWidth = (attributes.width - 8) / 60.0;
        // The 8 pixels are the border on both sides. A window 428 pixels wide gives (428 - 8) / 60
        // = 7 pixels a column.
        const double cellHeight = (attributes.height - 8) / 6.0;
        int clientX = 0;
        int clientY = 0;
        Window child = 0;
        // Finds where the window's own top left corner lies on the root, whatever frame it sits
        // in.
        XTranslateCoordinates(
            x.display(), static_cast<Window>(*window->number), x.root(), 0, 0, &clientX, &clientY, &child);
        // Column 38.5 is the middle of the "a" in "lazy" and row 1.5 the middle of its line, so
        // rounding cannot push the pointer onto a neighbouring word or row. With 7-pixel columns
        // the offset is 4 + 7 * 38.5 = 273.5.
        movePointer(clientX + 4 + cellWidth * 38.5, clientY + 4 + cellHeight * 1.5);

        std::optional<MouseWordTarget> target;
        // The window manager may still be placing the window: wait until it is the target.
        ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()) && target->pid == xterm.pid(); }));
        EXPECT_FALSE(target->isOwnWindow());
        const auto reading = read(*target);
        ASSERT_TRUE(std::holds_alternative<PointedReading>(reading)) << std::get<std::string>(reading);
        const auto& pointed = std::get<PointedReading>(reading);
        ASSERT_TRUE(pointed.isWord());
        EXPECT_EQ(pointed.word().word, "lazy");
        EXPECT_EQ(pointed.word().context, kSentence);
        // The index counts within the context, not along the terminal row: the two leading spaces
        // are not part of it, so it is 35 and not 37.
        EXPECT_EQ(pointed.word().index, 35);
        EXPECT_EQ(pointed.word().source, MouseWordReader::pictureSource);
    }
}

TEST_F(PointerReadingDesktopTest, OurOwnWindowIsATargetAndOurOwnFloatingWindowIsSeenThrough)
{
    auto* display = x.display();
    XSetWindowAttributes plain{};
    plain.background_pixel = WhitePixel(display, DefaultScreen(display));
    // No `_NET_WM_PID` is set on this window, so the wait for `windowOf(getpid())` also requires
    // the list to find the owner without that property.
    const Window own = XCreateWindow(
        display, x.root(), 300, 300, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &plain);
    XStoreName(display, own, "Velmora test window");
    XMapWindow(display, own);
    XSync(display, False);
    std::optional<ListedWindow> listed;
    ASSERT_TRUE(pumpUntil([&] { return (listed = windowOf(getpid())).has_value(); }));
    // Refers into `listed`, and is used again to place the panel below, so `listed` must not be
    // assigned anew after this.
    const auto& bounds = *listed->bounds;
    movePointer(bounds.minX() + bounds.width() / 2, bounds.minY() + bounds.height() / 2);
    std::optional<MouseWordTarget> target;
    ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()).has_value(); }));
    EXPECT_TRUE(target->isOwnWindow());
    EXPECT_EQ(target->windowID, static_cast<std::uint32_t>(own));

    // Our own floating panel over it (override-redirect, as the lookup panel is) is seen
    // through: the window beneath stays the target.
    XSetWindowAttributes floating{};
    floating.override_redirect = True;
    floating.background_pixel = BlackPixel(display, DefaultScreen(display));
    // The panel takes the whole area of the listed window, so the pointer, still at the centre, is
    // now over the panel too.
    const Window menu = XCreateWindow(display, x.root(), static_cast<int>(bounds.minX()),
        static_cast<int>(bounds.minY()), static_cast<unsigned>(bounds.width()), static_cast<unsigned>(bounds.height()),
        0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &floating);
    XMapRaised(display, menu);
    XSync(display, False);
    // Without this wait the check below could pass simply because the panel was not in the list
    // yet.
    ASSERT_TRUE(pumpUntil([&] {
        const auto list = windows.windows();
        return !list.empty() && list.front().number == static_cast<std::int64_t>(menu);
    }));
    EXPECT_EQ(frontLayer(windows), X11WindowList::popupLayer);
    const auto beneath = reader.current();
    ASSERT_TRUE(beneath);
    EXPECT_EQ(beneath->windowID, static_cast<std::uint32_t>(own));
    XDestroyWindow(display, menu);
    XDestroyWindow(display, own);
    XSync(display, False);
}

// Where process `pid` shows a password entry.
std::optional<RectF> shownPasswordEntry(pid_t pid)
{
    // Only a node with the password role and a component interface yields a rectangle; the others
    // yield nothing.
    return findShown(pid, [](AtspiAccessible* node) -> std::optional<RectF> {
        GError* error = nullptr;
        const auto role = atspi_accessible_get_role(node, &error);
        // Frees any error and sets the pointer back to null, which the next call needs before it
        // can report into the same variable.
        g_clear_error(&error);
        if (role != ATSPI_ROLE_PASSWORD_TEXT)
            return std::nullopt;
        const GObjectPtr<AtspiComponent> component{atspi_accessible_get_component_iface(node)};
        if (!component)
            return std::nullopt;
        // Screen coordinates, because the test derives pointer positions from this rectangle.
        auto* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
        g_clear_error(&error);
        return rectOf(rect);
    });
}

TEST_F(PointerReadingDesktopTest, APasswordDialogIsAnUnsafeTargetWhereverThePointerIsInIt)
{
    ASSERT_TRUE(AtSpiThread::shared().connected());
    ChildProcess zenity{{"zenity", "--password", "--title", "Password"}};
    ASSERT_GT(zenity.pid(), 0);
    std::optional<RectF> entry;
    ASSERT_TRUE(pumpUntil([&] { return (entry = shownPasswordEntry(zenity.pid())).has_value(); }, 40s));
    std::optional<ListedWindow> window;
    ASSERT_TRUE(pumpUntil([&] { return (window = windowOf(zenity.pid())).has_value(); }));
    const auto& dialog = *window->bounds;

    AtSpiPointerAccessibility atspi{AtSpiThread::shared()};
    // Two readers share the work: the fixture's `reader` picks the target, and this one, with the
    // real accessibility service, reads it. The fake service would know nothing of a password
    // entry.
    MouseWordReader accessible{MouseWordReaderServices{windows, atspi, capture, recognizer, ui, background.executor()}};
    // On the entry itself, and on the dialog around it, where the hit test stops at the
    // dialog's filler or its label: the entry has the focus, so nothing of it is read.
    const struct {
        const char* where;
        PointF point;
    } points[] = {
        {"the entry", {entry->minX() + 10, entry->midY()}},
        {"left of the entry", {dialog.minX() + 6, entry->midY()}},
        {"above the entry", {entry->minX() + 10, entry->minY() - 12}},
    };
    // The points lie 10 pixels inside the entry, 6 pixels inside the dialog's left edge at the
    // entry's height, and 12 pixels above the entry. All three must give the same refusal.
    for (const auto& p : points) {
        SCOPED_TRACE(p.where);
        movePointer(p.point.x, p.point.y);
        std::optional<MouseWordTarget> target;
        ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()) && target->pid == zenity.pid(); }));
        auto task = Task<PointedReading>::spawnCallable(
            ui, [&]() -> Awaitable<PointedReading> { co_return co_await accessible.read(*target); });
        ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }, 60s));
        // The read has to throw. `ADD_FAILURE` does not end the test, so the remaining points are
        // still tried, and an exception of another type passes the handler and fails the test.
        try {
            (void)task.resultForTesting();
            ADD_FAILURE() << "read a password dialog";
        } catch (const MouseWordError& error) {
            EXPECT_EQ(error.kind(), MouseWordError::Kind::unsafeTarget);
        }
    }
}

// What the accessibility walk alone reads at the pointer (no picture to fall back on):
// the word or the choice's text, or nothing.
std::string accessibleTextAt(AtSpiPointerAccessibility& atspi, const MouseWordTarget& target)
{
    std::optional<PointedReading> reading;
    // The walk runs on the accessibility thread while this one waits, so `reading` is completely
    // written before it is looked at below.
    AtSpiThread::shared().runAndWait([&] {
        reading = MouseWordReader::accessibilityWalk(atspi, target.pid, target.point, target.windowFrame, false);
    });
    // Callers poll for this exact text to tell "no reading yet" from a wrong one.
    if (!reading)
        return "nothing";
    return reading->isWord() ? reading->word().word : reading->choice().text;
}

TEST_F(PointerReadingDesktopTest, TheWordIsReadFromTheWindowUnderThePointer)
{
    ASSERT_TRUE(AtSpiThread::shared().connected());
    // One application's windows: a window, another of its own above part of it (as an
    // editor's search dialog lies over its text), and one reaching past the screen's top
    // left corner.
    ChildProcess program{
        {VELMORA_STACKED_WINDOWS, "hidden:440,380,760,560", "visible:600,520,400,240", "edge:-160,-70,560,380"}};
    ASSERT_GT(program.pid(), 0);
    // Matches the owner as well as the name, so a window of another program with the same title is
    // not taken. A window without bounds counts as not there yet.
    const auto named = [&](std::string_view name) -> std::optional<RectF> {
        for (const auto& window : windows.windows()) {
            if (window.ownerPID == program.pid() && window.name == name && window.bounds)
                return window.bounds;
        }
        return std::nullopt;
    };
    std::optional<RectF> hidden;
    std::optional<RectF> visible;
    std::optional<RectF> edge;
    ASSERT_TRUE(pumpUntil(
        [&] {
            hidden = named("hidden");
            visible = named("visible");
            edge = named("edge");
            // Being listed is not enough: the windows must also have reached their places. With
            // "hidden" at 440, the point 60 pixels inside it is at 500, which is left of "visible"
            // only if that starts at 560 or beyond.
            return hidden && visible && edge && edge->minX() < 0 && edge->minY() < 0 && visible->minX() >= 560;
        },
        40s));
    ASSERT_TRUE(pumpUntil([&] { return shownRange(program.pid(), "visible").has_value(); }, 40s));

    AtSpiPointerAccessibility atspi{AtSpiThread::shared()};
    // With the requested geometry the points are 720,640 on "visible", 500,900 on "hidden" below
    // and left of the upper window, and 200,190 on the on-screen part of "edge".
    const struct {
        const char* where;
        PointF point;
        std::string_view word;
    } cases[] = {
        {"on the window above the other", {visible->minX() + 120, visible->midY()}, "visible"},
        {"beside it, on the window below", {hidden->minX() + 60, hidden->maxY() - 40}, "hidden"},
        {"on a window past the screen's edge", {edge->maxX() - 200, edge->maxY() - 120}, "edge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.where} + " at " + std::to_string(c.point.x) + "," + std::to_string(c.point.y));
        movePointer(c.point.x, c.point.y);
        std::optional<MouseWordTarget> target;
        ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()) && target->pid == program.pid(); }));
        // The search reads only the windows at the point: the full list's windows there.
        auto there = windows.windows();
        std::erase_if(there, [&](const ListedWindow& window) { return !window.bounds->contains(c.point); });
        // The comparison covers order as well as content, so the search at a point must keep the
        // stacking order of the full list.
        EXPECT_EQ(windows.windowsAt(c.point), there);
        std::string read;
        // The text view may still be laying its lines out: wait for any reading.
        ASSERT_TRUE(pumpUntil([&] { return (read = accessibleTextAt(atspi, *target)) != "nothing"; }))
            << "nothing read";
        EXPECT_NE(read.find(c.word), std::string::npos) << read;
        // Finding the right word is not enough: text from either of the other windows in the same
        // reading would mean that the walk strayed into the wrong one.
        for (const std::string_view other : {"visible", "hidden", "edge"}) {
            if (other != c.word) {
                EXPECT_EQ(read.find(other), std::string::npos) << read;
            }
        }
    }
}

// Shows `image` in a plain X window of a forked process, which has no accessibility tree:
// a picture of text that only its pixels tell. The process draws until it is ended.
pid_t showPicture(const Image& image, int left, int top)
{
    // The parent returns at once with the child's pid, or with -1 if the fork failed, which the
    // caller checks. Everything below runs in the child, which never returns into the test.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child opens a connection of its own. The one it inherited shares a socket with the
    // parent, and requests from both would get mixed up.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        _exit(1);
    // `_exit` above ends the child without running the exit handlers or flushing the output
    // buffers it copied from the test process.
    const int screen = DefaultScreen(display);
    const auto width = static_cast<unsigned>(image.width);
    const auto height = static_cast<unsigned>(image.height);
    const Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), left, top, width, height, 0, 0, WhitePixel(display, screen));
    XStoreName(display, window, "Rendered paragraph");
    // Xlib takes properties of format 32 as an array of `long`, even where a `long` has 64 bits,
    // so a `pid_t` cannot be passed directly.
    const long self = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&self), 1);
    // Selected before mapping, or the first Expose event could be missed and the window would stay
    // blank.
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    // Four bytes a pixel, matching the 32-bit padding given to `XCreateImage`: 420 by 100 pixels
    // take 168000 bytes. The image keeps using this buffer for as long as the process draws.
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
    XImage* picture = XCreateImage(display, DefaultVisual(display, screen),
        static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0, data, width, height, 32, 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto* p = image.pixel(x, y);
            // Packs red, green and blue into one value with red highest: 0x12, 0x34, 0x56 become
            // 0x123456. This relies on a visual with 8 bits per channel in that order.
            XPutPixel(picture, x, y, (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2]);
        }
    }
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // A count of zero marks the last of a run of Expose events, so the whole picture is drawn
        // once per run.
        if (event.type == Expose && event.xexpose.count == 0)
            XPutImage(display, window, DefaultGC(display, screen), picture, 0, 0, 0, 0, width, height);
    }
}

TEST_F(PointerReadingDesktopTest, APictureOfAParagraphIsReadByRecognitionWithItsSentence)
{
    // The sentence breaks across the first two lines and another begins right after it, so the
    // reader has to join the lines and still stop at the full stop.
    const std::vector<std::string> paragraph{
        "The quick brown fox jumps over",
        "the lazy dog. Then it sleeps",
        "in the warm afternoon sun.",
    };
    const auto rendered = renderText(paragraph, 420, 100);
    ChildProcess picture{showPicture(rendered.image, 60, 80)};
    ASSERT_GT(picture.pid(), 0);
    std::optional<ListedWindow> window;
    ASSERT_TRUE(pumpUntil([&] { return (window = windowOf(picture.pid())).has_value(); }));
    int clientX = 0;
    int clientY = 0;
    Window child = 0;
    XTranslateCoordinates(
        x.display(), static_cast<Window>(*window->number), x.root(), 0, 0, &clientX, &clientY, &child);
    // Second line, second word: "lazy" in "the lazy dog. Then it sleeps".
    const auto& lazy = rendered.lines[1][1].pixels;
    movePointer(clientX + lazy.minX() + lazy.width() / 2, clientY + lazy.midY());
    std::optional<MouseWordTarget> target;
    ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()) && target->pid == picture.pid(); }));

    // The real accessibility service: it knows nothing of the window, so the picture is read.
    AtSpiPointerAccessibility atspi{AtSpiThread::shared()};
    MouseWordReader unassisted{MouseWordReaderServices{windows, atspi, capture, recognizer, ui, background.executor()}};
    auto task = Task<PointedReading>::spawnCallable(
        ui, [&]() -> Awaitable<PointedReading> { co_return co_await unassisted.read(*target); });
    ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }, 180s));
    const auto reading = task.resultForTesting();
    ASSERT_TRUE(reading.isWord());
    // The index belongs to the joined sentence: the first line's 30 characters, one space for the
    // line break and "the " give 35, although "lazy" is at offset 4 of its own line.
    EXPECT_EQ(reading.word(),
        (MouseWord{
            "lazy", "The quick brown fox jumps over the lazy dog.", std::string{MouseWordReader::pictureSource}, 35}));
}

TEST_F(PointerReadingDesktopTest, AnotherApplicationsPopupMenuIsNoTarget)
{
    ChildProcess mousepad{{"mousepad"}};
    ASSERT_GT(mousepad.pid(), 0);
    std::optional<ListedWindow> window;
    // Waits for layer 0, so that the editor's window is taken and not something on another layer.
    ASSERT_TRUE(pumpUntil([&] { return (window = windowOf(mousepad.pid())) && window->layer == 0; }, 40s));
    const auto& bounds = *window->bounds;
    movePointer(bounds.minX() + bounds.width() / 2, bounds.minY() + bounds.height() / 2);
    std::optional<MouseWordTarget> target;
    ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()) && target->pid == mousepad.pid(); }));

    // Its editor's context menu, opened by a right click at the pointer.
    ChildProcess click{{"xdotool", "click", "3"}};
    std::optional<ListedWindow> menu;
    ASSERT_TRUE(pumpUntil([&] {
        const auto list = windows.windows();
        // An empty layer also compares unequal to 0 and would be accepted here; the check after
        // the wait pins the exact layer.
        if (!list.empty() && list.front().ownerPID == mousepad.pid() && list.front().layer != 0)
            menu = list.front();
        return menu.has_value();
    }));
    EXPECT_EQ(menu->layer, X11WindowList::popupLayer);
    const auto& shown = *menu->bounds;
    movePointer(shown.minX() + shown.width() / 2, shown.minY() + shown.height() / 2);
    // Unlike our own panel, another application's popup is not looked through: the editor lies
    // beneath the pointer, yet there is no target.
    EXPECT_FALSE(reader.current());
}

// A window as a window manager frames it: an override-redirect frame, mapped, with a
// client inside that carries WM_STATE and a name. Top-level, above every other window.
std::pair<Window, Window> framedWindow(X11Connection& x, const char* name, int left, int top)
{
    auto* display = x.display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window frame = XCreateWindow(display, x.root(), left, top, 200, 150, 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect, &attributes);
    const Window client = XCreateSimpleWindow(display, frame, 0, 20, 200, 130, 0, 0, 0);
    // `WM_STATE` holds two values, the state and an icon window, with 0 for none. Like other
    // format 32 data it is passed as `long`.
    const long state[] = {NormalState, 0};
    const auto wmState = XInternAtom(display, "WM_STATE", False);
    XChangeProperty(
        display, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
    XStoreName(display, client, name);
    // The client is mapped while its frame is still hidden, so both come into view together when
    // the frame is mapped.
    XMapWindow(display, client);
    XMapWindow(display, frame);
    return {frame, client};
}

TEST_F(PointerReadingDesktopTest, AWindowThatVanishesWhileTheWindowsAreReadLeavesOnlyItselfOut)
{
    // Frames of 200 by 150 start at 800,600, then 820,620, then 840,640, so this point lies within
    // all three.
    const PointF point{860, 660};
    // Leaves out windows of other processes, so whatever else is on the desktop does not affect
    // the expected names.
    const auto ours = [&] {
        std::vector<std::string> names;
        for (const auto& window : windows.windowsAt(point)) {
            if (window.ownerPID == getpid())
                names.push_back(window.name);
        }
        return names;
    };
    // Between each two steps of the read in turn (placed, the frames read, the clients
    // found), the middle one of three stacked windows vanishes: at the first its frame,
    // later its client.
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE("vanished after step " + std::to_string(step));
        std::vector<std::pair<Window, Window>> stack;
        for (const char* name : {"bottom", "middle", "top"})
            stack.push_back(framedWindow(
                x, name, 800 + 20 * static_cast<int>(stack.size()), 600 + 20 * static_cast<int>(stack.size())));
        XSync(x.display(), False);
        // Checks the full stack first, so the missing name later can only be due to the window
        // that vanished. The window created last is listed first.
        EXPECT_EQ(ours(), (std::vector<std::string>{"top", "middle", "bottom"}));

        int steps = 0;
        bool vanished = false;
        // The hook counts the pauses within one read and acts only at the chosen one. The sync
        // makes the window disappear on the server before the read goes on.
        windows.betweenStepsForTesting([&] {
            if (++steps != step)
                return;
            const auto [frame, client] = stack[1];
            // Destroying the frame takes its client with it; destroying only the client leaves an
            // empty frame in the stack.
            XDestroyWindow(x.display(), step == 1 ? frame : client);
            XSync(x.display(), False);
            vanished = true;
        });
        EXPECT_EQ(ours(), (std::vector<std::string>{"top", "bottom"}));
        // Guards against a read with fewer pauses than `step`, where the hook would never have
        // acted.
        EXPECT_TRUE(vanished);
        // The hook refers to locals of this pass, and it would also disturb the next pass's first
        // check, so it is removed before they go.
        windows.betweenStepsForTesting({});
        (void)x.trapErrors([&] {
            // After step 1 the middle frame no longer exists, and destroying it again raises an X
            // error that Xlib's default handler answers by ending the process; hence the trap.
            for (const auto& [frame, client] : stack)
                XDestroyWindow(x.display(), frame);
        });
    }
}

// A primary monitor of our own making, away from the root's origin, for as long as it lives.
class PrimaryMonitor {
public:
    // The monitor is allocated with no outputs, so it is purely logical. Its name is kept because
    // the destructor deletes it by that name.
    PrimaryMonitor(X11Connection& x, int left, int top) : m_x(x)
    {
        const std::unique_ptr<XRRMonitorInfo, FreeWith<XRRFreeMonitors>> monitor{XRRAllocateMonitor(x.display(), 0)};
        monitor->name = m_name = XInternAtom(x.display(), "VELMORA-TEST", False);
        monitor->primary = True;
        monitor->x = left;
        monitor->y = top;
        monitor->width = 900;
        monitor->height = 700;
        monitor->mwidth = 240;
        monitor->mheight = 180;
        XRRSetMonitor(x.display(), x.root(), monitor.get());
        XSync(x.display(), False);
    }
    ~PrimaryMonitor()
    {
        XRRDeleteMonitor(m_x.display(), m_x.root(), m_name);
        // Waits until the monitor is gone, so code that runs afterwards sees the previous layout.
        XSync(m_x.display(), False);
    }
    // A copy would delete the same monitor a second time.
    PrimaryMonitor(const PrimaryMonitor&) = delete;
    PrimaryMonitor& operator=(const PrimaryMonitor&) = delete;

private:
    X11Connection& m_x;
    Atom m_name = 0;
};

TEST_F(PointerReadingDesktopTest, AWordInMousepadIsReadByAccessibility)
{
    ASSERT_TRUE(AtSpiThread::shared().connected());
    const std::string file = std::string{std::getenv("HOME")} + "/lazy.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // editor starts. Sentences on both sides of the expected one check that the context is cut at
    // its ends.
    std::ofstream{file} << "First line here.\n" << kSentence << " Then it sleeps.\n";
    ChildProcess mousepad{{"mousepad", file}};
    ASSERT_GT(mousepad.pid(), 0);
    std::optional<RectF> lazy;
    ASSERT_TRUE(pumpUntil([&] { return (lazy = shownRange(mousepad.pid(), "lazy")).has_value(); }, 40s));
    AtSpiPointerAccessibility atspi{AtSpiThread::shared()};
    MouseWordReader accessible{MouseWordReaderServices{windows, atspi, capture, recognizer, ui, background.executor()}};

    // The accessibility service speaks root coordinates, the reader global ones: they
    // differ once the primary monitor is away from the root's origin.
    for (const auto& [left, top] : {std::pair{0, 0}, {120, 40}}) {
        SCOPED_TRACE(std::to_string(left) + "," + std::to_string(top));
        // Lives for one pass of the loop, so the monitor is removed again at its end. The first
        // pass, at 0,0, makes none and uses the layout as it is.
        std::optional<PrimaryMonitor> primary;
        if (left || top)
            primary.emplace(x, left, top);
        ASSERT_EQ(windows.monitors().front().frame.origin, (PointF{0, 0}));
        // Cut to whole pixels before use, because the pointer can only be at whole pixels and the
        // target's point is compared exactly.
        const int rootX = static_cast<int>(lazy->minX() + lazy->width() / 2);
        const int rootY = static_cast<int>(lazy->midY());
        movePointer(rootX, rootY);
        std::optional<MouseWordTarget> target;
        ASSERT_TRUE(pumpUntil([&] { return (target = reader.current()) && target->pid == mousepad.pid(); }));
        // Global coordinates count from the primary monitor's corner: with it at 120,40, root
        // position 500,300 becomes 380,260.
        EXPECT_EQ(target->point, (PointF{double(rootX - left), double(rootY - top)}));

        auto task = Task<PointedReading>::spawnCallable(
            ui, [&]() -> Awaitable<PointedReading> { co_return co_await accessible.read(*target); });
        ASSERT_TRUE(ui.runUntil([&] { return task.isDone(); }, 60s));
        const auto reading = task.resultForTesting();
        ASSERT_TRUE(reading.isWord());
        EXPECT_EQ(
            reading.word(), (MouseWord{"lazy", kSentence, std::string{MouseWordReader::accessibilitySource}, 35}));
    }
}

TEST_F(PointerReadingDesktopTest, MonitorsStartWithThePrimaryAtTheOrigin)
{
    // Checks only what holds on any display setup: at least one monitor, the first at the global
    // origin, with a positive width and scale.
    const auto monitors = windows.monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors.front().frame.origin, (PointF{0, 0}));
    EXPECT_GT(monitors.front().frame.width(), 0);
    EXPECT_GT(monitors.front().scale, 0);
}

} // namespace
} // namespace velmora
