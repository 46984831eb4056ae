// The window search behind every check that the pointed window is still the one under the
// pointer, on the test desktop (make bench runs it under scripts/with-desktop): four
// xterms that openbox frames, stacked so that one point lies in all four and another in
// the bottom one only. Measures the windows at each point, the whole check as the reader
// makes it (windows at the point, monitors, the pointed window), and the full list.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reading/WindowList.h"
#include "support/ChildProcess.h"
#include "system/X11WindowList.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct StackedXterms {
    std::vector<std::unique_ptr<testing::ChildProcess>> xterms;
    PointF inAll; // inside all four
    PointF inOne; // inside the bottom one only

    StackedXterms()
    {
        X11WindowList windows;
        std::vector<RectF> bounds;
        for (int i = 0; i < 4; ++i) {
            const auto at = std::to_string(100 + 100 * i);
            xterms.push_back(std::make_unique<testing::ChildProcess>(std::vector<std::string>{
                "xterm", "-geometry", "80x24+" + at + "+" + at, "-e", "sh", "-c", "exec sleep 600"}));
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            bounds.clear();
            // Front-most first: the last one started is at the front.
            for (const auto& xterm : xterms) {
                for (const auto& window : windows.windows()) {
                    if (window.ownerPID == xterm->pid() && window.layer == 0 && window.bounds)
                        bounds.push_back(*window.bounds);
                }
            }
            if (bounds.size() == xterms.size())
                break;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error{"the xterms never showed"};
            std::this_thread::sleep_for(50ms);
        }
        RectF all = bounds.front();
        for (const auto& rect : bounds)
            all = all.intersection(rect).value_or(RectF{});
        if (all.width() < 2 || all.height() < 2)
            throw std::runtime_error{"the xterms do not overlap"};
        inAll = PointF{all.minX() + all.width() / 2, all.midY()};
        inOne = PointF{bounds.front().minX() + 10, bounds.front().minY() + 10};
        for (std::size_t i = 1; i < bounds.size(); ++i) {
            if (bounds[i].contains(inOne))
                throw std::runtime_error{"the bottom xterm is covered at its corner"};
        }
    }
};

StackedXterms& desktop()
{
    static StackedXterms xterms;
    return xterms;
}

PointF pointFor(const benchmark::State& state)
{
    return state.range(0) == 4 ? desktop().inAll : desktop().inOne;
}

void windowsAtPoint(benchmark::State& state)
{
    const auto point = pointFor(state);
    X11WindowList windows;
    std::size_t found = 0;
    for (auto _ : state)
        found = windows.windowsAt(point).size();
    state.counters["windows"] = static_cast<double>(found);
    if (found < static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("fewer windows at the point than stacked there");
}
BENCHMARK(windowsAtPoint)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// As MouseWordReader::windowStillPointed makes it, with the display check.
void pointedWindowCheck(benchmark::State& state)
{
    const auto point = pointFor(state);
    X11WindowList windows;
    std::optional<PointedWindow> pointed;
    for (auto _ : state) {
        WindowSearch search;
        search.windows = windows.windowsAt(point);
        search.pointer = point;
        search.dockPIDs = windows.dockPIDs();
        for (const auto& monitor : windows.monitors())
            search.displayFrames.push_back(monitor.frame);
        search.cursorLayer = windows.cursorLayer();
        pointed = findPointedWindow(search);
        benchmark::DoNotOptimize(windows.monitors());
    }
    if (!pointed)
        state.SkipWithError("no window found at the point");
}
BENCHMARK(pointedWindowCheck)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void allWindows(benchmark::State& state)
{
    desktop();
    X11WindowList windows;
    std::size_t found = 0;
    for (auto _ : state)
        found = windows.windows().size();
    state.counters["windows"] = static_cast<double>(found);
    if (found < 4)
        state.SkipWithError("fewer windows than the xterms");
}
BENCHMARK(allWindows)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velmora
