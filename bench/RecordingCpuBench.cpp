// What a recording costs the machine, against `parec` on the same input over the same
// seconds, side by side. Both read the sound server's default input (a pipe fed by this
// process with noise whose loudness rises and falls like speech) in its own format, float32
// at 48 kHz in two channels; `parec` asks for the same fragment as the application's
// capture (1,024 frames), so the baseline wakes for audio as often as the application
// must, and writes to /dev/null.
//
// - ApplicationRecordingAgainstParec/hidden and /shown: the application itself
//   (`velmora`, signed in at start by a session saved in the desktop's Secret Service, the
//   stand-in as its service) records after its tray's "开始说话" row was clicked: the
//   voice stream to the stand-in, the recording bar, the level and state pushes to the page.
//   Counted: the CPU of the application's process and every process below it (WebKit's
//   web and network processes) over the seconds `parec` runs. Goals: ratio at most 1.3
//   with the main window never shown (a login launch, --autostart), at most 2 with it shown.
// - RecordingPathAgainstParec: the recording path alone in this process (the real
//   PulseAudio capture, NativeMicrophone's encoding and level, the recording bar in its
//   window on the display, built as the application builds it, following a voice session
//   in its recording phase; no page). The voice service is a fake that never answers; the
//   chunks are taken off the stream on the UI executor as the voice connection would take
//   them. Counted: this process's CPU without the thread that plays the microphone.
//
// Counters: cpu_s, parec_cpu_s, ratio (and for the application, its UI process alone:
// ui_cpu_s). Needs a sound server, an X display and (for the application) a Secret Service:
// make bench runs it under scripts/with-pulseaudio, scripts/with-desktop and
// scripts/with-secret-service --on-test-desktop. VELMORA_RECORDING_SECONDS shortens the 60 s;
// VELMORA_BENCH_APP runs another build's `velmora` (its run tree's bin/velmora) instead.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/overlays/GtkRecordingBarPanel.h"
#include "app/overlays/RecordingBar.h"
#include "audio/NativeMicrophone.h"
#include "client/ConsumerSessionVault.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/BlockingExecutor.h"
#include "runtime/Clock.h"
#include "service/NetworkReachability.h"
#include "support/ChunkCollector.h"
#include "support/FakeVoiceAudioSource.h"
#include "support/FakeVoiceService.h"
#include "support/Files.h"
#include "support/JsonFields.h"
#include "support/MainLoop.h"
#include "support/ManualExecutor.h"
#include "support/ProcessFamily.h"
#include "support/StandinProcess.h"
#include "support/StatusNotifierWatcher.h"
#include "support/TempDirectory.h"
#include "system/GdkScreenLayout.h"
#include "system/GlibExecutor.h"
#include "system/LibsecretStore.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"
#include "system/UngatedMicrophonePermission.h"
#include "system/X11Connection.h"

extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Writes 10 ms of noise every 10 ms into the test server's pipe input, loud and quiet in
// turn about four times a second, as speech is.
class SpeechLikeFeeder {
public:
    SpeechLikeFeeder()
    {
        const char* fifo = std::getenv("VELMORA_TEST_PULSE_FIFO");
        if (!fifo || !*fifo)
            return;
        m_thread = std::thread([this, path = std::string{fifo}] {
            // Never blocking: a suspended source stops reading, and a full pipe would hold
            // this thread (and its join) for ever.
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (descriptor < 0)
                return;
            std::vector<float> block(480 * 2);
            std::minstd_rand random{7};
            std::uniform_real_distribution<float> noise{-1, 1};
            auto next = std::chrono::steady_clock::now();
            for (int blockIndex = 0; !m_stop; ++blockIndex) {
                const double envelope = 0.3 * std::pow(std::sin(blockIndex * 0.13), 2.0);
                for (auto& sample : block)
                    sample = static_cast<float>(envelope) * noise(random);
                if (::write(descriptor, block.data(), block.size() * sizeof(float)) < 0 && errno != EAGAIN)
                    break;
                timespec used{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
                m_cpuSeconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
            ::close(descriptor);
        });
    }
    ~SpeechLikeFeeder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    [[nodiscard]] bool feeding() const { return m_thread.joinable(); }
    // The CPU this thread has used: it plays the microphone, which is no part of the
    // application, and is taken off the application's figure.
    [[nodiscard]] double cpuSeconds() const { return m_cpuSeconds; }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<double> m_cpuSeconds = 0;
    std::thread m_thread;
};

double seconds(const timeval& value)
{
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The recording's span: 60 s unless VELMORA_RECORDING_SECONDS says otherwise.
std::chrono::seconds span()
{
    const char* limit = std::getenv("VELMORA_RECORDING_SECONDS");
    return std::chrono::seconds{limit ? std::max(1, std::atoi(limit)) : 60};
}

// Runs the default main context for `span` with no timer of its own: a polling wait
// would wake this process (the measured one, for the recording path) hundreds of times a
// second.
void runFor(std::chrono::milliseconds span)
{
    auto* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(span.count()),
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// `parec` on the default input in its own format, in fragments of the application's
// capture, written to /dev/null.
class Parec {
public:
    Parec()
    {
        const char* source = std::getenv("VELMORA_TEST_PULSE_SOURCE");
        const auto fragment = std::to_string(PulseAudioCapture::kFragmentFrames * 2 * sizeof(float));
        std::vector<std::string> argv{
            "parec", "--format=float32le", "--rate=48000", "--channels=2", "--latency=" + fragment};
        if (source && *source)
            argv.push_back(std::string{"--device="} + source);
        std::vector<char*> arguments;
        for (auto& argument : argv)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "parec", &actions, nullptr, arguments.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Parec() { (void)stop(); }

    // Ends it and returns the CPU seconds it used; negative when it did not run.
    double stop()
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(m_pid, &status, 0, &usage);
        m_pid = -1;
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

private:
    pid_t m_pid = -1;
};

// ---- The application

// The CPU seconds (user and system, every thread) process `pid` has used so far.
double processCpuSeconds(int pid)
{
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest{line.substr(close + 2)};
    std::string field;
    // Fields 3 … 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        rest >> field;
    double user = 0;
    double system = 0;
    rest >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Per process of the family, the CPU seconds used so far.
std::map<int, double> familyCpu(int root)
{
    std::map<int, double> used;
    for (const int pid : testing::processFamily(root))
        used[pid] = processCpuSeconds(pid);
    return used;
}

// What the family used between two readings; a process that came meanwhile counts whole.
double usedBetween(const std::map<int, double>& before, const std::map<int, double>& after)
{
    double total = 0;
    for (const auto& [pid, seconds] : after) {
        const auto earlier = before.find(pid);
        total += seconds - (earlier == before.end() ? 0 : earlier->second);
    }
    return total;
}

struct Child {
    GPid pid = 0;
    std::optional<int> status;

    ~Child() { stop(); }

    bool start(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
            return false;
        g_child_watch_add(
            pid,
            [](GPid ended, gint code, gpointer data) {
                g_spawn_close_pid(ended);
                static_cast<Child*>(data)->status = code;
            },
            this);
        return true;
    }

    void stop()
    {
        if (pid == 0 || status)
            return;
        kill(pid, SIGTERM);
        if (!testing::pumpUntil([&] { return status.has_value(); }, 10s))
            kill(pid, SIGKILL);
        testing::pumpUntil([&] { return status.has_value(); }, 10s);
    }
};

// A copy of the built run tree (the executable, its Info.json naming `endpoint` as the
// local-test service, the shared resources beside it) in `folder`; returns the executable.
std::filesystem::path runTreeFor(const std::filesystem::path& folder, const std::string& endpoint)
{
    namespace fs = std::filesystem;
    // VELMORA_BENCH_APP measures another build's executable (a run tree's bin/velmora, with
    // its share folder beside bin), so that two builds are compared in one session.
    const char* other = std::getenv("VELMORA_BENCH_APP");
    const fs::path built = other && *other ? fs::path{other} : fs::path{VELMORA_APP_PATH};
    const auto bin = folder / "bin";
    fs::create_directories(bin);
    const auto executable = bin / built.filename();
    fs::copy_file(built, executable);
    auto info = parseJson(readFileIfExists(built.parent_path() / "Info.json").value_or("{}"));
    info["VelmoraLocalTestEndpoint"] = endpoint;
    std::ofstream{bin / "Info.json"} << encodeJson(info);
    fs::create_directory_symlink(built.parent_path().parent_path() / "share", folder / "share");
    return executable;
}

// The application's windows as another client sees them.
class Desk {
public:
    [[nodiscard]] Display* display() const { return m_x.display(); }

    std::optional<unsigned long> cardinal(Window window, const char* property) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display(), window, XInternAtom(display(), property, False), 0, 1, False,
            XA_CARDINAL, &type, &format, &count, &after, &data);
        std::optional<unsigned long> value;
        if (status == Success && data && format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    // A mapped top-level window of process `pid` whose size is `width` × `height` (the
    // bar, 164 × 48), or any size but that when `width` is 0 (the main window, inside the
    // window manager's frame).
    bool shows(unsigned long pid, int width, int height) const
    {
        return visit(DefaultRootWindow(display()), 0, pid, width, height);
    }

private:
    bool visit(Window window, int depth, unsigned long pid, int width, int height) const
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display(), window, &root, &parent, &children, &count))
            return false;
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display(), children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (cardinal(children[i], "_NET_WM_PID") == pid) {
                const bool bar = attributes.width == width && attributes.height == height;
                const bool main = width == 0 && attributes.width > 400;
                found = bar || main;
            }
            if (!found && depth < 2)
                found = visit(children[i], depth + 1, pid, width, height);
        }
        if (children)
            XFree(children);
        return found;
    }

    X11Connection m_x;
};

int menuRow(const testing::StatusNotifierWatcher& tray, const testing::StatusNotifierWatcher::Item& item,
    std::string_view prefix)
{
    for (const auto& row : tray.menu(item))
        if (row.enabled && row.label.rfind(prefix, 0) == 0)
            return row.id;
    return -1;
}

// The application signed in at start, with its main window shown (or a login launch that
// never shows it), recording from the tray for the span beside `parec`.
void ApplicationRecordingAgainstParec(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    X11Connection::initThreads();
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no X display");
        return;
    }
    SpeechLikeFeeder feeder;
    if (!feeder.feeding()) {
        state.SkipWithError("no test sound server (run under scripts/with-pulseaudio)");
        return;
    }
    testing::StatusNotifierWatcher tray;
    if (!testing::pumpUntil([&] { return tray.owned(); }, 10s)) {
        state.SkipWithError("no session bus for the tray");
        return;
    }
    testing::TempDirectory folder;
    StandinProcess standin;
    {
        // A session of the seeded account, saved the way the application saves one.
        const auto opened = standin.openSession("recording-bench-device");
        const StoredConsumerSession session{.endpoint = boost::urls::url{standin.endpoint()},
            .accountID = opened.accountId,
            .token = opened.token,
            .expiresAt = opened.expiresAt};
        ManualExecutor ui;
        BlockingExecutor blocking{1};
        ConsumerSessionVault vault{session.endpoint, std::make_shared<LibsecretStore>(), blocking.makeStrand()};
        auto saved = Task<void>::spawn(ui, vault.save(session, SystemWallClock{}.nowMilliseconds()));
        if (!ui.runUntil([&] { return saved.isDone(); })) {
            state.SkipWithError("the session was not saved (run under scripts/with-secret-service)");
            return;
        }
        saved.resultForTesting();
    }
    const auto executable = runTreeFor(folder.path() / "run", standin.endpoint());
    Desk desk;

    for (auto _ : state) {
        Child app;
        std::vector<std::string> arguments{executable.string()};
        if (!shown)
            arguments.emplace_back("--autostart");
        if (!app.start(arguments)) {
            state.SkipWithError("cannot start the application");
            break;
        }
        const auto pid = static_cast<unsigned long>(app.pid);
        int voiceRow = -1;
        const bool ready = testing::pumpUntil(
            [&] {
                if (tray.items().empty())
                    return false;
                voiceRow = menuRow(tray, tray.items().back(), "开始说话");
                return voiceRow >= 0 && (!shown || desk.shows(pid, 0, 0));
            },
            60s);
        if (!ready) {
            state.SkipWithError("the application did not come up signed in");
            break;
        }
        // The page's first render and the start's own work settle first.
        testing::pumpUntil([] { return false; }, 5s);
        tray.click(tray.items().back(), voiceRow);
        const auto streaming = [&] {
            const auto reply = standin.send("GET", "/_standin/voice-streams", {});
            if (reply.status != 200)
                return false;
            const auto streams = parseJson(reply.body);
            return !streams.empty() && streams.back().value("audioBytes", 0) > 64'000;
        };
        if (!testing::pumpUntil([&] { return desk.shows(pid, 164, 48); }, 10s) || !testing::pumpUntil(streaming, 20s)) {
            state.SkipWithError("no recording reached the stand-in");
            break;
        }
        if (shown != desk.shows(pid, 0, 0)) {
            state.SkipWithError(shown ? "the main window is not shown" : "the main window is shown");
            break;
        }

        // Side by side from here.
        Parec parec;
        const auto before = familyCpu(app.pid);
        const double uiBefore = processCpuSeconds(app.pid);
        runFor(span());
        const double uiCpu = processCpuSeconds(app.pid) - uiBefore;
        const double cpu = usedBetween(before, familyCpu(app.pid));
        const double parecCpu = parec.stop();

        const bool recorded = desk.shows(pid, 164, 48) && !app.status;
        app.stop();
        if (!recorded) {
            state.SkipWithError("the recording ended early");
            break;
        }
        if (parecCpu <= 0) {
            state.SkipWithError("parec did not run");
            break;
        }
        state.counters["seconds"] = static_cast<double>(span().count());
        state.counters["cpu_s"] = cpu;
        state.counters["ui_cpu_s"] = uiCpu;
        state.counters["parec_cpu_s"] = parecCpu;
        state.counters["ratio"] = cpu / parecCpu;
    }
}
BENCHMARK(ApplicationRecordingAgainstParec)
    ->ArgName("shown")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- The recording path alone, in this process

void RecordingPathAgainstParec(benchmark::State& state)
{
    X11Connection::initThreads();
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no X display");
        return;
    }
    SpeechLikeFeeder feeder;
    if (!feeder.feeding()) {
        state.SkipWithError("no test sound server (run under scripts/with-pulseaudio)");
        return;
    }

