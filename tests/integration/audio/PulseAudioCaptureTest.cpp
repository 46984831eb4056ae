// The microphone on a real sound server: speech written into a pipe input is captured on
// both paths and compared with the same speech resampled by sox; silent inputs and
// their verdicts by bus; inputs unplugged while recording; no sound server at all.
#include "system/PulseAudioCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/NativeMicrophone.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Clock.h"
#include "support/ChunkCollector.h"
#include "support/FakeClock.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"
#include "support/PulseTestServer.h"
#include "support/TempDirectory.h"
#include "system/PulseConnection.h"
#include "system/PulseMicrophoneDevices.h"
#include "system/UngatedMicrophonePermission.h"
#include "voice/MicrophoneError.h"

// Drives the microphone classes against a running sound server while the test keeps control of
// time and of the UI thread. Audio goes from a pipe into the server, through the capture and the
// microphone, and ends as chunks in a collector that the tests read. Nothing posted to the manual
// executor runs until a test pumps it, and the silence checks come due when the fake clock is
// advanced, so the usual order is start, write, wait for bytes, advance, wait for the end. Tests
// that need the server to vanish use a private one, with a connection object of their own, so that
// the shared connection is left alone.
extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ChunkCollector;
using testing::FifoWriter;
using testing::PulseTestServer;
using testing::Speech;
using Kind = MicrophoneError::Kind;

// Gives no value both for a null pointer and for an exception that is not a MicrophoneError, so an
// empty result alone does not prove that nothing was thrown.
std::optional<Kind> kindOf(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneError& microphone) {
        return microphone.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// Members are destroyed in reverse order, so the microphone goes before the capture, clock and
// executors it was built with. A new member that the microphone uses has to be declared above it.
class PulseAudioCaptureTest : public ::testing::Test {
protected:
    // The speech is made once for the whole suite and then only read by the tests, while the
    // server handle, microphone and collector are new for every test.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testing::TempDirectory>();
        speech = Speech::make(folder->path(), "Dictation through the sound server, captured and encoded.");
    }
    static void TearDownTestSuite() { folder.reset(); }

    ~PulseAudioCaptureTest() override
    {
        // The recording is ended and its queued work run while the inputs still exist; unplugging
        // first would end a live recording with a device change during the clean-up.
        collector.cancel();
        microphone.stop();
        ui.runUntilIdle();
        for (const auto& input : plugged) {
            // An exception leaving a destructor would terminate the test program, so one input
            // that fails to unplug is passed over and the rest still get their turn.
            try {
                server.unplug(input);
            } catch (...) {
            }
        }
        server.setDefaultSource(server.defaultSource());
    }

    PulseTestServer::Input plug(const std::string& name, const std::string& properties)
    {
        // The input is remembered so that the destructor can remove it. The caller gets a copy,
        // which stays valid when later plugs make the vector grow.
        plugged.push_back(server.plugInput(name, properties));
        return plugged.back();
    }

    // Waits (bounded) until the capture has delivered at least `bytes` in all.
    bool collected(std::size_t bytes)
    {
        // Also returns true when the recording has ended, so a true result does not prove that the
        // bytes came; callers look at the collector for that. The level is sampled at every poll
        // because a reading taken after the wait could miss the peak.
        return ui.runUntil([&] {
            loudest = std::max(loudest, microphone.level().get());
            return collector.bytes() >= bytes || collector.ended();
        });
    }

    // Starts a recording and lets its checks begin counting on the fake clock.
    void startRecording()
    {
        // The same collector serves several recordings in one test, and the byte counts and errors
        // checked afterwards are expected to belong to the latest one.
        collector.consume(ui, microphone.start());
        ui.runUntilIdle();
    }

    static inline std::unique_ptr<testing::TempDirectory> folder;
    static inline Speech speech;

    PulseTestServer server;
    ManualExecutor ui;
    BackgroundExecutor background{2};
    // The callback pumps the UI executor, so work that a clock step queues there can run without
    // the test doing so itself. It uses ui, which is therefore declared earlier.
    FakeClock clock{1'700'000'000'000, [this] { ui.runUntilIdle(); }};
    std::shared_ptr<PulseConnection> connection = PulseConnection::shared();
    PulseAudioCapture capture{connection};
    UngatedMicrophonePermission permission;
    NativeMicrophone microphone{ui, background.executor(), capture, permission, clock};
    ChunkCollector collector;
    std::vector<PulseTestServer::Input> plugged;
    float loudest = 0; // the highest level seen while waiting for audio
};

