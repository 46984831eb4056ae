#include "system/WebKitPageHost.h"
// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include "../shortcuts/DesktopInput.h"
#include "app/overlays/GtkLookupOverlay.h"
#include "support/MainLoop.h"
#include "system/PageAddress.h"
#include "system/PageMessageGuard.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::pumpUntil;

using nlohmann::json;

// One hosted page in a window of its own; keeps what its guard let through.
struct HostedPage {
    explicit HostedPage(WebKitPageHost::Options options) : host(std::make_unique<WebKitPageHost>(std::move(options)))
    {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), host->widget());
        host->setMessageHandler([this](std::string text) {
            ++received;
            if (auto body = acceptPageMessage(host->uri(), text))
                messages.push_back(std::move(*body));
        });
        gtk_widget_show_all(window);
    }
    ~HostedPage()
    {
        host.reset();
        gtk_widget_destroy(window);
    }

    // The first message of `action` after index `from`.
    const json* find(const std::string& action, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < messages.size(); ++i)
            if (messages[i]["action"] == action)
                return &messages[i];
        return nullptr;
    }
    json waitFor(const std::string& action, std::size_t from = 0)
    {
        EXPECT_TRUE(pumpUntil([&] { return find(action, from) != nullptr; })) << "no " << action;
        const auto* found = find(action, from);
        return found ? *found : json{};
    }
    // A state pushed and echoed: the page still runs the document it loaded.
    json echo(int revision)
    {
        const auto from = messages.size();
        host->evaluate("velmoraReceive({\"revision\":" + std::to_string(revision) + "})");
        return waitFor("echo", from);
    }

    std::unique_ptr<WebKitPageHost> host;
    GtkWidget* window = nullptr;
    std::vector<json> messages;
    std::size_t received = 0;
};

// What the screen shows at a point of `window` (no compositor: the window's own pixels,
// or those of whatever covers it), as 0xRRGGBB.
std::uint32_t shownPixel(GtkWidget* window, int x, int y)
{
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XImage* shot
        = XGetImage(display, gdk_x11_window_get_xid(gtk_widget_get_window(window)), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!shot)
        return 0;
    const auto pixel = static_cast<std::uint32_t>(XGetPixel(shot, 0, 0) & 0xffffff);
    XDestroyImage(shot);
    return pixel;
}

// The processes below `ancestor` whose name is `name`, from /proc.
std::vector<int> descendantsNamed(int ancestor, const std::string& name)
{
    const auto parentOf = [](int pid) {
        std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        int parent = 0;
        char state = 0;
        if (close != std::string::npos && (std::istringstream{line.substr(close + 1)} >> state >> parent))
            return parent;
        return 0;
    };
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc"}) {
        const auto file = entry.path().filename().string();
        if (file.empty() || !std::all_of(file.begin(), file.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int pid = std::stoi(file);
        std::ifstream comm{entry.path() / "comm"};
        std::string shown;
        std::getline(comm, shown);
        // The kernel keeps 15 bytes of a name.
        if (shown != name.substr(0, 15))
            continue;
        for (int up = parentOf(pid); up > 1; up = parentOf(up))
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

// A variable of a running process's environment, as it was when the process started.
std::optional<std::string> environmentOf(int pid, const std::string& variable)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/environ", std::ios::binary};
    const std::string all{std::istreambuf_iterator<char>{file}, {}};
    const auto prefix = variable + "=";
    for (std::size_t at = 0; at < all.size();) {
        const auto end = std::min(all.find('\0', at), all.size());
        if (all.compare(at, prefix.size(), prefix) == 0)
            return all.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return std::nullopt;
}

constexpr std::uint32_t kWhite = 0xffffff;
constexpr std::uint32_t kGreen = 0x008000;

// Brings the window to the front as the desktop's activation does (_NET_ACTIVE_WINDOW).
void activate(GtkWidget* window)
{
    gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gtk_widget_get_window(window)));
    EXPECT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }))
        << "the window was never activated";
}

class WebKitPageHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // As `main` does: the frames these tests look at are painted the product's way.
        WebKitPageHost::paintOnTheProcessor();
        XInitThreads();
        gtk_init(nullptr, nullptr);
    }

    static WebKitPageHost::Options fixture(bool csp = true, bool panel = false)
    {
        const char* folder = std::getenv("VELMORA_PAGE_FIXTURE");
        return {folder ? folder : "", panel, csp};
    }
};

// Runs a script in the page behind the host's back and waits for its result text.
std::string evaluateDirectly(WebKitWebView* view, const std::string& script)
{
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr)) {
                char* text = jsc_value_to_string(value);
                out->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &result);
    EXPECT_TRUE(pumpUntil([&] { return result.done; }));
    return result.text;
}

TEST_F(WebKitPageHostTest, PageAnnouncesItselfAndEchoesAState)
{
    for (const bool panel : {false, true}) {
        HostedPage page(fixture(true, panel));
        const auto ready = page.waitFor("ready");
        EXPECT_EQ(page.host->uri(), pageEntryUri(panel));
        EXPECT_EQ(ready["panel"], panel ? json("1") : json(nullptr));
        // The page's own world has no handler to post to.
        EXPECT_EQ(ready["direct"], "undefined");
        const auto echo = page.echo(7);
        EXPECT_EQ(echo["state"]["revision"], 7);
        EXPECT_EQ(echo["loadId"], ready["loadId"]);
    }
}

struct Attempt {
    const char* name;
    std::string script; // run in the page; empty: load `uri` as a drop would
    std::string uri;
    // WebKit refuses some attempts inside the page itself (a file address from another
    // scheme, a window opened without a user's gesture): no decision reaches the host.
    bool refusedInPage = false;
};

TEST_F(WebKitPageHostTest, EveryWayOutLeavesThePageOnItsEntry)
{
    const std::vector<Attempt> attempts = {
        {"file address", "location.href = 'file:///etc/passwd'", "", true},
        {"web address", "location.href = 'https://example.invalid/'", ""},
        {"data address", "location.href = 'data:text/html,<p>x</p>'", ""},
        {"blank page", "location.href = 'about:blank'", ""},
        {"dot segments", "location.href = 'velmora-page://interface/../Dictionary/dictionary.sqlite'", ""},
        {"encoded dots", "location.href = 'velmora-page://interface/%2e%2e/Dictionary/dictionary.sqlite'", ""},
        {"encoded slash", "location.href = 'velmora-page://interface/..%2fDictionary'", ""},
        {"another host", "location.href = 'velmora-page://other/index.html'", ""},
        {"new window", "testOpen('velmora-page://interface/index.html')", "", true},
        {"new web window", "testOpen('https://example.invalid/')", "", true},
        {"foreign form", "testForm()", ""},
        {"dropped file", "", "file:///etc/hostname"},
    };
    HostedPage page(fixture());
    const auto ready = page.waitFor("ready");
    int revision = 0;
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        const auto stopped = page.host->stoppedForTesting();
        const auto from = page.messages.size();
        if (attempt.script.empty())
            page.host->loadForTesting(attempt.uri);
        else
            page.host->evaluate(attempt.script);
        // The attempt ends in a refusal, a failed load or a policy violation.
        if (!attempt.refusedInPage) {
            EXPECT_TRUE(
                pumpUntil([&] { return page.host->stoppedForTesting() > stopped || page.find("violation", from); }));
        }
        if (attempt.script.starts_with("testOpen")) {
            EXPECT_EQ(page.waitFor("opened", from)["window"], false);
        }
        const auto echo = page.echo(++revision);
        EXPECT_EQ(echo["loadId"], ready["loadId"]);
        EXPECT_EQ(page.host->uri(), pageEntryUri(false));
    }
}

TEST_F(WebKitPageHostTest, AFileInASubfolderIsAllowed)
{
    HostedPage page(fixture());
    page.waitFor("ready");
    page.host->evaluate("location.href = 'velmora-page://interface/sub/other.html'");
    EXPECT_TRUE(pumpUntil([&] { return page.host->uri() == "velmora-page://interface/sub/other.html"; }));
}

