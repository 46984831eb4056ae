// The running application as the user meets it. A session saved beforehand in the
// desktop's Secret Service through the application's own vault signs `velmora` in at
// start, run from a copy of the run tree whose Info.json names the stand-in's port. Its
// tray item registers with the signed-in rows and the main window shows the page in its
// signed-in layout. In mousepad, speech spoken into the sound server's input and the voice
// shortcut typed twice with XTest put the stand-in's text for that audio where the user
// was typing, and the clipboard holds the user's copy again. The lookup shortcut over a
// word brings the lookup panel up beside the pointer until the pointer leaves, and the
// tray's quit ends the process.
// Each step leaves a screenshot in $VELMORA_ARTIFACTS.
#include "../tray/DesktopApp.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <gtk/gtk.h>

#include "../shortcuts/DesktopInput.h"
#include "client/ConsumerSessionVault.h"
#include "identity/ApplicationIdentity.h"
#include "identity/PackageChannel.h"
#include "input/ShortcutCombo.h"
#include "reading/Image.h"
#include "runtime/BlockingExecutor.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"
#include "support/PulseTestServer.h"
#include "support/ShownText.h"
#include "support/StandinProcess.h"
#include "support/TempDirectory.h"
#include "system/AtSpiThread.h"
#include "system/LibsecretStore.h"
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
using testing::ChildProcess;
using testing::StatusNotifierWatcher;
using json = nlohmann::json;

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
    XImage* shot = XGetImage(
        display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!shot)
        return image;
    image = Image::filled(width, height, 255, 255, 255);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(shot, column, row);
            image.setPixel(column, row, static_cast<std::uint8_t>((pixel & shot->red_mask) >> 16),
                static_cast<std::uint8_t>((pixel & shot->green_mask) >> 8),
                static_cast<std::uint8_t>(pixel & shot->blue_mask));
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

// The text recognised in the top `height` pixels of `window` (the whole window at most),
// spaces left out (the recogniser puts them between Chinese characters); kept as the
// artifact `name`.
std::string shownText(Display* display, Window window, int height, const std::string& name)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    auto image = grab(display, window, 0, 0, attributes.width, std::min(height, attributes.height));
    if (!image.isValid())
        return {};
    keep(image, name);
    TesseractTextRecognizer recognizer;
    const auto page = recognizer.analyse(image.doubled(), RecognitionSettings{{"zh-Hans", "en-US"}, false, 0});
    std::string text;
    for (std::size_t line = 0; line < page->lineCount(); ++line) {
        if (const auto candidate = page->candidate(line))
            text += candidate->text;
    }
    std::erase(text, ' ');
    return text;
}

// Whether any of `window` lies on the screen: a window mapped outside it shows nothing.
bool onTheScreen(Display* display, Window window)
{
    XWindowAttributes attributes{};
    XWindowAttributes screen{};
    const Window root = DefaultRootWindow(display);
    if (!XGetWindowAttributes(display, window, &attributes) || !XGetWindowAttributes(display, root, &screen))
        return false;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    return x < screen.width && y < screen.height && x + attributes.width > 0 && y + attributes.height > 0;
}

