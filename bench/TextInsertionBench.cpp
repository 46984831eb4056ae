// From stop to a confirmed paste, on the test desktop (make bench runs it under
// scripts/with-desktop): the dictation's finish at the stand-in until its result and
// receipt, then the paste of the result into mousepad until it reads back. Each
// repetition is one dictation; besides the whole time it reports where the time went:
//   standin_ms    finish → receipt over loopback (the service's side, stand-in)
//   checks_ms     the confirmation's 0.1 s pauses
//   editor_ms     reads of mousepad through the accessibility service
//   clipboard_ms  the clipboard's owner answering and the server reporting our write
//   client_ms     the rest: the client's own steps
//   clientShare   client_ms / the whole (goal: ≤ 0.2 at the 95th percentile)
// The field is captured before each stop, as a dictation's start does.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtk/gtk.h>

#include "client/BeastHttpTransport.h"
#include "client/ConsumerServiceClient.h"
#include "client/ConsumerVoiceConnection.h"
#include "insertion/TextInsertion.h"
#include "insertion/TextInsertionTarget.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/Digest.h"
#include "support/StandinProcess.h"
#include "system/AtSpiFieldAccessibility.h"
#include "system/AtSpiThread.h"
#include "system/GlibExecutor.h"
#include "system/GtkSelectionClipboard.h"
#include "system/X11FrontWindow.h"
#include "system/XTestKeyInjector.h"

// Last: Xlib defines None, Bool, True and False as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// A dictation is played against a local service and its text pasted into a real editor, while thin
// wrappers around the clock, the accessibility service and the clipboard add up how long each kept
// the insertion waiting. The wrappers share one Waits record, which is cleared after the field has
// been captured, so only the waits after that count. Coroutines run on the GLib main loop, which
// the benchmark function turns by hand until each has ended. Whatever part of the total no wrapper
// and no service span accounts for is charged to the client.
extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Nearest-rank percentile, so the answer is a measured value and not an interpolation. For 30
// values, 0.95 × 30 = 28.5 rounds up to rank 29, which is index 28: the second largest.
double p95(const std::vector<double>& values)
{
    if (values.empty())
        return 0;
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
    // The rank counts from 1, and the clamp keeps it within 1 and the size before it becomes an
    // index.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Time spent awaiting an operation, added to `total`.
template <typename T> Awaitable<T> timed(Awaitable<T> operation, SteadyClock::duration& total)
{
    // The span ends when this coroutine is resumed, so it includes any delay in getting back onto
    // the executor. An operation that throws adds nothing. `total` is held by reference across the
    // suspension and must outlive the operation.
    const auto start = SteadyClock::now();
    // A void operation has no value to keep, so it needs a branch of its own; in the other one the
    // value is held until the time has been added.
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
        total += SteadyClock::now() - start;
    } else {
        auto value = co_await std::move(operation);
        total += SteadyClock::now() - start;
        co_return value;
    }
}

// Plain sums: two timed operations that overlapped would both be counted in full. The wrappers
// keep references to this one record, so it is reset by assignment and has to outlive them.
struct Waits {
    SteadyClock::duration checks{};
    SteadyClock::duration editor{};
    SteadyClock::duration clipboard{};
};

// Only sleeping is timed. Reading the time passes straight through and its cost stays in the
// client's share.
class TimedClock final : public MonotonicClock {
public:
    TimedClock(MonotonicClock& inner, Waits& waits) : m_inner(inner), m_waits(waits) { }
    [[nodiscard]] Duration now() const override { return m_inner.now(); }
    [[nodiscard]] Awaitable<void> sleep(Duration delay) override { return timed(m_inner.sleep(delay), m_waits.checks); }

private:
    MonotonicClock& m_inner;
    Waits& m_waits;
};

