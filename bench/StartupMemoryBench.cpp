// The application's start and its memory at rest, on the test desktop (make bench runs it
// under scripts/with-desktop), with the test tray host playing the desktop's tray.
//
// - StartToTrayItem: from starting the program to its tray item registering (goal:
//   median at most 400 ms).
// - IdleMemory: the proportional set size of the application and every process below it
//   (WebKit's web and network processes), 10 s after its main window is up, against a bare
//   GtkWindow with one WebKitWebView with the application's own web settings (cache model,
//   default acceleration, ephemeral) showing the same page (goal: ratio at most 1.1).
//
// VELMORA_BENCH_APP names another build's executable to start instead (a before-and-after
// comparison on the same desktop).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <sys/wait.h>

#include "support/MainLoop.h"
#include "support/ProcessFamily.h"
#include "support/StatusNotifierWatcher.h"

namespace {

using namespace std::chrono_literals;
using velmora::testing::pumpUntil;
using velmora::testing::StatusNotifierWatcher;

void pumpFor(std::chrono::milliseconds span)
{
    pumpUntil([] { return false; }, span);
}

struct Child {
    GPid pid = 0;
    std::optional<int> status;
};

void ended(GPid pid, gint status, gpointer data)
{
    g_spawn_close_pid(pid);
    static_cast<Child*>(data)->status = status;
}

bool start(Child& child, std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child.pid, nullptr))
        return false;
    g_child_watch_add(child.pid, &ended, &child);
    return true;
}

void stop(Child& child)
{
    if (!child.status) {
        kill(child.pid, SIGTERM);
        if (!pumpUntil([&] { return child.status.has_value(); }, 10s))
            kill(child.pid, SIGKILL);
        pumpUntil([&] { return child.status.has_value(); }, 10s);
    }
}

long pssKiB(int pid)
{
    std::ifstream rollup{"/proc/" + std::to_string(pid) + "/smaps_rollup"};
    std::string key;
    long value = 0;
    std::string unit;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value >> unit;
            return value;
        }
        std::getline(rollup, unit);
    }
    return 0;
}

long familyPssKiB(int root)
{
    long total = 0;
    for (int pid : velmora::testing::processFamily(root))
        total += pssKiB(pid);
    return total;
}

int menuRow(const StatusNotifierWatcher& watcher, const StatusNotifierWatcher::Item& item, const std::string& prefix)
{
    for (const auto& row : watcher.menu(item))
        if (row.label.rfind(prefix, 0) == 0)
            return row.id;
    return -1;
}

void quitFromTray(StatusNotifierWatcher& watcher, const StatusNotifierWatcher::Item& item, Child& app)
{
    const int row = menuRow(watcher, item, "退出");
    if (row >= 0)
        watcher.click(item, row);
    if (!pumpUntil([&] { return app.status.has_value(); }, 10s))
        stop(app);
}

std::string appPath()
{
    const char* other = std::getenv("VELMORA_BENCH_APP");
    return other && *other ? other : VELMORA_APP_PATH;
}

StatusNotifierWatcher& watcher()
{
    static StatusNotifierWatcher instance;
    pumpUntil([] { return instance.owned(); }, 10s);
    return instance;
}

void StartToTrayItem(benchmark::State& state)
{
    auto& tray = watcher();
    for (auto _ : state) {
        const auto before = tray.items().size();
        Child app;
        const auto started = std::chrono::steady_clock::now();
        if (!start(app, {appPath(), "--autostart"})) {
            state.SkipWithError("cannot start the application");
            return;
        }
        if (!pumpUntil([&] { return tray.items().size() > before; }, 30s)) {
            stop(app);
            state.SkipWithError("the tray item never registered");
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(elapsed.count());
        quitFromTray(tray, tray.items().back(), app);
    }
}
BENCHMARK(StartToTrayItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void IdleMemory(benchmark::State& state)
{
    auto& tray = watcher();
    for (auto _ : state) {
        const auto before = tray.items().size();
        Child app;
        if (!start(app, {appPath()})) {
            state.SkipWithError("cannot start the application");
            return;
        }
        if (!pumpUntil([&] { return tray.items().size() > before; }, 30s)) {
            stop(app);
            state.SkipWithError("the tray item never registered");
            return;
        }
        pumpFor(10s);
        const long appPss = familyPssKiB(app.pid);
        quitFromTray(tray, tray.items().back(), app);

        Child plain;
        if (!start(plain, {VELMORA_PLAIN_WINDOW_PATH, VELMORA_INTERFACE_DIR})) {
            state.SkipWithError("cannot start the plain window");
            return;
        }
        pumpFor(10s);
        const long plainPss = familyPssKiB(plain.pid);
        stop(plain);

        state.counters["app_pss_KiB"] = static_cast<double>(appPss);
        state.counters["plain_pss_KiB"] = static_cast<double>(plainPss);
        state.counters["ratio"] = plainPss > 0 ? static_cast<double>(appPss) / static_cast<double>(plainPss) : 0.0;
    }
}
BENCHMARK(IdleMemory)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);

} // namespace
