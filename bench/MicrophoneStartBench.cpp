// From NativeMicrophone::start to the first chunk taken on the UI executor, on the real
// PulseAudio backend: the microphone's share of "shortcut pressed → first audio". Reports
// the median and the 95th percentile in milliseconds (p50_ms, p95_ms).
//
// On a desktop it records from the default input. Under scripts/with-pulseaudio (as
// `make bench` runs it) a thread feeds the test server's pipe input in real time, as a
// microphone would. Without a sound server it reports an error and measures nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/NativeMicrophone.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Cancelled.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/FakeClock.h"
#include "support/ManualExecutor.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"
#include "system/UngatedMicrophonePermission.h"

namespace velmora {
namespace {

// Writes 10 ms of quiet noise every 10 ms into the test server's pipe input.
class PipeFeeder {
public:
    PipeFeeder()
    {
        const char* fifo = std::getenv("VELMORA_TEST_PULSE_FIFO");
        if (!fifo || !*fifo)
            return;
        m_thread = std::thread([this, path = std::string{fifo}] {
            const int descriptor = ::open(path.c_str(), O_WRONLY);
            if (descriptor < 0)
                return;
            std::vector<float> block(480 * 2);
            std::uint32_t seed = 1;
            auto next = std::chrono::steady_clock::now();
            while (!m_stop) {
                for (auto& sample : block) {
                    seed = seed * 1'664'525U + 1'013'904'223U;
                    sample = static_cast<float>(seed >> 8) / static_cast<float>(1U << 24) * 0.02F - 0.01F;
                }
                if (::write(descriptor, block.data(), block.size() * sizeof(float)) <= 0)
                    break;
                next += std::chrono::milliseconds{10};
                std::this_thread::sleep_until(next);
            }
            ::close(descriptor);
        });
    }
    ~PipeFeeder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

void startToFirstChunk(benchmark::State& state)
{
    PipeFeeder feeder;
    ManualExecutor ui;
    BackgroundExecutor background{1};
    FakeClock clock; // the silence checks never come due
    PulseAudioCapture capture{PulseConnection::shared()};
    UngatedMicrophonePermission permission;
    NativeMicrophone microphone{ui, background.executor(), capture, permission, clock};
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        std::shared_ptr<ChunkStream> stream;
        try {
            stream = microphone.start();
        } catch (...) {
            state.SkipWithError("no sound server or no input");
            break;
        }
        bool arrived = false;
        auto reader = Task<>::spawnCallable(ui, [stream, &arrived]() -> Awaitable<void> {
            if (co_await stream->next())
                arrived = true;
        });
        if (!ui.runUntil([&] { return arrived; }, std::chrono::seconds{5})) {
            state.SkipWithError("no audio arrived");
            break;
        }
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        state.SetIterationTime(elapsed.count());
        milliseconds.push_back(elapsed.count() * 1'000.0);
        reader.cancel();
        microphone.stop();
        ui.runUntilIdle();
    }
    microphone.stop();
    ui.runUntilIdle();
    if (milliseconds.empty())
        return;
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double fraction) {
        return milliseconds[std::min(
            milliseconds.size() - 1, static_cast<std::size_t>(fraction * milliseconds.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
}
BENCHMARK(startToFirstChunk)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velmora
