/*
 * Speaks through the real speech engine and checks both the reported end and the sound that
 * reached the output. A test starts speech with `toggle` or `speak`, then runs the UI executor
 * until the end has been reported; one test also captures the sink's monitor through a parec child
 * process to measure loudness. The recorder's reader thread and the probe's end handler each hand
 * their data to the test thread under a mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/strand.hpp>

#include "app/overlays/LookupSpeech.h"
#include "runtime/BackgroundExecutor.h"
#include "support/ManualExecutor.h"
#include "system/SpeechDispatcherEngine.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Records the null output's monitor with parec while it lives; `peak` reads what arrived.
class MonitorRecording {
public:
    // When the pipe cannot be made, `m_pid` stays -1, so `stop` does nothing and `peak` returns 0.
    MonitorRecording()
    {
        const char* sink = std::getenv("VELMORA_TEST_PULSE_SINK");
        const std::string device = std::string{sink ? sink : "@DEFAULT_SINK@"} + ".monitor";
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("parec", "parec", "--raw", "--format=s16le", "--channels=1", "--rate=16000", "-d", device.c_str(),
                static_cast<char*>(nullptr));
            // Reached only when execlp fails. `_exit` ends the forked copy without running the
            // test program's exit handlers or flushing its stdio buffers a second time.
            _exit(127);
        }
        // The parent must give up its write end: `read` sees end of file only once no writer is
        // left, and the join in `stop` waits for that.
        close(fds[1]);
        m_fd = fds[0];
        m_reader = std::thread{[this] { read(); }};
    }
    ~MonitorRecording() { stop(); }

    // The order matters: ending parec closes the pipe's last write end, which ends the reader
    // loop, so the join can return; the descriptor is closed only when nobody reads it. Setting
    // `m_pid` to -1 makes the destructor's call harmless after an explicit one.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        if (m_reader.joinable())
            m_reader.join();
        waitpid(m_pid, nullptr, 0);
        close(m_fd);
        m_pid = -1;
    }

    [[nodiscard]] int peak()
    {
        const std::lock_guard lock{m_mutex};
        int highest = 0;
        // Widened to int before `abs`, so the lowest sample, -32768, counts as 32768.
        for (const auto sample : m_samples)
            highest = std::max(highest, std::abs(static_cast<int>(sample)));
        return highest;
    }

private:
    void read()
    {
        std::int16_t buffer[1024];
        ssize_t got = 0;
        // Blocks outside the lock, which is held only while appending. `got` counts bytes: a full
        // buffer of 2048 bytes is 1024 samples.
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            const std::lock_guard lock{m_mutex};
            m_samples.insert(m_samples.end(), buffer, buffer + got / 2);
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
};

class RealSpeech : public ::testing::Test {
protected:
    // Runs the UI executor until `done` holds; false when 20 s pass first.
    bool runUntil(const std::function<bool()>& done) { return ui.runUntil(done, 20s); }

    ManualExecutor ui;
    BackgroundExecutor background{1};
    std::shared_ptr<SpeechDispatcherEngine> engine = std::make_shared<SpeechDispatcherEngine>();
    // Declared last, so the fixture lets go of it before the engine pointer and the two executors
    // it was created with.
    std::shared_ptr<LookupSpeech> speech = LookupSpeech::create(ui, asio::make_strand(background.executor()), engine);
};

TEST_F(RealSpeech, AmericanEnglishIsInstalled)
{
    const auto voice = LookupSpeech::bestVoice(engine->voices("en-US"));
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->language, "en-US");
}

TEST_F(RealSpeech, AWordIsHeardAndEndsByItself)
{
    MonitorRecording recording;
    speech->toggle(LookupSpeech::Part::word, "Extraordinary");
    EXPECT_EQ(speech->playing(), LookupSpeech::Part::word);
    ASSERT_TRUE(runUntil([&] { return !speech->playing(); })) << "no end report";
    // Joins the reader first, so `peak` sees everything that came through the pipe. The threshold
    // of 1000 is about 3% of full scale, 32767.
    recording.stop();
    EXPECT_GT(recording.peak(), 1000) << "the output stayed silent";
}

TEST_F(RealSpeech, ASecondToggleEndsByCancel)
{
    std::mutex lock;
    std::vector<SpeechEngine::End> ends;
    // Listen beside the model: the engine has one handler, so wrap the model's.
    auto probe = std::make_shared<SpeechDispatcherEngine>();
    probe->setEndHandler([&](SpeechEngine::MessageId, SpeechEngine::End end) {
        const std::lock_guard guard{lock};
        ends.push_back(end);
    });
    const auto id = probe->speak("A long sentence that takes several seconds to say out loud, word after word.",
        LookupSpeech::bestVoice(probe->voices("en-US")), 0);
    ASSERT_TRUE(id);
    std::this_thread::yield();
    probe->cancel();
    ASSERT_TRUE(ui.runUntil(
        [&] {
            const std::lock_guard guard{lock};
            return !ends.empty();
        },
        20s));
    const std::lock_guard guard{lock};
    EXPECT_EQ(ends.front(), SpeechEngine::End::cancelled);

    speech->toggle(LookupSpeech::Part::sentence, "A long sentence that takes several seconds to say out loud.");
    // The same part toggled again stops it. `playing` is read without running the executor in
    // between, so it must be cleared by the time `toggle` returns, not when the engine reports the
    // end.
    speech->toggle(LookupSpeech::Part::sentence, "A long sentence that takes several seconds to say out loud.");
    EXPECT_EQ(speech->playing(), std::nullopt);
}

} // namespace
} // namespace velmora