TEST_F(WebKitPageHostTest, AFramesPostsNeverArrive)
{
    {
        // The policy header refuses the frame outright.
        HostedPage page(fixture(true));
        page.waitFor("ready");
        page.host->evaluate("testFrame()");
        EXPECT_EQ(page.waitFor("violation")["directive"], "frame-src");
        page.echo(1);
        EXPECT_FALSE(page.find("fromFrame"));
        EXPECT_FALSE(page.find("fromFrameDirect"));
    }
    {
        // Without it the frame runs, and still has no way to the host.
        HostedPage page(fixture(false));
        page.waitFor("ready");
        page.host->evaluate("testFrame()");
        page.waitFor("frameRan");
        page.echo(1);
        EXPECT_FALSE(page.find("fromFrame"));
        EXPECT_FALSE(page.find("fromFrameDirect"));
    }
}

TEST_F(WebKitPageHostTest, ViewsShareNoStorageAndARebuiltViewHasNone)
{
    auto first = std::make_unique<HostedPage>(fixture());
    first->waitFor("ready");
    first->host->evaluate("testStore('kept')");
    first->waitFor("stored");
    EXPECT_EQ(first->echo(1)["stored"], "kept");

    HostedPage second(fixture(true, true));
    second.waitFor("ready");
    EXPECT_EQ(second.echo(1)["stored"], nullptr);

    first = std::make_unique<HostedPage>(fixture());
    first->waitFor("ready");
    EXPECT_EQ(first->echo(1)["stored"], nullptr);
}

TEST_F(WebKitPageHostTest, AfterDismantlingNothingIsPushedAndNothingArrives)
{
    HostedPage page(fixture());
    page.waitFor("ready");
    page.host->dismantle();
    EXPECT_EQ(page.host->uri(), "");
    page.host->evaluate("document.title = 'pushed'");
    auto* view = WEBKIT_WEB_VIEW(page.host->widget());
    // A message posted before the script's answer would have arrived before it.
    const auto received = page.received;
    evaluateDirectly(view, "velmoraReceive({revision: 9}); 1");
    EXPECT_EQ(evaluateDirectly(view, "document.title"), "fixture");
    EXPECT_EQ(page.received, received);
}