// Every awaited call to the accessibility service goes to `editor`. The two trust calls return
// directly, so they are not timed and fall to the client's share.
class TimedAccessibility final : public FieldAccessibility {
public:
    TimedAccessibility(FieldAccessibility& inner, Waits& waits) : m_inner(inner), m_waits(waits) { }
    [[nodiscard]] bool trusted() const override { return m_inner.trusted(); }
    void recheckTrust() override { m_inner.recheckTrust(); }
    // This and the overrides below are not coroutines themselves: the inner call is made at once
    // with the caller's own arguments, and only its awaitable is handed to `timed`.
    [[nodiscard]] Awaitable<std::optional<FocusedField>> focus(ProcessId pid) override
    {
        return timed(m_inner.focus(pid), m_waits.editor);
    }
    [[nodiscard]] Awaitable<std::optional<AccessibleElement>> focusedWindow(ProcessId pid) override
    {
        return timed(m_inner.focusedWindow(pid), m_waits.editor);
    }
    [[nodiscard]] Awaitable<ElementShape> shape(const AccessibleElement& element) override
    {
        return timed(m_inner.shape(element), m_waits.editor);
    }
    [[nodiscard]] Awaitable<std::optional<std::string>> value(const AccessibleElement& element) override
    {
        return timed(m_inner.value(element), m_waits.editor);
    }
    [[nodiscard]] Awaitable<std::optional<TextSelection>> selection(const AccessibleElement& element) override
    {
        return timed(m_inner.selection(element), m_waits.editor);
    }

private:
    FieldAccessibility& m_inner;
    Waits& m_waits;
};

// Saving and setting are awaited and timed; `changeCount` and `restore` are synchronous, so the
// time they take counts as the client's.
class TimedClipboard final : public Clipboard {
public:
    TimedClipboard(Clipboard& inner, Waits& waits) : m_inner(inner), m_waits(waits) { }
    [[nodiscard]] Awaitable<SavedClipboard> save(Selection selection) override
    {
        return timed(m_inner.save(selection), m_waits.clipboard);
    }
    [[nodiscard]] Awaitable<std::uint64_t> setText(Selection selection, std::string text) override
    {
        return timed(m_inner.setText(selection, std::move(text)), m_waits.clipboard);
    }
    [[nodiscard]] std::uint64_t changeCount(Selection selection) override { return m_inner.changeCount(selection); }
    void restore(Selection selection, const SavedClipboard& saved) override { m_inner.restore(selection, saved); }

private:
    Clipboard& m_inner;
    Waits& m_waits;
};

// Receives until an update of type T, acknowledging results; returns the last result's text.
Awaitable<std::string> receiveUntilReceipt(std::shared_ptr<ConsumerVoiceConnection> connection)
{
    // Stays empty if a receipt comes before any result; the caller has a fallback for that.
    std::string text;
    for (;;) {
        const auto update = co_await connection->receive();
        if (!update)
            continue;
        // A result does not end the loop: its delivery is confirmed first, and the receipt is then
        // awaited as a later update. Should several results arrive, each is confirmed and the last
        // text wins.
        if (const auto* result = std::get_if<VoiceUpdate::Result>(&update->value)) {
            text = result->text;
            const auto delivery = result->deliveryId;
            co_await connection->confirmDelivery(delivery);
        }
        if (std::holds_alternative<VoiceReceipt>(update->value))
            co_return text;
        if (std::holds_alternative<VoiceUpdate::Failure>(update->value))
            throw std::runtime_error{"the stand-in failed the dictation"};
    }
}

// Updates other than Ready are dropped here, and the wait has no limit of its own: the one that
// applies is the 120 s in `await`.
Awaitable<void> receiveUntilReady(std::shared_ptr<ConsumerVoiceConnection> connection)
{
    for (;;) {
        const auto update = co_await connection->receive();
        if (update && std::holds_alternative<VoiceUpdate::Ready>(update->value))
            co_return;
    }
}

// `standin` is the first part of `total`, both being measured from the same stop. The outcome
// starts as something other than `verified`, so only an insertion can make it count as confirmed.
struct Dictated {
    SteadyClock::duration total{};
    SteadyClock::duration standin{};
    InsertionOutcome outcome = InsertionOutcome::changed;
};

