// The running application as the user meets it: `velmora` signed in by the stand-in's
// development fixture. Its tray item registers with the signed-in rows, the main window
// shows the page in its signed-in layout, the voice shortcut typed with XTest starts a
// recording with its bar on screen and ends it again, the lookup shortcut over a word in
// mousepad brings the lookup panel up beside the pointer until the pointer leaves, and the
// tray's quit ends the process.
// Each step leaves a screenshot in $VELMORA_ARTIFACTS.
#include "../tray/DesktopApp.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <cairo.h>
#include <X11/extensions/XTest.h>

#include "../shortcuts/DesktopInput.h"
#include "identity/ApplicationIdentity.h"
#include "identity/PackageChannel.h"
#include "input/ShortcutCombo.h"
#include "reading/Image.h"
#include "support/ShownText.h"
#include "support/StandinProcess.h"
#include "system/TesseractTextRecognizer.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;
using desktop::pumpUntil;
using desktop::Row;
using desktop::rowId;
using desktop::shownRows;
using desktop::Windows;
using testing::StatusNotifierWatcher;

// The recording bar's window, in device pixels at scale 1.
constexpr int kBarWidth = 164;
constexpr int kBarHeight = 48;
// The part of the main window that holds the page's navigation in its signed-in layout.
constexpr int kNavigationHeight = 400;

constexpr const char* kSentence = "We sat on the river bank until the sun went down.";

std::string appName()
{
    return std::string{velmora::appName(PackageChannel::localTest)};
}

std::string voiceRow()
{
    std::string keys;
    for (const auto& key : ShortcutCombo::voiceStart(PackageChannel::localTest).keys())
        keys += key;
    return "开始说话（" + keys + "）";
}

// A part of the screen as the X server holds it (no compositor: what is shown).
Image grab(Display* display, Window window, int x, int y, int width, int height)
{
    Image image;
    XImage* shot = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
        AllPlanes, ZPixmap);
    if (!shot)
        return image;
    image = Image::filled(width, height, 255, 255, 255);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(shot, column, row);
            image.setPixel(column, row, static_cast<std::uint8_t>((pixel & shot->red_mask) >> 16),
                static_cast<std::uint8_t>((pixel & shot->green_mask) >> 8), static_cast<std::uint8_t>(pixel & shot->blue_mask));
        }
    }
    XDestroyImage(shot);
    return image;
}

// Keeps `image` as a PNG artifact.
void keep(const Image& image, const std::string& name)
{
    const char* folder = std::getenv("VELMORA_ARTIFACTS");
    if (!folder || !image.isValid())
        return;
    std::error_code error;
    fs::create_directories(folder, error);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto* pixel = image.pixel(x, y);
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
            *out = (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
        }
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, (fs::path{folder} / (name + ".png")).c_str());
    cairo_surface_destroy(surface);
}

// Keeps the whole screen as an artifact named after the step.
void screenshot(Display* display, const std::string& step)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    keep(grab(display, root, 0, 0, attributes.width, attributes.height), step);
}

// The text recognised in the top of the main window, where the page's navigation is,
// spaces left out (the recogniser puts them between Chinese characters).
std::string navigationText(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    auto image = grab(display, window, 0, 0, attributes.width, std::min(kNavigationHeight, attributes.height));
    if (!image.isValid())
        return {};
    keep(image, "navigation");
    TesseractTextRecognizer recognizer;
    const auto page = recognizer.analyse(image.doubled(), RecognitionSettings{{"zh-Hans"}, false, 0});
    std::string text;
    for (std::size_t line = 0; line < page->lineCount(); ++line) {
        if (const auto candidate = page->candidate(line))
            text += candidate->text;
    }
    std::erase(text, ' ');
    return text;
}

// Another application the test starts (mousepad on a file), ended with the test.
struct Program {
    explicit Program(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid, nullptr))
            pid = 0;
    }
    ~Program()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    GPid pid = 0;
};

// The lookup panel: a shown client window of process `pid` with the panel's title.
std::optional<Window> shownPanel(const Windows& windows, GPid pid)
{
    const auto title = "单词随手记 · " + appName();
    std::optional<Window> found;
    const std::function<void(Window)> visit = [&](Window window) {
        if (found)
            return;
        if (windows.text(window, "_NET_WM_NAME") == title && windows.viewable(window)
            && windows.cardinal(window, "_NET_WM_PID") == static_cast<unsigned long>(pid)) {
            found = window;
            return;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(windows.display(), window, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            visit(children[i]);
        if (children)
            XFree(children);
    };
    visit(DefaultRootWindow(windows.display()));
    return found;
}

class ApplicationDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pumpUntil([this] { return watcher.owned(); }));
        // Where the development fixture lives: a fresh folder of this name in the
        // temporary folder (the application removes the one-time file once read).
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string{temporary && *temporary ? temporary : "/tmp"} + "/velmora-consumer-ui.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fixtureFolder = pattern;
        standin.emplace(StandinProcess::Options{.fixture = fixtureFolder / "native-client-fixture.json"});
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(fixtureFolder, error);
    }

    // The menu's rows once they equal `expected`; the last ones seen otherwise.
    std::vector<Row> rowsOnce(const StatusNotifierWatcher::Item& item, const std::vector<Row>& expected)
    {
        std::vector<Row> rows;
        pumpUntil([&] { return (rows = shownRows(watcher.menu(item))) == expected; });
        return rows;
    }

    // The recording bar: a popup of the application's, of the bar's size.
    bool barShown(GPid pid)
    {
        for (const auto window : windows.shownPopupsOf(static_cast<unsigned long>(pid))) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(windows.display(), window, &attributes) && attributes.width == kBarWidth
                && attributes.height == kBarHeight)
                return true;
        }
        return false;
    }

    StatusNotifierWatcher watcher;
    Windows windows;
    fs::path fixtureFolder;
    std::optional<StandinProcess> standin;
};