    GlibExecutorContext ui;
    BackgroundExecutor background{2};
    BlockingExecutor blocking{2};
    BootClock clock{background.executor()};
    SystemWallClock wall;
    PulseAudioCapture capture{PulseConnection::shared()};
    UngatedMicrophonePermission permission;
    auto microphone
        = std::make_shared<NativeMicrophone>(ui.executor(), blocking.executor(), capture, permission, clock);
    auto session = std::make_shared<testing::FakeVoiceAudioSource>();
    auto service = std::make_shared<testing::FakeVoiceService>();
    auto voice = VoiceCoordinator::create(ui.executor(), session, clock, wall, NetworkReachability::make());
    service->cancels.respondWith([] { return std::monostate{}; });
    voice->attach(service);
    auto bar
        = GtkRecordingBarPanel::makeBar(ui.executor(), clock, voice, microphone, std::make_shared<GdkScreenLayout>());

    for (auto _ : state) {
        voice->start(VoiceMode::smart, {}, "zh");
        if (!testing::pumpUntil([&] { return session->authorizations.pending() > 0; }, 10s)) {
            state.SkipWithError("the session asked for no authorization");
            break;
        }
        session->authorizations.answer(true);
        if (!testing::pumpUntil([&] { return voice->phase().get() == VoiceCoordinator::Phase::recording; }, 10s)) {
            state.SkipWithError("the session did not reach recording");
            break;
        }
        testing::ChunkCollector collector;
        collector.consume(ui.executor(), microphone->start());
        testing::pumpUntil([&] { return collector.bytes() > 0; }, 5s);

        // Side by side from here.
        Parec parec;
        const double cpuBefore = ownCpuSeconds() - feeder.cpuSeconds();
        runFor(span());
        const double cpu = ownCpuSeconds() - feeder.cpuSeconds() - cpuBefore;
        const double parecCpu = parec.stop();

        const bool recorded = voice->phase().get() == VoiceCoordinator::Phase::recording && !collector.ended();
        microphone->stop();
        voice->cancel(VoiceCoordinator::Force::yes);
        testing::pumpUntil([&] { return !voice->busy(); }, 5s);
        if (!recorded) {
            state.SkipWithError("the recording ended early");
            break;
        }
        if (parecCpu <= 0) {
            state.SkipWithError("parec did not run");
            break;
        }
        state.counters["seconds"] = static_cast<double>(span().count());
        state.counters["cpu_s"] = cpu;
        state.counters["parec_cpu_s"] = parecCpu;
        state.counters["ratio"] = cpu / parecCpu;
        state.counters["audio_kB"] = static_cast<double>(collector.bytes()) / 1000;
    }
    voice->attach(nullptr);
    service->creates.failAll(std::make_exception_ptr(std::runtime_error{"over"}));
    testing::pumpUntil([] { return false; }, 200ms);
}
BENCHMARK(RecordingPathAgainstParec)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace velmora