TEST_F(WebKitPageHostTest, TheFirstClickIntoAnInactiveWindowReachesThePage)
{
    HostedPage page(fixture());
    page.waitFor("ready");
    gtk_window_move(GTK_WINDOW(page.window), 0, 0);
    // Another window takes the focus.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 200);
    gtk_window_move(GTK_WINDOW(other), 700, 500);
    gtk_widget_show_all(other);
    gtk_window_present(GTK_WINDOW(other));
    EXPECT_TRUE(pumpUntil(
        [&] { return gtk_window_is_active(GTK_WINDOW(other)) && !gtk_window_is_active(GTK_WINDOW(page.window)); }));

    GdkWindow* target = gtk_widget_get_window(page.host->widget());
    int x = 0;
    int y = 0;
    gdk_window_get_origin(target, &x, &y);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeMotionEvent(display, -1, x + 100, y + 100, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(page.waitFor("click").is_object());
    gtk_widget_destroy(other);
}

TEST_F(WebKitPageHostTest, TheInstalledPageLoadsUnderItsPolicyAndAnnouncesItself)
{
    const char* folder = std::getenv("VELMORA_PAGE_INSTALLED");
    ASSERT_NE(folder, nullptr);
    for (const bool panel : {false, true}) {
        HostedPage page({folder, panel, true});
        page.waitFor("ready");
        EXPECT_EQ(page.host->uri(), pageEntryUri(panel));
        // Its modules, styles and images all came from the folder: nothing was refused.
        EXPECT_FALSE(page.find("violation"));
        // A style sheet whose type does not reach the engine is refused (nosniff) silently:
        // it is still listed, but empty. Applied, it takes the body's default margin away.
        EXPECT_EQ(evaluateDirectly(WEBKIT_WEB_VIEW(page.host->widget()), "String(document.styleSheets.length)"), "1");
        EXPECT_EQ(
            evaluateDirectly(WEBKIT_WEB_VIEW(page.host->widget()), "getComputedStyle(document.body).marginTop"), "0px");
    }
}

// The lookup panel makes its page (a web process) when it is first placed, not when it is
// built: most sessions never look a word up. The page then loads and speaks as any other.
TEST_F(WebKitPageHostTest, ThePanelMakesItsPageWhenFirstPlaced)
{
    const char* folder = std::getenv("VELMORA_PAGE_INSTALLED");
    ASSERT_NE(folder, nullptr);
    const auto panel = GtkLookupOverlay::withPage(folder, nullptr, [] {});
    int made = 0;
    std::vector<json> messages;
    panel->onPageMade([&](PageHost& page) {
        ++made;
        page.setMessageHandler([&messages, &page](std::string text) {
            if (auto body = acceptPageMessage(page.uri(), text))
                messages.push_back(std::move(*body));
        });
    });
    EXPECT_EQ(panel->page(), nullptr);

    panel->setFrame(Rect{100, 100, 360, 483}, false);
    ASSERT_NE(panel->page(), nullptr);
    panel->showWithoutActivating();
    panel->setFrame(Rect{120, 100, 360, 483}, true);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(panel->page()->uri(), pageEntryUri(true));
    // Shown as far as the lookup knows, but not in place before its page can draw: the page
    // loads in the window staged off every monitor.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->stagedForTesting());
    EXPECT_TRUE(pumpUntil([&] {
        return std::any_of(messages.begin(), messages.end(), [](const json& m) { return m["action"] == "ready"; });
    })) << "the panel's page never announced itself";
    EXPECT_TRUE(panel->stagedForTesting());
    panel->pageReady();
    panel->pagePainted();
    EXPECT_FALSE(panel->stagedForTesting());
    EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(panel->window()); }));

    // Hidden and shown again: at once, the page is there.
    panel->hide();
    EXPECT_FALSE(panel->isVisible());
    panel->showWithoutActivating();
    EXPECT_TRUE(gtk_widget_get_mapped(panel->window()));
    panel->hide();
}

TEST_F(WebKitPageHostTest, APanelDismissedBeforeItsPageIsReadyNeverShows)
{
    const char* folder = std::getenv("VELMORA_PAGE_INSTALLED");
    ASSERT_NE(folder, nullptr);
    const auto panel = GtkLookupOverlay::withPage(folder, nullptr, [] {});
    panel->setFrame(Rect{100, 100, 360, 483}, false);
    panel->showWithoutActivating();
    panel->hide();
    EXPECT_FALSE(panel->isVisible());
    panel->pageReady();
    panel->pagePainted();
    EXPECT_FALSE(gtk_widget_get_visible(panel->window()));
}

TEST_F(WebKitPageHostTest, AMissingFolderLoadsNothing)
{
    HostedPage page({"/nonexistent/Interface", false, true});
    page.host->loadForTesting(pageEntryUri(false));
    EXPECT_TRUE(pumpUntil([&] { return page.host->stoppedForTesting() > 0; }));
    EXPECT_TRUE(page.messages.empty());
}

// Every web process a page starts paints on the processor, so the frames the tests here
// look at are painted as the user's are; a new one too, once others run.
TEST_F(WebKitPageHostTest, EveryWebProcessPaintsOnTheProcessor)
{
    HostedPage main(fixture());
    main.waitFor("ready");
    HostedPage panel(fixture(true, true));
    panel.waitFor("ready");
    const auto processes = descendantsNamed(static_cast<int>(getpid()), "WebKitWebProcess");
    ASSERT_GE(processes.size(), 2u) << "each view has a web process of its own";
    for (const int pid : processes)
        EXPECT_EQ(environmentOf(pid, WebKitPageHost::kProcessorPaintingVariable), std::optional<std::string>{"1"})
            << "web process " << pid;
}