TEST_F(ApplicationDesk, SignedInByTheFixtureItsTrayWindowPageAndVoiceShortcutWork)
{
    const auto fixture = (fixtureFolder / "native-client-fixture.json").string();
    App app{{}, {{"VELMORA_C_UI_FIXTURE", fixture}}};

    // The tray: signed in with allowance left, so the dictation row is enabled and no
    // status line asks for a sign-in.
    ASSERT_TRUE(pumpUntil([this] { return !watcher.items().empty(); })) << "the tray item never registered";
    const auto item = watcher.items().front();
    const std::vector<Row> idle{{appName(), false}, {"打开" + appName(), true}, {voiceRow(), true}, {"--", true},
        {"退出" + appName(), true}};
    EXPECT_EQ(rowsOnce(item, idle), idle);

    // The main window with its role and title, and the page in its signed-in layout.
    std::optional<Window> main;
    ASSERT_TRUE(pumpUntil([&] { return (main = windows.shownMain()).has_value(); })) << "no main window";
    EXPECT_EQ(windows.text(*main, "_NET_WM_NAME"), appName());
    std::string navigation;
    const bool signedInPage = pumpUntil(
        [&] {
            navigation = navigationText(windows.display(), *main);
            return navigation.find("账号") != std::string::npos && navigation.find("设置") != std::string::npos;
        },
        60s);
    screenshot(windows.display(), "1-signed-in");
    EXPECT_TRUE(signedInPage) << "the navigation column read: " << navigation;

    // The voice shortcut (the local-test default, Super+Alt+Space) starts a recording: the
    // bar comes up and the tray offers to end it.
    testing::Typist typist;
    typist.chord({"LWIN", "LALT"}, "SPCE");
    EXPECT_TRUE(pumpUntil([&] { return barShown(app.pid()); })) << "no recording bar";
    const std::vector<Row> recording{{appName(), false}, {"打开" + appName(), true}, {"结束录音", true},
        {"取消本次", true}, {"--", true}, {"退出" + appName(), true}};
    EXPECT_EQ(rowsOnce(item, recording), recording);
    screenshot(windows.display(), "2-recording");

    // Pressed again, it ends the recording: the session runs to its end and the bar goes.
    typist.chord({"LWIN", "LALT"}, "SPCE");
    EXPECT_TRUE(pumpUntil([&] { return !barShown(app.pid()); }, 60s)) << "the bar stayed";
    EXPECT_EQ(rowsOnce(item, idle), idle);
    screenshot(windows.display(), "3-finished");

    // The lookup shortcut (the local-test default, Super+Alt+D) over "bank" in mousepad: the
    // stand-in is asked for the word in its sentence, the panel comes up beside the pointer
    // and goes once the pointer leaves it far behind.
    const auto text = fixtureFolder / "river.txt";
    std::ofstream{text} << "A first line.\n" << kSentence << "\n";
    Program mousepad{{"mousepad", text.string()}};
    ASSERT_GT(mousepad.pid, 0);
    std::optional<RectF> bank;
    ASSERT_TRUE(pumpUntil([&] { return (bank = testing::shownRange(mousepad.pid, "bank")).has_value(); }, 40s))
        << "mousepad never showed the text";
    const int pointerX = static_cast<int>(bank->minX() + bank->width() / 2);
    const int pointerY = static_cast<int>(bank->midY());
    XTestFakeMotionEvent(windows.display(), -1, pointerX, pointerY, CurrentTime);
    XFlush(windows.display());
    standin->clearRequests();
    typist.chord({"LWIN", "LALT"}, "AC03");
    std::optional<Window> panel;
    EXPECT_TRUE(pumpUntil([&] { return (panel = shownPanel(windows, app.pid())).has_value(); }, 60s))
        << "no lookup panel";
    const auto asked = [&] {
        for (const auto& request : standin->requests())
            if (request.value("path", "") == "/v1/lookups") {
                const auto body = request.value("body", "");
                return body.find("bank") != std::string::npos && body.find("river bank until the sun") != std::string::npos;
            }
        return false;
    };
    EXPECT_TRUE(pumpUntil(asked, 30s)) << "the stand-in was not asked for the word in its sentence";
    if (panel) {
        int left = 0;
        int top = 0;
        Window child = 0;
        XTranslateCoordinates(windows.display(), *panel, DefaultRootWindow(windows.display()), 0, 0, &left, &top, &child);
        EXPECT_GT(left, pointerX);
        EXPECT_LT(left, pointerX + 60);
        EXPECT_GT(top, pointerY);
        screenshot(windows.display(), "4-lookup");
    }
    XTestFakeMotionEvent(windows.display(), -1, 5, 5, CurrentTime);
    XFlush(windows.display());
    EXPECT_TRUE(pumpUntil([&] { return !shownPanel(windows, app.pid()); }, 20s)) << "the panel stayed";

    watcher.click(item, rowId(watcher.menu(item), "退出" + appName()));
    ASSERT_TRUE(pumpUntil([&] { return app.status().has_value(); }));
    EXPECT_EQ(*app.status(), 0);
}

} // namespace
} // namespace velmora
