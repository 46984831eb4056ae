// Reading the word under the pointer through the accessibility service, from mousepad on
// the test desktop (make bench runs it under scripts/with-desktop): the whole walk from
// the application's frame down to the word and its sentence, as the reader does it. Single
// reads as repetitions; reported with their 95th percentile ("_p95").

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atspi/atspi.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "reading/MouseWordReader.h"
#include "system/AtSpiPointerAccessibility.h"
#include "system/AtSpiThread.h"
#include "system/GlibPtr.h"
#include "system/X11WindowList.h"

// Starts a mousepad process on a known sentence and times how long the pointer reader takes to get
// the word "lazy" back from it. The set-up polls the accessibility tree until that word has a
// place on the screen, and its middle becomes the pointer for the reads that follow. The benchmark
// then looks up the window under that point and hands process, point and window bounds to the
// reader's walk. Both the search and the walk run on the shared AT-SPI thread, while the calling
// thread uses the results afterwards.
extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Nearest rank, so the result is a measured time and not an interpolated one: for 60 values the
// rank is 57, the 57th smallest, at index 56.
double p95(const std::vector<double>& values)
{
    if (values.empty())
        return 0;
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// mousepad showing a sentence, for the whole run; ended at exit.
struct Mousepad {
    // Stays -1 until the spawn succeeds. The destructor tests for a positive value because kill
    // with -1 would signal every process the user may signal.
    pid_t pid = -1;
    PointF word; // the middle of "lazy", root coordinates

    Mousepad()
    {
        const std::string file = std::string{std::getenv("HOME") ? std::getenv("HOME") : "/tmp"} + "/lazy.txt";
        // The temporary stream closes at the end of this statement, so the text is on file before
        // mousepad opens it.
        std::ofstream{file} << "First line here.\nThe quick brown fox jumps over the lazy dog. Then it sleeps.\n";
        std::string program = "mousepad";
        std::vector<char*> argv{program.data(), const_cast<char*>(file.c_str()), nullptr};
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error{"cannot start mousepad"};
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!find()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error{"mousepad's text never showed through the accessibility service"};
            std::this_thread::sleep_for(50ms);
        }
    }
    ~Mousepad()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Where mousepad shows "lazy", searched through its tree.
    bool find()
    {
        bool found = false;
        AtSpiThread::shared().runAndWait([&] {
            const std::function<void(AtspiAccessible*, int)> search = [&](AtspiAccessible* node, int depth) {
                if (found || depth > 14)
                    return;
                // Only the first 200 characters are fetched. In the file's text "lazy" starts at
                // offset 52, so the range asked for below is 52 to 56.
                if (const GObjectPtr<AtspiText> text{atspi_accessible_get_text_iface(node)}) {
                    GError* error = nullptr;
                    const GCharPtr all{atspi_text_get_text(text.get(), 0, 200, &error)};
                    g_clear_error(&error);
                    const std::string content{all ? all.get() : ""};
                    // find counts bytes and AT-SPI counts characters; the two agree here because
                    // the sample text is ASCII.
                    if (const auto at = content.find("lazy"); at != std::string::npos) {
                        const std::unique_ptr<AtspiRect, FreeWith<g_free>> rect{atspi_text_get_range_extents(text.get(),
                            static_cast<gint>(at), static_cast<gint>(at + 4), ATSPI_COORD_TYPE_SCREEN, &error)};
                        g_clear_error(&error);
                        // An empty rectangle leaves found false, so the constructor's loop
                        // searches again after its pause.
                        if (rect && rect->width > 0 && rect->height > 0) {
                            word = PointF{rect->x + rect->width / 2.0, rect->y + rect->height / 2.0};
                            found = true;
                        }
                        return;
                    }
                }
                GError* error = nullptr;
                // At most 100 children are visited per node, which bounds the search; a negative
                // count, as after an error, skips the loop.
                const int children = std::min(atspi_accessible_get_child_count(node, &error), 100);
                g_clear_error(&error);
                for (int i = 0; i < children && !found; ++i) {
                    const GObjectPtr<AtspiAccessible> child{atspi_accessible_get_child_at_index(node, i, &error)};
                    g_clear_error(&error);
                    if (child)
                        search(child.get(), depth + 1);
                }
            };
            const GObjectPtr<AtspiAccessible> desktop{atspi_get_desktop(0)};
            GError* error = nullptr;
            const int applications = atspi_accessible_get_child_count(desktop.get(), &error);
            g_clear_error(&error);
            for (int i = 0; i < applications && !found; ++i) {
                const GObjectPtr<AtspiAccessible> application{
                    atspi_accessible_get_child_at_index(desktop.get(), i, &error)};
                g_clear_error(&error);
                if (application
                    && atspi_accessible_get_process_id(application.get(), &error) == static_cast<guint>(pid))
                    search(application.get(), 0);
                g_clear_error(&error);
            }
        });
        return found;
    }
};

void accessibilityRead(benchmark::State& state)
{
    // Static because each repetition calls this function again: mousepad starts once, outside the
    // timed loop.
    static Mousepad mousepad;
    // The test desktop's primary monitor is at the root's origin: root and global agree.
    AtSpiPointerAccessibility accessibility{AtSpiThread::shared(), [] { return PointF{}; }};
    // The walk reads only the frame that is the window under the word.
    X11WindowList windows;
    RectF window;
    for (const auto& listed : windows.windows()) {
        if (listed.ownerPID == mousepad.pid && listed.bounds && listed.bounds->contains(mousepad.word)) {
            window = *listed.bounds;
            break;
        }
    }
    std::optional<PointedReading> reading;
    for (auto _ : state) {
        // The measured time includes handing the work to the AT-SPI thread and waiting for it.
        AtSpiThread::shared().runAndWait([&] {
            reading = MouseWordReader::accessibilityWalk(accessibility, mousepad.pid, mousepad.word, window, false);
        });
    }
    // Checked after the timing, so a walk that fails quickly is reported as an error and not as a
    // fast read.
    if (!reading || !reading->isWord() || reading->word().word != "lazy")
        state.SkipWithError("the walk did not read the pointed word");
}
// With one iteration per repetition, the percentile is taken over 60 single reads; more iterations
// would average slow reads away.
BENCHMARK(accessibilityRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(60)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace velmora
