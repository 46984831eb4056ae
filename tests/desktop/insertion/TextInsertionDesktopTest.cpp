// Text insertion and the edit watch against real applications on the test desktop:
// mousepad (read back through AT-SPI), xfce4-terminal and xterm (read back through a file
// their shell writes). Waits are on conditions with a deadline, never a fixed sleep.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include "insertion/TextInsertion.h"
#include "insertion/TextInsertionTarget.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/MainLoop.h"
#include "system/AtSpiFieldAccessibility.h"
#include "system/GlibExecutor.h"
#include "system/GtkSelectionClipboard.h"
#include "system/X11FrontWindow.h"
#include "system/XTestKeyInjector.h"

// Before Xlib, like every header above: its macros break GoogleTest's and GTK's.
#include "../shortcuts/DesktopInput.h"

// Last: Xlib defines None, Bool, True and False as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmora {
namespace {

using testing::ChildProcess;
using testing::pumpUntil;

using namespace std::chrono_literals;

// Key presses of a person at the keyboard, through XTest on a connection of the test's own.
class Typist {
public:
    Typist() : m_display(XOpenDisplay(nullptr)) { }
    ~Typist() { XCloseDisplay(m_display); }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    void press(KeySym key, bool shift = false)
    {
        const auto shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
        const auto code = XKeysymToKeycode(m_display, key);
        if (shift)
            XTestFakeKeyEvent(m_display, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(m_display, shiftCode, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

class TextInsertionDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        AtSpiThread::keepToolkitBridgeAway();
        gtk_init(nullptr, nullptr);
    }

    template <typename T> T await(Awaitable<T> work, std::chrono::seconds limit = 90s)
    {
        auto task = Task<T>::spawn(ui.executor(), std::move(work));
        EXPECT_TRUE(pumpUntil([&] { return task.isDone(); }, limit));
        return task.resultForTesting();
    }

    // Starts an application and waits until its window is in front.
    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& argv)
    {
        auto child = std::make_unique<ChildProcess>(argv);
        const auto pid = child->pid();
        EXPECT_TRUE(pumpUntil([&] {
            const auto now = front.front();
            return now && now->pid == pid;
        })) << argv.front()
            << " never came to the front";
        return child;
    }

    // Waits until the application's focused field reads as `text`.
    bool fieldShows(ProcessId pid, const std::string& text)
    {
        return pumpUntil([&] {
            const auto focused = await(accessibility.focus(pid), 5s);
            return focused && await(accessibility.value(focused->element), 5s) == text;
        });
    }

    // Takes the clipboard in another process with a plain and an HTML form.
    static std::unique_ptr<ChildProcess> ownClipboard(
        const std::string& plain = kUserPlain, const std::string& html = kUserHtml)
    {
        auto owner
            = std::make_unique<ChildProcess>(std::vector<std::string>{VELMORA_CLIPBOARD_OWNER, plain, html}, true);
        EXPECT_EQ(owner->readLine(), "ready");
        return owner;
    }

    ::testing::AssertionResult clipboardHolds(const std::string& plain, const std::string& html)
    {
        const auto saved = await(clipboard.save(Selection::clipboard));
        const auto has = [&](const char* target, const std::string& bytes) {
            return std::ranges::find(saved, ClipboardData{target, bytes}) != saved.end();
        };
        if (has("text/plain", plain) && has("text/html", html))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure()
            << "the clipboard holds (changes seen " << clipboard.changeCount(Selection::clipboard) << "):";
        for (const auto& form : saved)
            failure << " [" << form.target << ": " << form.bytes << "]";
        return failure;
    }
    ::testing::AssertionResult clipboardHoldsTheUsersCopy() { return clipboardHolds(kUserPlain, kUserHtml); }

    std::filesystem::path scratch(const std::string& name) const
    {
        return std::filesystem::path{g_get_home_dir()} / name;
    }

    static std::string fileText(const std::filesystem::path& path)
    {
        std::ifstream in{path};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static inline const std::string kUserPlain = "user's copy";
    static inline const std::string kUserHtml = "<b>user's copy</b>";

    GlibExecutorContext ui;
    BackgroundExecutor background{1};
    BootClock clock{background.executor()};
    AtSpiFieldAccessibility accessibility;
    X11FrontWindow front;
    XTestKeyInjector keys;
    GtkSelectionClipboard clipboard;
    TextInsertion insertion{InsertionDesktop{accessibility, front, keys, clipboard, clock}};
    ScopedLogCapture log;
};

TEST_F(TextInsertionDesktopTest, PastesIntoMousepadConfirmsAndGivesTheClipboardBack)
{
    ASSERT_TRUE(insertion.permitted());
    const auto owner = ownClipboard();
    const auto editor = launch({"mousepad", scratch("note.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));

    const auto target = await(insertion.capture());
    ASSERT_TRUE(target && target->canVerify());
    EXPECT_EQ(await(target->insert("dictated 你好")), InsertionOutcome::verified);
    EXPECT_EQ(await(accessibility.value(*target->element)), "dictated 你好");
    EXPECT_TRUE(clipboardHoldsTheUsersCopy());
    EXPECT_TRUE(log.sink().contains("Inserted and confirmed [Mousepad, readable true]"));
}

TEST_F(TextInsertionDesktopTest, AKeyTypedAfterTheCaptureStopsThePasteAndLeavesTheClipboard)
{
    const auto owner = ownClipboard();
    const auto editor = launch({"mousepad", scratch("typed.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));
    const auto target = await(insertion.capture());
    ASSERT_TRUE(target && target->canVerify());
    const auto countBefore = clipboard.changeCount(Selection::clipboard);

    Typist{}.press(XK_x);
    ASSERT_TRUE(fieldShows(editor->pid(), "x"));
    EXPECT_EQ(await(target->insert("dictated")), InsertionOutcome::changed);
    EXPECT_TRUE(log.sink().contains("Insert skipped: field content or cursor changed"));
    EXPECT_EQ(clipboard.changeCount(Selection::clipboard), countBefore);
    EXPECT_TRUE(clipboardHoldsTheUsersCopy());
}

// The shell in the terminal reads one line and writes it to a file. The paste carries no
// line break (a terminal asks before pasting one); Return is the user's.
TEST_F(TextInsertionDesktopTest, XfceTerminalGetsTheTextByCtrlShiftV)
{
    const auto written = scratch("line.txt");
    const auto terminal = launch({"xfce4-terminal", "--disable-server", "-x", "sh", "-c",
        "read line; printf %s \"$line\" > " + written.string()});

    const auto target = await(insertion.capture());
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->canVerify());
    EXPECT_EQ(await(target->insert("echo 你好")), InsertionOutcome::attempted);
    Typist{}.press(XK_Return);
    EXPECT_TRUE(pumpUntil([&] { return fileText(written) == "echo 你好"; }));
}

// xterm tells the accessibility service nothing: a target of its process alone, pasted by
// Shift+Insert from the primary selection.
TEST_F(TextInsertionDesktopTest, XtermGetsTheTextByShiftInsert)
{
    const auto written = scratch("xterm-line.txt");
    const auto terminal = launch({"xterm", "-e", "sh", "-c", "read line; printf %s \"$line\" > " + written.string()});

    const auto target = await(insertion.capture());
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->canVerify());
    EXPECT_EQ(await(target->insert("echo 你好")), InsertionOutcome::attempted);
    Typist{}.press(XK_Return);
    EXPECT_TRUE(pumpUntil([&] { return fileText(written) == "echo 你好"; }));
}

// A terminal whose window class no list names (here xterm under a class of its own) is
// told by its process, which runs the shell on a pseudo-terminal: Ctrl+V would reach the
// shell, Shift+Insert pastes.
TEST_F(TextInsertionDesktopTest, AnUnlistedTerminalGetsTheText)
{
    const auto written = scratch("unlisted-line.txt");
    const auto terminal = launch(
        {"xterm", "-class", "Unlisted", "-e", "sh", "-c", "read line; printf %s \"$line\" > " + written.string()});
    ASSERT_EQ(front.front()->windowClass, "Unlisted");

    const auto target = await(insertion.capture());
    ASSERT_TRUE(target);
    EXPECT_EQ(await(target->insert("echo 未列出")), InsertionOutcome::attempted);
    Typist{}.press(XK_Return);
    EXPECT_TRUE(pumpUntil([&] { return fileText(written) == "echo 未列出"; }));
}

// _NET_ACTIVE_WINDOW can still name a window that has gone while the X server has already
// given its number to a window of the next client (a terminal started after another was
// closed): such a window is not in front, or the wrong paste keys would go to the new one.
TEST_F(TextInsertionDesktopTest, AnActiveWindowTheManagerDoesNotListIsNotInFront)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Window unmanaged = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    const long value = static_cast<long>(unmanaged);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display, False);
    EXPECT_EQ(front.front(), std::nullopt);
    XDestroyWindow(display, unmanaged);
    XCloseDisplay(display);
}

TEST_F(TextInsertionDesktopTest, TheWatchLearnsAWordCorrectedByHand)
{
    const auto editor = launch({"mousepad", scratch("watch.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));
    const auto target = await(insertion.capture());
    ASSERT_TRUE(target && target->canVerify());
    const std::string dictated = "I moved to london last year";
    ASSERT_EQ(await(target->insert(dictated)), InsertionOutcome::verified);

    auto watch
        = Task<std::optional<EditLearning::Learned>>::spawn(ui.executor(), target->watchCorrection(dictated, {}));
    ASSERT_TRUE(pumpUntil([&] { return log.sink().contains("Watch started"); }));
    Typist typist;
    for (int i = 0; i < 16; ++i) // back over "london last year"
        typist.press(XK_Left);
    typist.press(XK_Delete);
    typist.press(XK_l, true);
    ASSERT_TRUE(pumpUntil([&] { return watch.isDone(); }, 30s));
    EXPECT_EQ(watch.resultForTesting(), (EditLearning::Learned{"London", "london"}));
    EXPECT_TRUE(log.sink().contains("Watch ended (paused): a corrected word was found"));
}

// The user's hand on the voice shortcut: Super+Alt+Space grabbed by a client of its own,
// as the application's hot keys do, and typed with XTest. While Space is down the grab holds
// the keyboard, and GTK takes the focus from the field until it ends.
class HeldShortcut {
public:
    HeldShortcut() : m_grabber(XOpenDisplay(nullptr))
    {
        XGrabKey(m_grabber, static_cast<int>(m_typist.keycode("SPCE")), Mod4Mask | Mod1Mask,
            DefaultRootWindow(m_grabber), False, GrabModeAsync, GrabModeAsync);
        XSync(m_grabber, False);
    }
    ~HeldShortcut()
    {
        release();
        XCloseDisplay(m_grabber);
    }
    HeldShortcut(const HeldShortcut&) = delete;
    HeldShortcut& operator=(const HeldShortcut&) = delete;

    void press()
    {
        m_typist.down("LWIN");
        m_typist.down("LALT");
        m_typist.down("SPCE");
        m_held = true;
    }
    void release()
    {
        if (!std::exchange(m_held, false))
            return;
        m_typist.up("SPCE");
        m_typist.up("LALT");
        m_typist.up("LWIN");
    }

private:
    testing::Typist m_typist;
    Display* m_grabber;
    bool m_held = false;
};

// The real keys, with a user who lets go of the shortcut once the insertion has seen it held.
class LettingGo final : public KeyInjector {
public:
    LettingGo(KeyInjector& inner, HeldShortcut& hand) : m_inner(inner), m_hand(hand) { }
    bool available() override { return m_inner.available(); }
    std::optional<std::uint32_t> keycode(PasteKey key) override { return m_inner.keycode(key); }
    bool keysHeld() override
    {
        const bool held = m_inner.keysHeld();
        if (held)
            m_hand.release();
        return held;
    }
    void post(std::span<const KeyEvent> events) override { m_inner.post(events); }

private:
    KeyInjector& m_inner;
    HeldShortcut& m_hand;
};

// As on a desktop with a panel, a window brought to the front by the window manager's
// activation (a taskbar click, Alt+Tab), no click in the text: the field is captured while
// the start's keys are still down, and the text comes back while the stop's keys are. Both
// must wait for the grab to end instead of finding no field.
TEST_F(TextInsertionDesktopTest, MousepadActivatedByTheWindowManagerGetsTheTextWhileTheShortcutIsHeld)
{
    ChildProcess panel{{"xfce4-panel"}};
    const auto editor = launch({"mousepad", scratch("activated.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));
    const auto other = launch({"xterm"});
    const auto activate = "xdotool search --onlyvisible --pid " + std::to_string(editor->pid())
        + " | head -n 1 | xargs xdotool windowactivate";
    ASSERT_EQ(std::system(activate.c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] {
        const auto now = front.front();
        return now && now->pid == editor->pid();
    }));

    HeldShortcut hand;
    LettingGo letting{keys, hand};
    TextInsertion held{InsertionDesktop{accessibility, front, letting, clipboard, clock}};
    hand.press();
    const auto target = await(held.capture());
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->canVerify());

    hand.press();
    EXPECT_EQ(await(target->insert("按住快捷键 dictated")), InsertionOutcome::verified);
    EXPECT_TRUE(fieldShows(editor->pid(), "按住快捷键 dictated"));
}

// A modifier still held when the paste is sent would make Ctrl+V another chord.
TEST_F(TextInsertionDesktopTest, AHeldModifierDoesNotSpoilThePasteAndIsHeldAgainAfter)
{
    const auto editor = launch({"mousepad", scratch("modifier.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));
    const auto target = await(insertion.capture());
    ASSERT_TRUE(target && target->canVerify());

    testing::Typist typist;
    typist.down("LALT");
    EXPECT_EQ(await(target->insert("with Alt held")), InsertionOutcome::verified);
    EXPECT_TRUE(fieldShows(editor->pid(), "with Alt held"));
    char down[32] = {};
    XQueryKeymap(typist.display(), down);
    const auto alt = typist.keycode("LALT");
    EXPECT_NE(down[alt / 8] & (1 << (alt % 8)), 0) << "the user's Alt is down again";
    typist.up("LALT");
}

// The real reads, with a hook run when the n-th of them starts: the next dictation's start
// arriving while the watch waits on another application.
class InterruptedReads final : public FieldAccessibility {
public:
    explicit InterruptedReads(FieldAccessibility& inner) : m_inner(inner) { }
    void at(int read, std::function<void()> hook)
    {
        m_reads = 0;
        m_at = read;
        m_hook = std::move(hook);
    }

    bool trusted() const override { return m_inner.trusted(); }
    void recheckTrust() override { m_inner.recheckTrust(); }
    Awaitable<std::optional<FocusedField>> focus(ProcessId pid) override
    {
        counted();
        return m_inner.focus(pid);
    }
    Awaitable<std::optional<AccessibleElement>> focusedWindow(ProcessId pid) override
    {
        counted();
        return m_inner.focusedWindow(pid);
    }
    Awaitable<ElementShape> shape(const AccessibleElement& element) override
    {
        counted();
        return m_inner.shape(element);
    }
    Awaitable<std::optional<std::string>> value(const AccessibleElement& element) override
    {
        counted();
        return m_inner.value(element);
    }
    Awaitable<std::optional<TextSelection>> selection(const AccessibleElement& element) override
    {
        counted();
        return m_inner.selection(element);
    }

private:
    void counted()
    {
        if (++m_reads == m_at && m_hook)
            std::exchange(m_hook, nullptr)();
    }

    FieldAccessibility& m_inner;
    int m_reads = 0;
    int m_at = 0;
    std::function<void()> m_hook;
};

// A dictation started while the last paste's watch runs cancels the watch wherever it is,
// a read under way included, and captures the field again at once.
TEST_F(TextInsertionDesktopTest, ANewCaptureWhileTheWatchIsCancelledMidReadIsSound)
{
    InterruptedReads reads{accessibility};
    TextInsertion watched{InsertionDesktop{reads, front, keys, clipboard, clock}};
    const auto editor = launch({"mousepad", scratch("watched.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));
    // The watch reads the focus and the value at its start and at each poll after it.
    for (const int read : {1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(read);
        const auto target = await(watched.capture());
        ASSERT_TRUE(target && target->canVerify());
        const std::string text = "read " + std::to_string(read) + " ";
        ASSERT_EQ(await(target->insert(text)), InsertionOutcome::verified);
        Task<std::optional<EditLearning::Learned>> watch;
        Task<std::shared_ptr<const TextInsertionTarget>> next;
        // Posted: it runs once the read has gone to the AT-SPI thread and the watch waits on it.
        reads.at(read, [&] {
            asio::post(ui.executor(), [&] {
                watch.cancel();
                next = Task<std::shared_ptr<const TextInsertionTarget>>::spawn(ui.executor(), watched.capture());
            });
        });
        watch = Task<std::optional<EditLearning::Learned>>::spawn(ui.executor(), target->watchCorrection(text, {}));
        ASSERT_TRUE(pumpUntil([&] { return watch.isDone() && next.isValid() && next.isDone(); }));
        EXPECT_EQ(watch.resultForTesting(), std::nullopt);
        const auto again = next.resultForTesting();
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->canVerify());
    }
}

// Another application copies after the paste has landed and before the clipboard is given
// back: its copy is the user's newest and stays; the older one is not put back over it.
// The copy is made when the paste asks whether the clipboard has moved on.
class CopyBeforeTheRestore final : public Clipboard {
public:
    CopyBeforeTheRestore(Clipboard& inner, std::function<void()> copy) : m_inner(inner), m_copy(std::move(copy)) { }

    Awaitable<SavedClipboard> save(Selection selection) override { return m_inner.save(selection); }
    Awaitable<std::uint64_t> setText(Selection selection, std::string text) override
    {
        return m_inner.setText(selection, std::move(text));
    }
    std::uint64_t changeCount(Selection selection) override
    {
        if (const auto copy = std::exchange(m_copy, nullptr)) {
            const auto before = m_inner.changeCount(selection);
            copy();
            // Until this process has seen the other owner take the selection.
            (void)pumpUntil([&] { return m_inner.changeCount(selection) != before; }, 20s);
        }
        return m_inner.changeCount(selection);
    }
    void restore(Selection selection, const SavedClipboard& saved) override { m_inner.restore(selection, saved); }

private:
    Clipboard& m_inner;
    std::function<void()> m_copy;
};

TEST_F(TextInsertionDesktopTest, ACopyMadeWhileThePasteIsConfirmedIsKept)
{
    const auto owner = ownClipboard();
    std::unique_ptr<ChildProcess> laterOwner;
    CopyBeforeTheRestore copying{clipboard, [&] { laterOwner = ownClipboard("later copy", "<i>later copy</i>"); }};
    TextInsertion copyingInsertion{InsertionDesktop{accessibility, front, keys, copying, clock}};
    const auto editor = launch({"mousepad", scratch("copied.txt").string()});
    ASSERT_TRUE(fieldShows(editor->pid(), ""));

    const auto target = await(copyingInsertion.capture());
    ASSERT_TRUE(target && target->canVerify());
    EXPECT_EQ(await(target->insert("dictated")), InsertionOutcome::verified);
    ASSERT_TRUE(laterOwner);
    EXPECT_TRUE(clipboardHolds("later copy", "<i>later copy</i>"));
}

// On X11 a selection's content lives in its owner: what the paste gave back would go with
// the application, so at quit it is handed to the desktop's clipboard manager.
TEST_F(TextInsertionDesktopTest, TheClipboardGivenBackOutlivesTheApplicationWithAClipboardManager)
{
    ChildProcess manager{{VELMORA_CLIPBOARD_MANAGER}, true};
    ASSERT_EQ(manager.readLine(), "ready");
    ChildProcess quitter{{VELMORA_CLIPBOARD_QUITTER, kUserPlain, kUserHtml}};
    std::optional<int> status;
    ASSERT_TRUE(pumpUntil([&] { return (status = quitter.exited()).has_value(); }));
    EXPECT_EQ(status, 0);
    // The manager takes the clipboard once it sees the program's window go.
    EXPECT_TRUE(pumpUntil([&] { return clipboardHoldsTheUsersCopy(); }));
}

} // namespace
} // namespace velmora
