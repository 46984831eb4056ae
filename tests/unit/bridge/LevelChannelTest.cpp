#include "BridgeFixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/AccountTesting.h"
#include "support/FakeVoiceService.h"
#include "support/TempDirectory.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// A recording under way in a real voice session over a real NativeMicrophone; the test
// plays the audio thread.
struct Recording {
    BridgeFixture f;
    std::shared_ptr<FakeVoiceService> service = std::make_shared<FakeVoiceService>();

    void start(bool lookupPanel = false, bool meterShown = true)
    {
        f.harness.useNativeMicrophone = true;
        f.model = f.harness.make();
        f.model->voice()->attach(service);
        f.makeReady(lookupPanel);
        if (meterShown)
            showMeter(true);
        f.model->voice()->start(VoiceMode::smart, {}, "zh");
        f.harness.runUntilIdle();
        ASSERT_EQ(f.model->voice()->phase().get(), VoiceCoordinator::Phase::recording);
        // The start's own changes reach the page (while recording, at the interval's end),
        // and an interval passes after that push.
        f.harness.clock.advance(ApprovedInterface::Coordinator::kRecordingStateInterval);
        f.harness.clock.advance(ApprovedInterface::Coordinator::kRecordingStateInterval);
    }
    ~Recording()
    {
        f.model->voice()->cancel(VoiceCoordinator::Force::yes);
        f.harness.runUntilIdle();
        // Calls the service never answered end here, so that no session outlives the test.
        const auto end = std::make_exception_ptr(std::runtime_error{"test over"});
        while (service->creates.pending() + service->cancels.pending() + service->statuses.pending() > 0) {
            service->creates.failAll(end);
            service->cancels.failAll(end);
            service->statuses.failAll(end);
            f.harness.runUntilIdle();
        }
    }
    void showMeter(bool shown) { f.post({{"action", "levelMeter"}, {"shown", shown}}); }
    // One buffer of audio at `amplitude`; its level reaches the UI.
    void play(float amplitude)
    {
        ASSERT_TRUE(f.harness.audioCapture.playFloats(std::vector<float>(480, amplitude)));
        f.harness.runUntilIdle();
    }
};

double levelOf(const std::string& script)
{
    const auto open = script.rfind('(');
    return std::stod(script.substr(open + 1));
}

TEST(LevelChannel, TheFirstLevelGoesAtOnceThenTheLatestOnePerFiftyMilliseconds)
{
    Recording r;
    r.start();
    const auto statePushes = r.f.pushes();
    r.play(0.05F);
    ASSERT_EQ(r.f.levels().size(), 1U);
    // Two quiet buffers, then a loud one: the interval ends with the loud one's level.
    r.play(0.01F);
    r.play(0.01F);
    r.play(0.9F);
    r.f.harness.clock.advance(49ms);
    EXPECT_EQ(r.f.levels().size(), 1U);
    r.f.harness.clock.advance(1ms);
    ASSERT_EQ(r.f.levels().size(), 2U);
    EXPECT_GT(levelOf(r.f.levels()[1]), levelOf(r.f.levels()[0]));

    // A quiet interval closes the channel; the next level goes out at once again.
    r.f.harness.clock.advance(200ms);
    EXPECT_EQ(r.f.levels().size(), 2U);
    r.play(0.3F);
    EXPECT_EQ(r.f.levels().size(), 3U);
    // Levels are no state push.
    EXPECT_EQ(r.f.pushes(), statePushes);
}

// Silence gives the same level with every buffer: the page already shows it.
TEST(LevelChannel, ALevelThePageAlreadyShowsIsNotSentAgain)
{
    Recording r;
    r.start();
    r.play(0.0F);
    ASSERT_EQ(r.f.levels().size(), 1U);
    r.play(0.0F);
    r.f.harness.clock.advance(50ms);
    EXPECT_EQ(r.f.levels().size(), 1U) << "the interval ended on the level shown";
    for (int i = 0; i < 5; ++i) {
        r.play(0.0F);
        r.f.harness.clock.advance(50ms);
    }
    EXPECT_EQ(r.f.levels().size(), 1U);

    // A state push may reset the page's meter: the same level then goes again.
    AccountTesting{r.f.model->account()}.notice() = accountLine("x");
    r.f.harness.runUntilIdle();
    r.play(0.0F);
    ASSERT_EQ(r.f.levels().size(), 2U);
    EXPECT_EQ(r.f.levels()[1], r.f.levels()[0]);
    r.f.harness.clock.advance(50ms);

    // Another level goes at once (the resampler's first output after the silence is
    // still silent).
    for (int i = 0; i < 10 && r.f.levels().size() < 3; ++i)
        r.play(0.4F);
    ASSERT_EQ(r.f.levels().size(), 3U);
    EXPECT_GT(levelOf(r.f.levels()[2]), 0);
}