// One dictation: recorded, then timed from its stop to the confirmed paste.
Awaitable<Dictated> dictateAndPaste(ConsumerServiceClient client, std::shared_ptr<const TextInsertionTarget> target)
{
    // Everything up to the stop is preparation and is not timed: creating the voice session,
    // connecting, waiting for Ready and sending two chunks, 200 ms of audio. The client and the
    // target are taken by value, so the coroutine frame keeps its own hold on them while
    // suspended.
    const auto vocabulary = std::vector<std::string>{};
    const auto creation = co_await client.createVoice(VoiceMode::smart, randomUuid(), vocabulary, "zh");
    const auto connection = client.voiceConnection(creation);
    co_await connection->connect();
    co_await receiveUntilReady(connection);
    const auto chunk = AudioChunk(3'200, 0x10); // 100 ms of a quiet hum
    co_await connection->sendAudio(chunk);
    co_await connection->sendAudio(chunk);

    Dictated dictated;
    const auto stop = SteadyClock::now();
    co_await connection->finish();
    auto text = co_await receiveUntilReceipt(connection);
    dictated.standin = SteadyClock::now() - stop;
    // An empty text would leave nothing to paste and to read back, so a fixed one takes its place.
    if (text.empty())
        text = "dictated text";
    dictated.outcome = co_await target->insert(std::move(text));
    // Taken before the connection is closed, so that closing is not part of the measured time.
    dictated.total = SteadyClock::now() - stop;
    co_await connection->close();
    co_return dictated;
}

// mousepad on an empty file, for the whole run.
struct Mousepad {
    // If the spawn fails the constructor throws and the destructor does not run, so `kill` is
    // never called with -1, which would signal every process this user may signal.
    pid_t pid = -1;
    Mousepad()
    {
        const std::string file = std::string{std::getenv("HOME") ? std::getenv("HOME") : "/tmp"} + "/dictated.txt";
        // Opening for output truncates the file, so text left from an earlier run is gone before
        // the editor reads it.
        std::ofstream{file} << "";
        std::string program = "mousepad";
        std::vector<char*> argv{program.data(), const_cast<char*>(file.c_str()), nullptr};
        // `envp` only points into these strings, so they have to stay alive until the spawn call
        // has returned.
        const auto environment = AtSpiThread::environmentForChildren();
        std::vector<char*> envp;
        for (const auto& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error{"cannot start mousepad"};
    }
    ~Mousepad()
    {
        kill(pid, SIGTERM);
        // Reaps the editor after the signal, so no zombie is left behind.
        waitpid(pid, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    Mousepad(const Mousepad&) = delete;
    Mousepad& operator=(const Mousepad&) = delete;
};

// Turns GTK's main loop until `done` holds.
void turnUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    // The condition is tested before the deadline, so one that has just come true still succeeds
    // however late it is. The iteration does not block, so the deadline is checked even when no
    // event arrives.
    const auto deadline = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > deadline)
            throw std::runtime_error{"the desktop did not answer in time"};
        g_main_context_iteration(nullptr, FALSE);
    }
}

// Bridges plain code to a coroutine: the work runs on the UI executor while this thread turns the
// main loop that executor depends on. More than 120 s ends in an exception.
template <typename T> T await(GlibExecutorContext& ui, Awaitable<T> work)
{
    auto task = Task<T>::spawn(ui.executor(), std::move(work));
    turnUntil([&] { return task.isDone(); }, 120s);
    return task.resultForTesting();
}

// Empties mousepad's document the way a person would: select all, delete.
void emptyTheField(Display* display)
{
    const auto control = XKeysymToKeycode(display, XK_Control_L);
    const auto a = XKeysymToKeycode(display, XK_a);
    const auto del = XKeysymToKeycode(display, XK_Delete);
    // Control is released before Delete is pressed, or the editor would see Control+Delete. The
    // keys go to whichever window has the focus, so mousepad must already be in front. XSync waits
    // for the X server only, not for the editor to act on the keys.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, a, True, CurrentTime);
    XTestFakeKeyEvent(display, a, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XTestFakeKeyEvent(display, del, True, CurrentTime);
    XTestFakeKeyEvent(display, del, False, CurrentTime);
    XSync(display, False);
}

double milliseconds(SteadyClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void stopToVerified(benchmark::State& state)
{
    // The function runs once for each repetition; the static makes GTK's initialisation happen
    // only the first time.
    static const bool gtkReady = [] {
        AtSpiThread::keepToolkitBridgeAway();
        return gtk_init_check(nullptr, nullptr);
    }();
    if (!gtkReady) {
        state.SkipWithError("no display: run under scripts/with-desktop");
        return;
    }
    // The order of these locals matters: the wrappers refer to the real services and to `waits`,
    // and are destroyed before them because they are declared after them.
    GlibExecutorContext ui;
    BackgroundExecutor background{2};
    BootClock bootClock{background.executor()};
    AtSpiFieldAccessibility atSpi;
    X11FrontWindow front;
    XTestKeyInjector keys;
    GtkSelectionClipboard gtkClipboard;
    Waits waits;
    TimedClock clock{bootClock, waits};
    TimedAccessibility accessibility{atSpi, waits};
    TimedClipboard clipboard{gtkClipboard, waits};
    TextInsertion insertion{InsertionDesktop{accessibility, front, keys, clipboard, clock}};

    StandinProcess standin;
    const auto token = standin.signIn();
    const auto reply = standin.send("POST", "/_standin/quota", {}, R"({"voice": 1000000})");
    if (reply.status != 200)
        throw std::runtime_error{"the stand-in refused the quota: " + reply.body};
    const auto transport = std::make_shared<BeastHttpTransport>(background.executor());
    const ConsumerServiceClient client{ConsumerServiceClient::parseEndpoint(standin.endpoint()), token, transport};

    // Started on the first repetition that gets this far, so without a display no editor is
    // launched.
    static Mousepad editor; // one editor for every repetition
    turnUntil([&] {
        const auto now = front.front();
        return now && now->pid == editor.pid;
    });
    Display* display = XOpenDisplay(nullptr);

    for (auto _ : state) {
        state.PauseTiming();
        emptyTheField(display);
        std::shared_ptr<const TextInsertionTarget> target;
        // The deletion reaches the editor some time after the keys were sent, so the field is
        // captured anew until its original text reads as empty. The last capture is the target of
        // the paste.
        turnUntil([&] {
            target = await(ui, insertion.capture());
            return target && target->guardState && target->guardState->original().empty();
        });
        // Drops the waits that the captures above have added, which belong to no dictation.
        waits = Waits{};
        state.ResumeTiming();

        const auto dictated = await(ui, dictateAndPaste(client, target));
        // An unconfirmed paste stops the run, so it never enters the figures.
        if (dictated.outcome != InsertionOutcome::verified)
            throw std::runtime_error{"the paste was not confirmed"};
        const auto own = dictated.total - dictated.standin - waits.checks - waits.editor - waits.clipboard;
        // Manual time is given in seconds, and it is this value, not the loop's own timer, that is
        // reported as the iteration's time.
        state.SetIterationTime(std::chrono::duration<double>(dictated.total).count());
        state.counters["standin_ms"] = milliseconds(dictated.standin);
        state.counters["checks_ms"] = milliseconds(waits.checks);
        state.counters["editor_ms"] = milliseconds(waits.editor);
        state.counters["clipboard_ms"] = milliseconds(waits.clipboard);
        state.counters["client_ms"] = milliseconds(own);
        state.counters["clientShare"] = milliseconds(own) / milliseconds(dictated.total);
    }
    XCloseDisplay(display);
}
// One iteration per repetition makes each dictation a sample of its own; more would overwrite the
// counters. `p95` is applied to each counter separately across the 30 repetitions, so the p95 of
// `clientShare` is not the ratio of two other p95 values.
BENCHMARK(stopToVerified)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace velmora