TEST_F(PulseAudioCaptureTest, SpeechIsCapturedOnBothPaths)
{
    // Guards the percentages below: with a nearly empty reference they would be met by almost
    // nothing.
    ASSERT_GT(speech.seconds(), 1.5);
    const struct {
        const char* why;
        bool chosen;
    } cases[] = {{"default input", false}, {"chosen input", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Without this reset the second case could pass the level check on the peak of the first.
        loudest = 0;
        microphone.selectedDeviceUID = c.chosen ? server.defaultSource() : std::string{};
        startRecording();
        {
            const FifoWriter writer{server.defaultFifo(), speech.input};
            // Samples are two bytes and one percent may be missing: a reference of 48,000 samples
            // is 96,000 bytes, and the wait ends at 95,040.
            ASSERT_TRUE(collected(speech.reference.size() * 2 * 99 / 100));
        }
        EXPECT_FALSE(collector.ended()) << caseName(kindOf(collector.error()).value_or(Kind::unavailable));
        // An odd size would mean that a sample was split between two chunks.
        for (const auto& chunk : collector.chunks()) {
            ASSERT_LE(chunk.size(), 32'000U);
            ASSERT_EQ(chunk.size() % 2, 0U);
        }
        // The correlation compares the shape of the sound and the count its length, so audio lost
        // or repeated beyond one percent fails: 480 samples in a reference of 48,000.
        const auto captured = collector.samples();
        EXPECT_GE(testing::bestCorrelation(captured, speech.reference, 400), 0.95);
        EXPECT_NEAR(static_cast<double>(captured.size()), static_cast<double>(speech.reference.size()),
            static_cast<double>(speech.reference.size()) / 100.0);
        EXPECT_GT(loudest, 0.1F);
        microphone.stop();
        ui.runUntilIdle();
    }
}

// The default input delivers only zeros through the first check and the restart; what
// the second check makes of it depends on the input's bus.
TEST_F(PulseAudioCaptureTest, ZerosFromTheDefaultInputFailOnlyOnTheComputersOwnCard)
{
    // No value in the last column means that the recording must go on in spite of the zeros.
    const struct {
        const char* why;
        const char* name;
        const char* properties;
        std::optional<Kind> end;
    } cases[] = {
        {"an internal card", "internal_card", "device.description=Internal device.bus=pci", Kind::silent},
        {"a USB microphone", "usb_headset", "device.description=Headset device.bus=usb", std::nullopt},
        {"a virtual input with no bus", "noise_filter", "device.description=Filter", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A capture for each case keeps the message logged for the USB microphone from satisfying
        // the wait of the virtual input.
        ScopedLogCapture log;
        const auto input = plug(c.name, c.properties);
        server.setDefaultSource(input.name);
        std::vector<std::exception_ptr> told;
        microphone.onFailure = [&](std::exception_ptr error) { told.push_back(error); };
        startRecording();
        {
            const FifoWriter writer{input.fifo, Speech::zeros(0.3)};
            // At 32,000 bytes a second the 0.3 seconds written are 9,600 bytes; waiting for 6,400
            // of them proves that zeros really arrived, which is a different case from an input
            // that delivers nothing.
            ASSERT_TRUE(collected(6'400));
        }
        clock.advance(800ms); // nothing heard: restarted
        // The collector's count runs on across the restart, so the second wait is measured from
        // here. With 6,400 bytes already in, it ends at 12,800; a plain 6,400 would be met at
        // once, without any audio after the restart.
        const auto before = collector.bytes();
        {
            const FifoWriter writer{input.fifo, Speech::zeros(0.3)};
            ASSERT_TRUE(collected(before + 6'400));
        }
        clock.advance(1'200ms);
        // Either outcome ends the wait, so a wrong verdict shows up in the comparisons below
        // instead of as a timeout.
        ASSERT_TRUE(ui.runUntil(
            [&] { return collector.ended() || log.sink().contains("External microphone gives only zeros"); }));
        EXPECT_EQ(kindOf(collector.error()), c.end);
        EXPECT_EQ(told.size(), c.end ? 1U : 0U);
        microphone.stop();
        ui.runUntilIdle();
    }
}

// Nothing writes to the pipe here, so no audio arrives at all. That is reported as unavailable,
// whereas zeros from an internal card are reported as silent.
TEST_F(PulseAudioCaptureTest, AnInputWithoutAWriterIsUnavailable)
{
    std::vector<std::exception_ptr> told;
    microphone.onFailure = [&](std::exception_ptr error) { told.push_back(error); };
    startRecording();
    clock.advance(800ms);
    clock.advance(1'200ms);
    ASSERT_TRUE(ui.runUntil([&] { return collector.ended(); }));
    EXPECT_EQ(kindOf(collector.error()), Kind::unavailable);
    // Two checks have passed by now, but the failure is told once.
    EXPECT_EQ(told.size(), 1U);

    microphone.selectedDeviceUID = server.defaultSource();
    startRecording();
    // The chosen input gets the same two seconds as the default one, in a single step.
    clock.advance(2s);
    ASSERT_TRUE(ui.runUntil([&] { return collector.ended(); }));
    EXPECT_EQ(kindOf(collector.error()), Kind::unavailable);
}

TEST_F(PulseAudioCaptureTest, UnpluggingTheRecordedInputEndsTheRecordingWithDeviceChanged)
{
    const struct {
        const char* why;
        bool chosen;
    } cases[] = {{"the default input", false}, {"the chosen input", true}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The counter gives every case an input name of its own, removable_1 and then removable_2.
        const auto input = plug("removable_" + std::to_string(++number), "device.description=Removable device.bus=usb");
        if (c.chosen)
            microphone.selectedDeviceUID = input.name;
        else
            server.setDefaultSource(input.name);
        startRecording();
        {
            const FifoWriter writer{input.fifo, Speech::zeros(0.2)};
            // Audio must have arrived before the input is pulled, so that the test covers a
            // running recording and not a failed start.
            ASSERT_TRUE(collected(3'200));
        }
        server.unplug(input);
        // Already unplugged, so it is taken off the list that the destructor works through. It is
        // the last entry because nothing was plugged after it.
        plugged.pop_back();
        ASSERT_TRUE(ui.runUntil([&] { return collector.ended(); }));
        EXPECT_EQ(kindOf(collector.error()), Kind::deviceChanged);
        microphone.stop();
        // Both the choice and the default are put back. In the second case the default therefore
        // stays on the server's usual input, and only the loss of the named one can end the
        // recording.
        microphone.selectedDeviceUID.clear();
        server.setDefaultSource(server.defaultSource());
        ui.runUntilIdle();
    }
}

// The user picks another default input in the desktop's sound settings mid-recording: the
// recording does not go on silently from an input nobody speaks into.
TEST_F(PulseAudioCaptureTest, ANewDefaultInputEndsARecordingFromTheDefault)
{
    const auto input = plug("first_default", "device.description=First device.bus=usb");
    server.setDefaultSource(input.name);
    startRecording();
    {
        const FifoWriter writer{input.fifo, Speech::zeros(0.2)};
        ASSERT_TRUE(collected(3'200));
    }
    // The first input stays plugged in, so the end can come only from the change of default.
    server.setDefaultSource(server.defaultSource());
    ASSERT_TRUE(ui.runUntil([&] { return collector.ended(); }));
    EXPECT_EQ(kindOf(collector.error()), Kind::deviceChanged);
}

// The failure is thrown by start itself and does not arrive later through the collector.
TEST_F(PulseAudioCaptureTest, AnUnknownChosenInputDoesNotStart)
{
    microphone.selectedDeviceUID = "no_such_input";
    try {
        (void)microphone.start();
        ADD_FAILURE() << "started";
    } catch (const MicrophoneError& error) {
        EXPECT_EQ(error.kind(), Kind::unavailable);
    }
}

// Without a microphone the server makes an output's monitor the default input: recording it
// would transcribe whatever is playing. A monitor chosen by name is the user's own choice.
TEST_F(PulseAudioCaptureTest, AnOutputsMonitorAsTheDefaultInputIsNoMicrophone)
{
    server.setDefaultSource(server.sinkMonitor());
    try {
        (void)microphone.start();
        ADD_FAILURE() << "started";
    } catch (const MicrophoneError& error) {
        EXPECT_EQ(error.kind(), Kind::unavailable);
    }
}

TEST_F(PulseAudioCaptureTest, NoSoundServerMeansUnavailableAndNoInputs)
{
    // Set before the connection is created, and pointing to a socket path in the test folder where
    // no server listens. The shared connection would not do here, since it belongs to the running
    // test server.
    const testing::ScopedEnvironment nowhere{"PULSE_SERVER", "unix:" + (folder->path() / "no-server").string()};
    const auto absent = std::make_shared<PulseConnection>();
    PulseAudioCapture unreachable{absent};
    try {
        (void)unreachable.open("", {});
        ADD_FAILURE() << "opened";
    } catch (const MicrophoneError& error) {
        EXPECT_EQ(error.kind(), Kind::unavailable);
    }
    EXPECT_EQ(unreachable.defaultInput(), MicrophoneSilence::Input::builtIn) << "unknown counts as built in";
    PulseMicrophoneDevices devices{ui, background.executor(), clock, absent};
    EXPECT_FALSE(devices.inputs().get().has_value()) << "no server: no list yet, rather than an empty one";
    // Looked at again after the queued UI work has run, so that a late result cannot quietly turn
    // the unknown list into an empty one.
    ui.runUntilIdle();
    EXPECT_FALSE(devices.inputs().get().has_value());
}

// A sound server of the test's own on a socket of its own, which the test can stop and
// start again, as a desktop's sound server restarts.
class RestartableServer {
public:
    explicit RestartableServer(std::filesystem::path folder) : m_folder(std::move(folder))
    {
        // Creates the parent folder too, which is where the socket goes.
        std::filesystem::create_directories(m_folder / "runtime");
    }
    // Ends the process even when a failed assertion leaves the test early.
    ~RestartableServer() { stop(); }

    // Has to name the same socket path that start passes to the protocol module.
    [[nodiscard]] std::string address() const { return "unix:" + (m_folder / "native").string(); }

    // Returns once the server answers. The fatal assertions used here require a void function and
    // leave just this function, not the calling test.
    void start()
    {
        // With -n the server skips its default configuration and loads just the modules named
        // here. Staying in the foreground keeps it a direct child, so the stored process id is the
        // one that stop must signal and wait for.
        const std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
            "--log-level=error", "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + (m_folder / "native").string(), "-L",
            "module-null-sink sink_name=restartable"};
        // These pointers refer to the strings in argv, which must stay unchanged until the spawn;
        // the list has to end with a null pointer.
        std::vector<char*> arguments;
        for (const auto& argument : argv)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        std::vector<std::string> environment;
        // An inherited runtime path is dropped because, with two entries of the same name, it
        // would be unclear which one the server reads.
        for (char** variable = environ; *variable; ++variable) {
            if (std::string_view{*variable}.starts_with("PULSE_RUNTIME_PATH="))
                continue;
            environment.emplace_back(*variable);
        }
        environment.push_back("PULSE_RUNTIME_PATH=" + (m_folder / "runtime").string());
        // Filled only after the environment is complete: a vector that grows moves its strings and
        // would leave earlier pointers dangling.
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, arguments.data(), envp.data()), 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // A successful spawn only means that the process exists, so pactl asks until the server
        // answers. A runtime_error counts as not ready yet, and the attempts end after ten
        // seconds.
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                (void)PulseTestServer::run({"pactl", "-s", address(), "info"});
                return;
            } catch (const std::runtime_error&) {
            }
        }
        FAIL() << "the sound server did not start";
    }

    void stop()
    {
        // Makes a second call harmless, such as the destructor's after an explicit stop. It also
        // matters for the signal, because kill with -1 addresses every process the user may
        // signal.
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        // Waits until the old process is gone and collects its exit status, so a following start
        // does not compete with it for the socket.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
};

TEST_F(PulseAudioCaptureTest, AfterTheSoundServerRestartsTheNextUseConnectsAgain)
{
    RestartableServer restartable{folder->path() / "restartable"};
    const testing::ScopedEnvironment there{"PULSE_SERVER", restartable.address()};
    restartable.start();
    // Created after PULSE_SERVER is set, and kept through the restart, because the test is about
    // this one object finding the new server.
    const auto own = std::make_shared<PulseConnection>();
    PulseAudioCapture recorder{own};
    // Atomic because the callback raises it while the test thread is busy in the waiting loop
    // below.
    std::atomic<int> changed = 0;
    const auto record = [&] {
        AudioCapture::Callbacks callbacks;
        callbacks.onBuffer = [](const AudioFormat&, std::span<const std::byte>) {};
        callbacks.onBroken = [&](const MicrophoneError& error) {
            if (error.kind() == Kind::deviceChanged)
                ++changed;
        };
        // The null output's monitor, its only input, chosen by name: as the default input a
        // monitor is no microphone.
        return recorder.open("restartable.monitor", std::move(callbacks));
    };
    auto running = record();
    EXPECT_NE(running, nullptr);

    restartable.stop();
    // This test uses the capture directly, without the microphone or the UI executor, so it waits
    // in real time and gives up after ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (changed == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(changed, 1) << "a recording whose server went away ends with deviceChanged";
    running.reset();
    EXPECT_THROW((void)record(), MicrophoneError) << "no server: unavailable";

    restartable.start();
    EXPECT_NE(record(), nullptr) << "the same connection object reaches the new server";
}

TEST_F(PulseAudioCaptureTest, InputsAreListedSortedWithoutMonitorsAndChangesArePublished)
{
    PulseMicrophoneDevices devices{ui, background.executor(), clock, connection};
    int changes = 0;
    const auto watch = devices.changed().subscribe([&] { ++changes; });
    // An unknown list and an empty one look the same here, which is why the test first waits for
    // the list to have a value.
    const auto names = [&] {
        std::vector<std::string> result;
        for (const auto& device : devices.inputs().get().value_or(std::vector<MicrophoneDevice>{}))
            result.push_back(device.name);
        return result;
    };
    ASSERT_TRUE(ui.runUntil([&] { return devices.inputs().get().has_value(); }));
    EXPECT_EQ(names(), std::vector<std::string>{"Test-Microphone"});
    changes = 0;

    plug("mic10", "device.description='USB Mic 10' device.bus=usb");
    plug("mic2", "device.description='USB Mic 2' device.bus=usb");
    plug("mic3", "device.description='usb mic 3' device.bus=usb");
    // The three inputs may be announced together or one by one, so the wait asks for at least one
    // change and the full count, not for three changes.
    ASSERT_TRUE(ui.runUntil([&] { return changes > 0 && names().size() == 4; }));
    // Case is ignored and numbers are compared by value. Plain byte order would put USB Mic 10
    // before USB Mic 2, and the lower-case name last.
    EXPECT_EQ(names(), (std::vector<std::string>{"Test-Microphone", "USB Mic 2", "usb mic 3", "USB Mic 10"}));
    EXPECT_EQ(devices.inputs().get()->at(1).uid, "mic2");

    changes = 0;
    // The first entry is mic10, plugged first. Erasing it keeps the destructor from unplugging it
    // again.
    server.unplug(plugged.front());
    plugged.erase(plugged.begin());
    ASSERT_TRUE(ui.runUntil([&] { return changes > 0 && names().size() == 3; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Test-Microphone", "USB Mic 2", "usb mic 3"}));
}

// A restarted sound server: the list becomes unknown while it is away and comes back by
// itself once it answers again, without any reader asking (a reader that asked used to wait
// for the server on the UI thread).
TEST_F(PulseAudioCaptureTest, TheInputListFollowsARestartedServerByItself)
{
    RestartableServer restartable{folder->path() / "restartable-list"};
    const testing::ScopedEnvironment there{"PULSE_SERVER", restartable.address()};
    restartable.start();
    const auto own = std::make_shared<PulseConnection>();
    PulseMicrophoneDevices devices{ui, background.executor(), clock, own};
    ASSERT_TRUE(ui.runUntil([&] { return devices.inputs().get().has_value(); })) << "listed after the first connection";
    EXPECT_TRUE(devices.inputs().get()->empty()) << "a null output has only its monitor";

    restartable.stop();
    ASSERT_TRUE(ui.runUntil([&] { return !devices.inputs().get().has_value(); })) << "unknown while the server is away";

    restartable.start();
    ASSERT_TRUE(ui.runUntil([&] {
        // Time stands still unless the test moves it, so every poll steps one reconnect interval
        // ahead. A retry thus keeps coming due, however many the server needs before it answers.
        clock.advance(PulseMicrophoneDevices::kReconnectInterval);
        return devices.inputs().get().has_value();
    })) << "listed again once the server answers";
}

} // namespace
} // namespace velmora