// The lookup panel: a shown client window of process `pid` with the panel's title, on the
// screen (the application maps it outside every monitor while its page draws).
std::optional<Window> shownPanel(const Windows& windows, GPid pid)
{
    const auto title = "单词随手记 · " + appName();
    std::optional<Window> found;
    const std::function<void(Window)> visit = [&](Window window) {
        if (found)
            return;
        if (windows.text(window, "_NET_WM_NAME") == title && windows.viewable(window)
            && windows.cardinal(window, "_NET_WM_PID") == static_cast<unsigned long>(pid)
            && onTheScreen(windows.display(), window)) {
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

// A copy of the built run tree (the executable, its Info.json, the shared resources and modules
// beside it) in `folder`, with Info.json naming `endpoint` as the local-test service.
// Returns the copy's executable.
fs::path runTreeFor(const fs::path& folder, const std::string& endpoint)
{
    const fs::path built = std::getenv("VELMORA_APP");
    const auto bin = folder / "bin";
    fs::create_directories(bin);
    const auto executable = bin / built.filename();
    std::error_code linked;
    fs::create_hard_link(built, executable, linked); // the sanitised build is large
    if (linked)
        fs::copy_file(built, executable);
    auto info = parseJson(readFileIfExists(built.parent_path() / "Info.json").value_or("{}"));
    info["VelmoraLocalTestEndpoint"] = endpoint;
    std::ofstream{bin / "Info.json"} << encodeJson(info);
    fs::create_directory_symlink(built.parent_path().parent_path() / "share", folder / "share");
    // The recognition module, which the application opens beside its executable.
    fs::create_directory_symlink(built.parent_path().parent_path() / "lib", folder / "lib");
    return executable;
}

class ApplicationDesk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The test reads the clipboard with GTK; it stays off the accessibility bus, which
        // the applications it starts still use.
        AtSpiThread::keepToolkitBridgeAway();
        gtk_init(nullptr, nullptr);
    }

    void SetUp() override
    {
        ASSERT_TRUE(pumpUntil([this] { return watcher.owned(); }));
        ASSERT_TRUE(testing::PulseTestServer::available());
        // A session of the seeded account, saved the way the application saves one.
        const auto opened = standin.openSession("velmora-desk-device");
        const StoredConsumerSession session{.endpoint = boost::urls::url{standin.endpoint()},
            .accountID = opened.accountId,
            .token = opened.token,
            .expiresAt = opened.expiresAt};
        ConsumerSessionVault vault{session.endpoint, std::make_shared<LibsecretStore>(), blocking.makeStrand()};
        auto saved = Task<void>::spawn(ui, vault.save(session, SystemWallClock{}.nowMilliseconds()));
        ASSERT_TRUE(ui.runUntil([&] { return saved.isDone(); }));
        saved.resultForTesting();
        executable = runTreeFor(folder / "run", standin.endpoint());
    }

    // The menu's rows once they equal `expected`; the last ones seen otherwise. A call the
    // item does not answer in time (a starting application on a busy machine) is asked
    // again until the deadline.
    std::vector<Row> rowsOnce(const StatusNotifierWatcher::Item& item, const std::vector<Row>& expected)
    {
        std::vector<Row> rows;
        std::string failure;
        pumpUntil([&] {
            try {
                rows = shownRows(watcher.menu(item));
            } catch (const std::runtime_error& error) {
                failure = error.what();
                return false;
            }
            return rows == expected;
        });
        if (rows.empty() && !failure.empty())
            ADD_FAILURE() << "reading the tray menu: " << failure;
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

    // The stand-in's log of the last voice stream (empty before the first).
    json lastStream()
    {
        const auto reply = standin.send("GET", "/_standin/voice-streams", {});
        const auto all = reply.status == 200 ? parseJson(reply.body) : json::array();
        return all.empty() ? json::object() : all.back();
    }

    // The clipboard's form `target` as another application reads it.
    static std::string clipboardForm(const char* target)
    {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
        if (!data)
            return {};
        const auto* bytes = gtk_selection_data_get_data(data);
        const auto length = gtk_selection_data_get_length(data);
        std::string form
            = bytes && length > 0 ? std::string{reinterpret_cast<const char*>(bytes), std::size_t(length)} : "";
        gtk_selection_data_free(data);
        return form;
    }

    ManualExecutor ui;
    BlockingExecutor blocking{1};
    StatusNotifierWatcher watcher;
    Windows windows;
    testing::TempDirectory folder;
    StandinProcess standin;
    testing::PulseTestServer server;
    fs::path executable;
};

TEST_F(ApplicationDesk, RestoredAtStartItsTrayWindowDictationAndLookupWork)
{
    App app{{}, {}, executable.string()};

    // The tray: the saved session is restored, with allowance left, so the dictation row
    // is enabled and no status line asks for a sign-in.
    ASSERT_TRUE(pumpUntil([this] { return !watcher.items().empty(); })) << "the tray item never registered";
    const auto item = watcher.items().front();
    const std::vector<Row> idle{
        {appName(), false}, {"打开" + appName(), true}, {voiceRow(), true}, {"--", true}, {"退出" + appName(), true}};
    EXPECT_EQ(rowsOnce(item, idle), idle);
    EXPECT_GE(standin.received("GET", "/v1/me"), 1u);
    EXPECT_EQ(standin.received("POST", "/v1/auth/sms"), 0u); // signed in by the restore alone

    // The main window with its role and title, and the page in its signed-in layout.
    std::optional<Window> main;
    ASSERT_TRUE(pumpUntil([&] { return (main = windows.shownMain()).has_value(); })) << "no main window";
    EXPECT_EQ(windows.text(*main, "_NET_WM_NAME"), appName());
    std::string navigation;
    const bool signedInPage = pumpUntil(
        [&] {
            navigation = shownText(windows.display(), *main, kNavigationHeight, "navigation");
            return navigation.find("账号") != std::string::npos && navigation.find("设置") != std::string::npos;
        },
        60s);
    screenshot(windows.display(), "1-signed-in");
    EXPECT_TRUE(signedInPage) << "the navigation column read: " << navigation;

    // mousepad in front on a short text, and a copy of the user's on the clipboard.
    const std::string original = std::string{"A first line.\n"} + kSentence + "\n";
    const auto text = folder / "river.txt";
    std::ofstream{text} << original;
    ChildProcess mousepad{{"mousepad", text.string()}};
    ASSERT_GT(mousepad.pid(), 0);
    ASSERT_TRUE(pumpUntil([&] { return windows.activePid() == static_cast<unsigned long>(mousepad.pid()); }, 40s))
        << "mousepad never came to the front";
    ASSERT_TRUE(pumpUntil([&] { return testing::editableText(mousepad.pid()) == original; }, 40s))
        << "mousepad never showed the text";
    ChildProcess owner{{VELMORA_CLIPBOARD_OWNER, "user's copy", "<b>user's copy</b>"}, true};
    ASSERT_EQ(owner.readLine(), "ready");

    // The voice shortcut (the local-test default, Super+Alt+Space) starts a recording: the
    // bar comes up and the tray offers to end it. Speech goes into the default input.
    const auto speech = testing::Speech::make(folder.path(), "Please write this sentence into the editor.");
    testing::Typist typist;
    typist.chord({"LWIN", "LALT"}, "SPCE");
    EXPECT_TRUE(pumpUntil([&] { return barShown(app.pid()); })) << "no recording bar";
    const std::vector<Row> recording{{appName(), false}, {"打开" + appName(), true}, {"结束录音", true},
        {"取消本次", true}, {"--", true}, {"退出" + appName(), true}};
    EXPECT_EQ(rowsOnce(item, recording), recording);
    screenshot(windows.display(), "2-recording");
    {
        const testing::FifoWriter writer{server.defaultFifo(), speech.input};
        const auto expectedBytes = speech.seconds() * 32'000.0;
        EXPECT_TRUE(pumpUntil([&] {
            const auto stream = lastStream();
            return stream.contains("audioBytes") && stream["audioBytes"].get<double>() >= expectedBytes * 0.98;
        })) << "the stand-in heard too little: "
            << lastStream().dump();
    }

    // Pressed again, it ends the recording: the bar goes, and the stand-in's text for the
    // audio it got lands where mousepad's caret was.
    typist.chord({"LWIN", "LALT"}, "SPCE");
    EXPECT_TRUE(pumpUntil([&] { return !barShown(app.pid()); }, 60s)) << "the bar stayed";
    json stream;
    ASSERT_TRUE(pumpUntil([&] { return (stream = lastStream()).value("end", "") == "delivered"; }, 60s))
        << stream.dump();
    const auto dictated = "录音" + std::to_string(stream["audioBytes"].get<std::int64_t>()) + "字节。";
    std::optional<std::string> shown;
    EXPECT_TRUE(pumpUntil([&] { return (shown = testing::editableText(mousepad.pid())) == dictated + original; }))
        << "mousepad shows: " << shown.value_or("nothing");
    EXPECT_TRUE(pumpUntil([&] {
        return clipboardForm("text/plain") == "user's copy" && clipboardForm("text/html") == "<b>user's copy</b>";
    })) << "the clipboard holds: "
        << clipboardForm("text/plain");
    EXPECT_EQ(rowsOnce(item, idle), idle);
    screenshot(windows.display(), "3-dictated");

    // The lookup shortcut (the local-test default, Super+Alt+D) over "bank": the stand-in is
    // asked for the word in its sentence, the panel comes up beside the pointer and goes
    // once the pointer leaves it far behind.
    std::optional<RectF> bank;
    ASSERT_TRUE(pumpUntil([&] { return (bank = testing::shownRange(mousepad.pid(), "bank")).has_value(); }))
        << "mousepad does not show the word";
    const int pointerX = static_cast<int>(bank->minX() + bank->width() / 2);
    const int pointerY = static_cast<int>(bank->midY());
    XTestFakeMotionEvent(windows.display(), -1, pointerX, pointerY, CurrentTime);
    XFlush(windows.display());
    standin.clearRequests();
    typist.chord({"LWIN", "LALT"}, "AC03");
    std::optional<Window> panel;
    EXPECT_TRUE(pumpUntil([&] { return (panel = shownPanel(windows, app.pid())).has_value(); }, 60s))
        << "no lookup panel";
    const auto asked = [&] {
        for (const auto& request : standin.requests())
            if (request.value("path", "") == "/v1/lookups") {
                const auto body = request.value("body", "");
                return body.find("bank") != std::string::npos
                    && body.find("river bank until the sun") != std::string::npos;
            }
        return false;
    };
    EXPECT_TRUE(pumpUntil(asked, 30s)) << "the stand-in was not asked for the word in its sentence";
    if (panel) {
        int left = 0;
        int top = 0;
        Window child = 0;
        XTranslateCoordinates(
            windows.display(), *panel, DefaultRootWindow(windows.display()), 0, 0, &left, &top, &child);
        EXPECT_GT(left, pointerX);
        EXPECT_LT(left, pointerX + 60);
        EXPECT_GT(top, pointerY);
        // The page in the panel shows the word, not an empty window.
        std::string shown;
        EXPECT_TRUE(pumpUntil([&] {
            return (shown = shownText(windows.display(), *panel, 200, "panel")).find("bank") != std::string::npos;
        })) << "the panel read: "
            << shown;
        screenshot(windows.display(), "4-lookup");
    }
    XTestFakeMotionEvent(windows.display(), -1, 5, 5, CurrentTime);
    XFlush(windows.display());
    EXPECT_TRUE(pumpUntil([&] { return !shownPanel(windows, app.pid()); }, 20s)) << "the panel stayed";

    watcher.click(item, rowId(watcher.menu(item), "退出" + appName()));
    ASSERT_TRUE(pumpUntil([&] { return app.status().has_value(); }));
    EXPECT_EQ(*app.status(), 0);
    screenshot(windows.display(), "5-quit");
}

} // namespace
} // namespace velmora
