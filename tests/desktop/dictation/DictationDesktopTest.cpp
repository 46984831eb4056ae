// A whole dictation on the test desktop: the voice shortcut typed with XTest, speech
// spoken by espeak-ng into the private sound server's default input and recorded by the
// real microphone, the text made by the stand-in service, pasted into mousepad by the
// real field capture and paste, and read back through AT-SPI. Every wait is on a condition
// with a deadline; the deadline only guards a broken desktop.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../shortcuts/DesktopInput.h"
#include "app/model/AppModel.h"
#include "audio/NativeMicrophone.h"
#include "insertion/TextInsertion.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "support/ChildProcess.h"
#include "support/JsonFields.h"
#include "support/MainLoop.h"
#include "support/ModelHarness.h"
#include "support/PulseTestServer.h"
#include "support/StandinProcess.h"
#include "system/AtSpiFieldAccessibility.h"
#include "system/AtSpiThread.h"
#include "system/GtkSelectionClipboard.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"
#include "system/UngatedMicrophonePermission.h"
#include "system/X11FrontWindow.h"
#include "system/X11HotKeys.h"
#include "system/X11Keyboard.h"
#include "system/XTestKeyInjector.h"

namespace velmora {
namespace {

using testing::ChildProcess;

using namespace std::chrono_literals;
using json = nlohmann::json;
using Phase = VoiceCoordinator::Phase;

// Super+Alt+Space, as the page stores it (control is the Super key here, option Alt).
const ShortcutCombo kVoiceCombo{49, ShortcutCombo::control | ShortcutCombo::option};

class DictationDesk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        AtSpiThread::keepToolkitBridgeAway();
        gtk_init(nullptr, nullptr);
    }

    DictationDesk()
    {
        bootClock.emplace(h.background().executor());
        h.permissions = testing::noPermissions();
        h.permissions.microphone = [] { return MicrophoneAccess::granted; };
        h.permissions.accessibilityPermitted = [] { return true; };
        h.ownPid = getpid();
        h.hotKeysInUse = std::make_shared<X11HotKeys>(keyboard);
        h.store->set("voice-shortcut-combo", encodeShortcutCombo(kVoiceCombo).dump());
        h.textInsertion = std::make_shared<TextInsertion>(InsertionDesktop{fields, front, keys, clipboard, *bootClock});
        h.customize = [this](AppModelServices& services) {
            services.monotonic = &*bootClock;
            services.wall = &wallClock;
            services.makeMicrophone = [this](const std::string&, std::function<void(std::exception_ptr)>) {
                return std::shared_ptr<VoiceAudioSource>{std::make_shared<NativeMicrophone>(
                    h.ui.executor(), h.background().executor(), capture, permission, *bootClock)};
            };
        };
    }