// The page draws what the user types without the window changing size: the web view is
// set up so that its frames reach the window as they are made.
TEST_F(WebKitPageHostTest, TypingShowsInTheWindowWithoutAResize)
{
    HostedPage page(fixture());
    page.waitFor("ready");
    EXPECT_TRUE(pumpUntil([&] { return shownPixel(page.window, 100, 100) == kWhite; }))
        << "the page's first frame never reached the window";
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(page.window), &width, &height);
    activate(page.window);

    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(page.host->widget()), &x, &y);
    testing::Typist typist;
    XTestFakeMotionEvent(typist.display(), -1, x + 260, y + 160, CurrentTime);
    const auto clicks = page.messages.size();
    typist.click(1);
    page.waitFor("click", clicks);
    for (const auto* key : {"AE01", "AE03", "AE08", "AE10", "AE10", "AE01", "AE03", "AE08", "AE10", "AE10", "AE10"}) {
        typist.down(key);
        typist.up(key);
    }
    EXPECT_EQ(page.waitFor("typed")["value"], "13800138000");
    std::uint32_t shown = 0;
    EXPECT_TRUE(pumpUntil([&] { return (shown = shownPixel(page.window, 100, 100)) == kGreen; }))
        << "the page changed but the window still shows " << std::hex << shown;
    int widthAfter = 0;
    int heightAfter = 0;
    gtk_window_get_size(GTK_WINDOW(page.window), &widthAfter, &heightAfter);
    EXPECT_EQ(widthAfter, width);
    EXPECT_EQ(heightAfter, height);
}

// Where a lookup panel was shown over the page, the page is drawn again once it closes.
TEST_F(WebKitPageHostTest, APanelClosedOverThePageLeavesNoTrace)
{
    HostedPage page(fixture());
    page.waitFor("ready");
    EXPECT_TRUE(pumpUntil([&] { return shownPixel(page.window, 100, 100) == kWhite; }))
        << "the page's first frame never reached the window";

    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(page.window), &x, &y);
    GtkLookupOverlay panel{GtkLookupOverlay::Options{.dismiss = [] {}}};
    // The panel covers the page's (50, 50)–(250, 200).
    panel.setFrame(Rect{double(x + 50), double(y + 50), 200, 150}, false);
    panel.showWithoutActivating();
    EXPECT_TRUE(pumpUntil([&] { return shownPixel(page.window, 100, 100) != kWhite; }))
        << "the panel never showed over the page";

    panel.hide();
    std::uint32_t shown = 0;
    EXPECT_TRUE(pumpUntil([&] { return (shown = shownPixel(page.window, 100, 100)) == kWhite; }))
        << "the closed panel left " << std::hex << shown << " on the page";
}

