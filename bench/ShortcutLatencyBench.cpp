// From a key press to the shortcut's action: XTest presses Super+Alt+D on the display and
// the voice shortcut's action runs on this thread's GLib main context, through the X
// server, the grab, the UI connection's GLib source, the hot-key dispatch and the
// shortcut's press rule. Reports the median and the 95th percentile in microseconds.
// The goal: a press acts within a frame (16 ms) at p95 on an idle desktop. Needs a display
// (`make bench` gives it one): scripts/with-desktop build/run/bin/bench_ShortcutLatencyBench
// "Shortcut pressed -> first audio" is this plus bench_MicrophoneStartBench's start to first
// chunk: the action starts the microphone at once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include "input/GlobalShortcut.h"
#include "support/MainLoop.h"
#include "system/X11HotKeys.h"
#include "system/X11Keyboard.h"

namespace velmora {
namespace {

using testing::pumpUntil;

// Guards a broken desktop only: a press that acts at all acts in milliseconds.
constexpr auto kNoAnswer = std::chrono::seconds{5};

void pressToAction(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under scripts/with-desktop");
        return;
    }
    X11Keyboard keyboard;
    X11HotKeys hotKeys{keyboard};
    GlobalShortcut voice{GlobalShortcut::Kind::voice, hotKeys};
    int actions = 0;
    voice.action = [&] { ++actions; };
    voice.registerCombo(ShortcutCombo{2, ShortcutCombo::control | ShortcutCombo::option});

    X11Keyboard typist; // a client of its own, as the user's keyboard is
    auto* display = typist.connection().display();
    const unsigned keys[] = {typist.keycode("LWIN"), typist.keycode("LALT"), typist.keycode("AC03")};
    const auto key = [&](unsigned keycode, bool press) { XTestFakeKeyEvent(display, keycode, press, CurrentTime); };

    std::vector<double> latencies;
    for (auto _ : state) {
        const int before = actions;
        key(keys[0], true);
        key(keys[1], true);
        const auto start = std::chrono::steady_clock::now();
        key(keys[2], true);
        XFlush(display);
        if (!pumpUntil([&] { return actions != before; }, kNoAnswer)) {
            state.SkipWithError("the shortcut never acted: another client may hold the key");
            break;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        latencies.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        state.PauseTiming();
        key(keys[2], false);
        key(keys[1], false);
        key(keys[0], false);
        XSync(display, False);
        // The release reaches the shortcut before the next press.
        const auto events = keyboard.keyEventsForTesting();
        if (!pumpUntil([&] { return keyboard.keyEventsForTesting() != events; }, kNoAnswer)) {
            state.SkipWithError("the release never reached the keyboard");
            break;
        }
        state.ResumeTiming();
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(share * (latencies.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p95_us"] = at(0.95);
}
BENCHMARK(pressToAction)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velmora