    // Turns the UI executor and the desktop's main loop until `done` holds.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        return testing::pumpUntil(
            [&] {
                h.ui.runUntilIdle();
                return done();
            },
            limit);
    }

    template <typename T> std::optional<T> await(Awaitable<T> work)
    {
        auto task = Task<T>::spawn(h.ui.executor(), std::move(work));
        if (!until([&] { return task.isDone(); }))
            return std::nullopt;
        return task.resultForTesting();
    }

    // What mousepad's focused text shows, read through AT-SPI.
    std::optional<std::string> editorText(pid_t pid)
    {
        const auto focused = await(fields.focus(pid));
        if (!focused || !*focused)
            return std::nullopt;
        const auto value = await(fields.value((*focused)->element));
        return value ? *value : std::nullopt;
    }

    json control(std::string_view method, std::string_view target, const json& body = nullptr)
    {
        const auto reply = standin.send(method, target, {}, body.is_null() ? std::string{} : encodeJson(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.empty() ? json{} : parseJson(reply.body);
    }

    // The stand-in's log of the last voice stream (empty before the first).
    json lastStream()
    {
        const auto all = control("GET", "/_standin/voice-streams");
        return all.empty() ? json::object() : all.back();
    }

    // Typed on the keyboard; true once the X server has delivered both key events to us.
    bool typeShortcut()
    {
        const auto before = keyboard.keyEventsForTesting();
        typist.chord({"LWIN", "LALT"}, "SPCE");
        return until([&] { return keyboard.keyEventsForTesting() >= before + 2; });
    }

    StandinProcess standin;
    testing::PulseTestServer server;
    X11Keyboard keyboard;
    testing::Typist typist;
    SystemWallClock wallClock;
    std::optional<BootClock> bootClock; // on the harness's socket threads, made once they exist
    AtSpiFieldAccessibility fields;
    X11FrontWindow front;
    XTestKeyInjector keys;
    GtkSelectionClipboard clipboard;
    std::shared_ptr<PulseConnection> connection = PulseConnection::shared();
    PulseAudioCapture capture{connection};
    UngatedMicrophonePermission permission;
    // Last, so that the model goes before everything it uses: see ModelHarness::background.
    testing::ModelHarness h;
};

TEST_F(DictationDesk, SpeechDictatedWithTheShortcutIsPastedIntoMousepad)
{
    ASSERT_TRUE(AtSpiThread::shared().connected());
    ASSERT_TRUE(testing::PulseTestServer::available());
    const auto speech = testing::Speech::make(h.folder.path(), "Please write this sentence into the editor.");
    const auto file = std::filesystem::path{std::getenv("HOME")} / "dictated.txt";
    std::ofstream{file}.flush();
    ChildProcess mousepad{{"mousepad", file.string()}};
    ASSERT_GT(mousepad.pid(), 0);
    ASSERT_TRUE(until([&] {
        const auto now = front.front();
        return now && now->pid == mousepad.pid();
    })) << "mousepad never came to the front";
    ASSERT_TRUE(until([&] { return editorText(mousepad.pid()) == std::string{}; })) << "no empty text to write into";

    h.activation->frontmost = mousepad.pid();
    h.activation->active = false;
    const auto model = h.make();
    const std::weak_ptr<AppModel> weak = model;
    model->shortcuts().setHandlers(ShortcutHandlers{.voice =
                                                        [weak] {
                                                            if (const auto self = weak.lock())
                                                                self->dictation().shortcutPressed();
                                                        },
        .lookup = {}});
    control("POST", "/_standin/quota", json{{"voice", 100'000}});
    const auto client
        = std::make_shared<ConsumerServiceClient>(ConsumerServiceClient::parseEndpoint(standin.endpoint()),
            standin.signIn("dictation-desk-device"), h.background().executor());
    ConsumerAccountSnapshot snapshot;
    snapshot.account.id = "acct-1";
    snapshot.quota.voice.availableUnits = 100'000;
    model->account().install(client, snapshot, false, false);
    model->voice()->attach(client);

    // The first press starts the recording and captures mousepad's field.
    ASSERT_TRUE(typeShortcut());
    ASSERT_TRUE(until([&] { return model->voice()->phase().get() == Phase::recording; }))
        << model->voice()->notice().get();
    ASSERT_TRUE(until([&] { return model->dictation().insertionTarget() != nullptr; }));
    EXPECT_TRUE(model->dictation().insertionTarget()->canVerify());
    {
        const testing::FifoWriter writer{server.defaultFifo(), speech.input};
        // The stand-in is asked now and then, not after every handler: each question is a
        // blocking request of its own.
        const auto expectedBytes = speech.seconds() * 32'000.0;
        auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(until([&] {
            if (std::chrono::steady_clock::now() - asked < 100ms)
                return false;
            asked = std::chrono::steady_clock::now();
            const auto stream = lastStream();
            return stream.contains("audioBytes") && stream["audioBytes"].get<double>() >= expectedBytes * 0.98;
        })) << model->voice()->notice().get();
    }

    // The second press ends it; the text comes back and is pasted where the user was.
    ASSERT_TRUE(typeShortcut());
    ASSERT_TRUE(until([&] { return model->voice()->phase().get() == Phase::completed; }))
        << model->voice()->notice().get();
    ASSERT_TRUE(model->voice()->result().get());
    const auto text = model->voice()->result().get()->result;
    const auto id = model->voice()->result().get()->id;
    EXPECT_TRUE(text.starts_with("录音")) << text;
    ASSERT_TRUE(until([&] { return model->dictation().insertionStatus().get() == InsertionStatus::confirmed; }))
        << insertionStatusText(model->dictation().insertionStatus()) << " "
        << insertionNoticeText(model->dictation().insertionNotice());
    EXPECT_EQ(editorText(mousepad.pid()), text);

    // The service hears how it went.
    json task;
    ASSERT_TRUE(until([&] {
        task = control("GET", "/_standin/voice-tasks")[id];
        return task.contains("metrics") && !task["metrics"].empty();
    }));
    EXPECT_EQ(task["metrics"][0]["insertion"], "confirmed");
    EXPECT_EQ(task["metrics"][0]["interaction"], "crossApp");
    EXPECT_TRUE(model->onboarding->crossAppConfirmed);

    // Signing out ends the edit watch that follows a confirmed paste.
    model->account().clear();
    model->voice()->attach(nullptr);
    EXPECT_TRUE(until([&] { return !model->dictation().learningRunning() && !model->voice()->busy(); }));
}

} // namespace
} // namespace velmora