// The lookup panel's frames reach its window as they are made, never waiting for a resize:
// after state pushes and clicks, once it is key, once it has been hidden and shown again.
// Its view was tried without hardware acceleration, to spare its web process the GL
// compositor at the first lookup: typing into it once key then left its window unchanged,
// as it did in the main window, under the X input method of this area's locale.
TEST_F(WebKitPageHostTest, ThePanelShowsEveryChangeWithoutAResize)
{
    const char* folder = std::getenv("VELMORA_PAGE_FIXTURE");
    ASSERT_NE(folder, nullptr);
    const auto panel = GtkLookupOverlay::withPage(folder, nullptr, [] {});
    std::vector<json> messages;
    const auto find = [&](const std::string& action, std::size_t from) {
        return std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(from), messages.end(),
            [&](const json& m) { return m["action"] == action; });
    };
    panel->onPageMade([&](PageHost& page) {
        page.setMessageHandler([&messages, &page](std::string text) {
            if (auto body = acceptPageMessage(page.uri(), text))
                messages.push_back(std::move(*body));
        });
    });
    const Rect frame{100, 100, 360, 483};
    panel->setFrame(frame, false);
    panel->showWithoutActivating();
    ASSERT_TRUE(pumpUntil([&] { return find("ready", 0); })) << "the panel's page never announced itself";
    panel->pageReady();
    panel->pagePainted();
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(panel->window()) && !panel->stagedForTesting(); }));

    // A point of the page away from its text and its field, in window coordinates.
    constexpr int kX = 60;
    constexpr int kY = 300;
    const auto shown = [&] { return shownPixel(panel->window(), kX, kY); };
    const auto push = [&](const char* shade) {
        const auto from = messages.size();
        panel->page()->evaluate(std::string("velmoraReceive({\"revision\":1,\"shade\":\"") + shade + "\"})");
        EXPECT_TRUE(pumpUntil([&] { return find("echo", from); })) << "the push never reached the page";
    };
    testing::Typist typist;
    const auto clickAt = [&](int atX, int atY) {
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(panel->window()), &x, &y);
        XTestFakeMotionEvent(typist.display(), -1, x + atX, y + atY, CurrentTime);
        const auto from = messages.size();
        typist.click(1);
        EXPECT_TRUE(pumpUntil([&] { return find("click", from); })) << "the click never reached the page";
    };
    const auto click = [&] { clickAt(kX, kY); };
    // Presented as the pointer entering it does: the panel takes the keyboard, and its view
    // the input method's context.
    const auto makeKey = [&] {
        activate(panel->window());
        click();
    };
    const auto type = [&] {
        clickAt(260, 160); // the field
        for (const auto* key :
            {"AE01", "AE03", "AE08", "AE10", "AE10", "AE01", "AE03", "AE08", "AE10", "AE10", "AE10"}) {
            typist.down(key);
            typist.up(key);
        }
        EXPECT_TRUE(pumpUntil([&] { return find("typed", 0); })) << "the number never reached the page";
    };
    const auto hideAndShow = [&] {
        panel->hide();
        EXPECT_TRUE(pumpUntil([&] { return !gtk_widget_get_mapped(panel->window()); }));
        panel->setFrame(frame, false);
        panel->showWithoutActivating();
        EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(panel->window()); }));
    };
    const struct {
        const char* what;
        std::function<void()> change;
        std::uint32_t expected;
    } steps[] = {
        {"its first frame", [] {}, kWhite},
        {"a state push", [&] { push("red"); }, 0x800000},
        {"a click that made it key", makeKey, 0x000080},
        {"a click while key", click, 0x800000},
        {"a state push while key", [&] { push("none"); }, kWhite},
        {"showing it again", hideAndShow, kWhite},
        {"a state push once shown again", [&] { push("red"); }, 0x800000},
        {"typing once shown again",
            [&] {
                activate(panel->window());
                type();
            },
            kGreen},
    };
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(panel->window()), &width, &height);
    for (const auto& step : steps) {
        step.change();
        std::uint32_t pixel = 0;
        EXPECT_TRUE(pumpUntil([&] { return (pixel = shown()) == step.expected; }))
            << "after " << step.what << " the panel still shows " << std::hex << pixel;
    }
    int widthAfter = 0;
    int heightAfter = 0;
    gtk_window_get_size(GTK_WINDOW(panel->window()), &widthAfter, &heightAfter);
    EXPECT_EQ(widthAfter, width);
    EXPECT_EQ(heightAfter, height);
    panel->hide();
}

TEST_F(WebKitPageHostTest, VisibilityFollowsTheWindow)
{
    HostedPage page(fixture());
    int changes = 0;
    page.host->setVisibilityHandler([&] { ++changes; });
    EXPECT_TRUE(pumpUntil([&] { return page.host->windowVisible(); }));
    gtk_window_iconify(GTK_WINDOW(page.window));
    EXPECT_TRUE(pumpUntil([&] { return !page.host->windowVisible(); }));
    gtk_window_deiconify(GTK_WINDOW(page.window));
    EXPECT_TRUE(pumpUntil([&] { return page.host->windowVisible(); }));
    EXPECT_GT(changes, 0);
}

} // namespace
} // namespace velmora
