// Text insertion and the edit watch against real applications on the test desktop:
// mousepad (read back through AT-SPI), xfce4-terminal and xterm (read back through a file
// their shell writes). Waits are on conditions with a deadline, never a fixed sleep.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
