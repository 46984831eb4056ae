// What a recording costs the machine, against `parec` on the same input over the same
// seconds, side by side: the application's recording path with its main window hidden
// (the real PulseAudio capture, NativeMicrophone's encoding and level, and the recording
// bar in its window on the display, built as the application builds it, following a voice
// session in its recording phase) against `parec` recording the same source to /dev/null in
// the source's own format. The voice service is a fake that never answers, so no network
// cost is counted; the chunks are taken off the stream on the UI executor as the voice
// connection would take them.
//
// Counters: cpu_s (this process, every thread but the one that plays the microphone),
// parec_cpu_s, ratio. Goal: ratio at most 1.3 (the main window hidden).
//
// Needs a sound server and an X display: make bench runs it under scripts/with-pulseaudio
// and scripts/with-desktop, where a thread feeds the pipe input with noise whose loudness
// rises and falls like speech. VELMORA_RECORDING_SECONDS shortens the 60 s.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "app/overlays/GtkRecordingBarPanel.h"
#include "app/overlays/RecordingBar.h"
#include "audio/NativeMicrophone.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/BlockingExecutor.h"
#include "runtime/Clock.h"
#include "service/NetworkReachability.h"
#include "support/ChunkCollector.h"
#include "support/FakeVoiceAudioSource.h"
#include "support/FakeVoiceService.h"
#include "support/MainLoop.h"
#include "system/GdkScreenLayout.h"
#include "system/GlibExecutor.h"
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

// `parec` on the default input in its own format, written to /dev/null.
class Parec {
public:
    Parec()
    {
        const char* source = std::getenv("VELMORA_TEST_PULSE_SOURCE");
        std::vector<std::string> argv{"parec", "--format=float32le", "--rate=48000", "--channels=2"};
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

void RecordingAgainstParec(benchmark::State& state)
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
    const char* limit = std::getenv("VELMORA_RECORDING_SECONDS");
    const auto span = std::chrono::seconds{limit ? std::max(1, std::atoi(limit)) : 60};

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
        testing::pumpUntil([] { return false; }, span);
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
        state.counters["seconds"] = static_cast<double>(span.count());
        state.counters["cpu_s"] = cpu;
        state.counters["parec_cpu_s"] = parecCpu;
        state.counters["ratio"] = cpu / parecCpu;
        state.counters["audio_kB"] = static_cast<double>(collector.bytes()) / 1000;
    }
    voice->attach(nullptr);
    service->creates.failAll(std::make_exception_ptr(std::runtime_error{"over"}));
    testing::pumpUntil([] { return false; }, 200ms);
}
BENCHMARK(RecordingAgainstParec)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace velmora