TEST(LevelChannel, OnlyTheVisibleMainWindowWhileRecordingGetsLevels)
{
    {
        Recording panel;
        panel.start(/*lookupPanel=*/true);
        panel.play(0.5F);
        EXPECT_TRUE(panel.f.levels().empty());
    }
    {
        Recording hidden;
        hidden.start();
        hidden.f.host->setVisible(false);
        hidden.play(0.5F);
        EXPECT_TRUE(hidden.f.levels().empty());
    }
    {
        Recording processing;
        processing.start();
        processing.f.model->voice()->finish();
        processing.f.harness.runUntilIdle();
        ASSERT_NE(processing.f.model->voice()->phase().get(), VoiceCoordinator::Phase::recording);
        processing.f.harness.audioCapture.playFloats(std::vector<float>(480, 0.5F));
        processing.f.harness.runUntilIdle();
        EXPECT_TRUE(processing.f.levels().empty());
    }
}

// A level no meter shows would only keep the web view drawing: the page says when its
// meter is on screen, and a page just loaded has said nothing yet.
TEST(LevelChannel, LevelsGoOnlyWhileThePageSaysItsMeterIsOnScreen)
{
    Recording r;
    r.start(/*lookupPanel=*/false, /*meterShown=*/false);
    r.play(0.5F);
    r.f.harness.clock.advance(50ms);
    EXPECT_TRUE(r.f.levels().empty()) << "no meter reported yet";

    r.showMeter(true);
    r.play(0.5F);
    ASSERT_EQ(r.f.levels().size(), 1U) << "the first level after the meter came into view goes at once";

    r.f.harness.clock.advance(50ms);
    r.showMeter(false);
    for (const float amplitude : {0.2F, 0.7F, 0.1F}) {
        r.play(amplitude);
        r.f.harness.clock.advance(50ms);
    }
    EXPECT_EQ(r.f.levels().size(), 1U) << "the meter scrolled or switched away";

    // Back on screen, the next level goes at once.
    r.showMeter(true);
    r.play(0.5F);
    ASSERT_EQ(r.f.levels().size(), 2U);

    // A reloaded page starts without a meter.
    r.f.harness.clock.advance(50ms);
    r.f.post({{"action", "ready"}});
    r.play(0.9F);
    r.f.harness.clock.advance(50ms);
    EXPECT_EQ(r.f.levels().size(), 2U);
}

// While recording, the voice stream's running text changes with every audio frame and
// every push is the whole state: the model's changes reach the page at most once per
// interval, the last of them always, and the recording's end at once.
TEST(RecordingPushes, TheModelsChangesGoAtMostOncePerIntervalAndTheEndAtOnce)
{
    Recording r;
    r.start();
    r.f.harness.clock.advance(1s); // the seconds shown change
    r.f.harness.clock.advance(200ms);
    const auto before = r.f.pushes();
    r.f.model->recordingVolume = 1;
    r.f.harness.runUntilIdle();
    ASSERT_EQ(r.f.pushes(), before + 1) << "the first change after a quiet spell goes at once";
    for (const int volume : {2, 3}) {
        r.f.harness.clock.advance(30ms);
        r.f.model->recordingVolume = volume;
        r.f.harness.runUntilIdle();
    }
    r.f.harness.clock.advance(39ms);
    EXPECT_EQ(r.f.pushes(), before + 1);
    r.f.harness.clock.advance(1ms);
    ASSERT_EQ(r.f.pushes(), before + 2);
    EXPECT_EQ(r.f.lastState()["recordingVolume"], 3);

    r.f.harness.clock.advance(10ms);
    r.f.model->recordingVolume = 4;
    r.f.model->voice()->finish();
    r.f.harness.runUntilIdle();
    ASSERT_EQ(r.f.pushes(), before + 3) << "the recording's end waits for no interval";
    EXPECT_EQ(r.f.lastState()["recordingVolume"], 4);
    EXPECT_NE(r.f.lastState()["voicePhase"], "recording");
    r.f.harness.clock.advance(100ms);
    EXPECT_EQ(r.f.pushes(), before + 3);
}

TEST(LevelChannel, AModelWithoutTheDesktopMicrophoneSendsNoLevel)
{
    BridgeFixture f;
    f.harness.environment["VELMORA_C_UI_FIXTURE"] = "";
    f.makeReady();
    EXPECT_EQ(f.model->nativeMicrophone(), nullptr);
    f.coordinator->sendLevel(0.5);
    EXPECT_TRUE(f.levels().empty());
}

// GTK sets the user's locale: under a decimal comma printf would write "0,5" and the
// call would get two arguments.
TEST(LevelChannel, ALevelUnderADecimalCommaLocaleIsOneNumber)
{
    TempDirectory locales;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef failed";
    ScopedEnvironment path("LOCPATH", locales.path().string());
    Recording r;
    r.start();
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    r.f.coordinator->sendLevel(0.25);
    AccountTesting{r.f.model->account()}.notice() = accountLine("x");
    r.f.harness.runUntilIdle();
    std::setlocale(LC_ALL, "C");
    ASSERT_FALSE(r.f.levels().empty());
    EXPECT_EQ(r.f.levels().back(), "window.velmoraLevel && window.velmoraLevel(0.25)");
    EXPECT_EQ(r.f.lastState()["accountNotice"], accountNoticeText(accountLine("x"))); // the state still parses
}

} // namespace
} // namespace velmora::testing
