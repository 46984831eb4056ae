#include "BridgeFixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/AccountTesting.h"
#include "support/FakeVoiceChannel.h"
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

    void start(bool lookupPanel = false, bool meterShown = true, bool recordingViewShown = true)
    {
        f.harness.useNativeMicrophone = true;
        f.model = f.harness.make();
        f.model->voice()->attach(service);
        f.makeReady(lookupPanel);
        if (meterShown)
            showMeter(true);
        if (recordingViewShown)
            showRecordingView(true);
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
    void showRecordingView(bool shown) { f.post({{"action", "recordingView"}, {"shown", shown}}); }
    // The same with the voice stream open and ready, its start's changes pushed.
    void startLive(bool lookupPanel = false, bool recordingViewShown = true)
    {
        start(lookupPanel, /*meterShown=*/false, recordingViewShown);
        service->creates.answer(FakeVoiceService::creationFor(service->creations().back().taskId));
        f.harness.runUntilIdle();
        ASSERT_FALSE(service->channels().empty());
        auto& channel = *service->channels().back();
        channel.connects.answer();
        f.harness.runUntilIdle();
        channel.audioSends.respondWith([] { return std::monostate{}; });
        channel.deliver(VoiceUpdate::Ready{});
        f.harness.runUntilIdle();
        ASSERT_EQ(f.model->voice()->phase().get(), VoiceCoordinator::Phase::recording);
        f.harness.clock.advance(ApprovedInterface::Coordinator::kRecordingStateInterval);
        f.harness.clock.advance(ApprovedInterface::Coordinator::kRecordingStateInterval);
    }
    // The voice stream's running text of the first sentence becomes `text`.
    void hear(std::string text)
    {
        ASSERT_FALSE(service->channels().empty());
        service->channels().back()->deliver(
            VoiceUpdate::Transcript{.sentenceId = 1, .text = std::move(text), .final = false});
        f.harness.runUntilIdle();
    }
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

using Json = nlohmann::ordered_json;

// The running text changes with nearly every transcript; each whole state is some
// kilobytes the page compiles, reads and renders. While only the recording keys change,
// only what changed of them goes, at most once per interval.
TEST(RecordingChannel, WhileOnlyTheRunningTextAndSecondsChangeOnlyTheyGo)
{
    Recording r;
    r.startLive();
    const auto pushes = r.f.pushes();
    r.hear("今天");
    ASSERT_EQ(r.f.recordings(), (std::vector<Json>{{{"original", "今天"}}})) << "the first change goes at once";
    r.f.harness.clock.advance(30ms);
    r.hear("今天下午");
    r.hear("今天下午三点");
    r.f.harness.clock.advance(69ms);
    EXPECT_EQ(r.f.recordings().size(), 1U);
    r.f.harness.clock.advance(1ms);
    ASSERT_EQ(r.f.recordings().size(), 2U);
    EXPECT_EQ(r.f.recordings().back(), (Json{{"original", "今天下午三点"}})) << "the interval's last text";

    // A second of recording: the seconds alone, without the text the page has.
    r.f.harness.clock.advance(1s);
    ASSERT_EQ(r.f.recordings().size(), 3U);
    EXPECT_EQ(r.f.recordings().back(), (Json{{"seconds", 1}}));
    EXPECT_EQ(r.f.pushes(), pushes) << "no whole state while only the recording keys changed";
}

TEST(RecordingChannel, TextThePageAlreadyHasIsNotSentAgain)
{
    Recording r;
    r.startLive();
    r.hear("开会");
    ASSERT_EQ(r.f.recordings().size(), 1U);
    // Changed and changed back within one interval: the page has it.
    r.hear("开会了");
    r.hear("开会");
    r.f.harness.clock.advance(100ms);
    EXPECT_EQ(r.f.recordings().size(), 1U);

    // Text that went with a whole state is what the page has as well.
    const auto pushes = r.f.pushes();
    r.f.harness.clock.advance(50ms);
    r.hear("开会吧");
    r.f.model->recordingVolume = 7;
    r.f.harness.runUntilIdle();
    r.f.harness.clock.advance(50ms);
    ASSERT_EQ(r.f.pushes(), pushes + 1);
    EXPECT_EQ(r.f.lastState()["original"], "开会吧");
    r.hear("开会吧，");
    r.hear("开会吧");
    r.f.harness.clock.advance(100ms);
    EXPECT_EQ(r.f.recordings().size(), 1U);

    r.f.harness.clock.advance(100ms);
    r.hear("开会吧，");
    ASSERT_EQ(r.f.recordings().size(), 2U);
    EXPECT_EQ(r.f.recordings().back(), (Json{{"original", "开会吧，"}}));
}

// Anything else that changes with the text goes whole, with the text; so does every state
// once the recording ends, and each state shows the page what the model has.
TEST(RecordingChannel, EveryWholeStateCarriesTheTextUpToTheFinalOne)
{
    Recording r;
    r.startLive();
    r.hear("第一句");
    const auto pushes = r.f.pushes();
    const auto messages = r.f.recordings().size();

    r.f.harness.clock.advance(50ms);
    r.hear("第一句第二");
    AccountTesting{r.f.model->account()}.notice() = accountLine("x");
    r.f.harness.runUntilIdle();
    r.f.harness.clock.advance(50ms);
    ASSERT_EQ(r.f.pushes(), pushes + 1);
    EXPECT_EQ(r.f.recordings().size(), messages);
    EXPECT_EQ(r.f.lastState()["original"], "第一句第二");
    EXPECT_EQ(r.f.lastState()["accountNotice"], accountNoticeText(accountLine("x")));
    EXPECT_EQ(r.f.lastState()["revision"], r.f.coordinator->revision())
        << "a state looked at but not sent takes no revision";

    // The last words came just before the stop: the state of the stop carries them.
    r.f.harness.clock.advance(100ms);
    r.hear("第一句第二句");
    r.f.harness.clock.advance(10ms);
    r.hear("第一句第二句完了");
    r.f.model->voice()->finish();
    r.f.harness.runUntilIdle();
    ASSERT_EQ(r.f.pushes(), pushes + 2);
    EXPECT_NE(r.f.lastState()["voicePhase"], "recording");
    EXPECT_EQ(r.f.lastState()["original"], "第一句第二句完了");
    EXPECT_EQ(r.f.recordings().size(), messages + 1) << "only the text heard alone went on its own";
    EXPECT_EQ(r.f.recordings().back(), (Json{{"original", "第一句第二句"}}));
    r.f.harness.clock.advance(1s);
    EXPECT_EQ(r.f.recordings().size(), messages + 1);
}

TEST(RecordingChannel, APageReloadedMidRecordingGetsTheCurrentTextAndThenWhatChanges)
{
    Recording r;
    r.startLive();
    r.hear("重新");
    r.f.harness.clock.advance(100ms);
    const auto messages = r.f.recordings().size();
    r.f.post({{"action", "ready"}});
    EXPECT_EQ(r.f.lastState()["original"], "重新");
    EXPECT_EQ(r.f.lastState()["voicePhase"], "recording");

    // The new page has not said that it shows the recording yet.
    r.f.harness.clock.advance(100ms);
    r.hear("重新加载");
    r.f.harness.clock.advance(100ms);
    EXPECT_EQ(r.f.recordings().size(), messages);
    r.showRecordingView(true);
    ASSERT_EQ(r.f.recordings().size(), messages + 1) << "what changed since its state goes at once";
    EXPECT_EQ(r.f.recordings().back(), (Json{{"original", "重新加载"}}));
}

// The running text goes only where the page shows it; what the page missed reaches it
// once it shows it again: the text alone when only the view was away, the whole state
// when pushes were skipped for a hidden window.
TEST(RecordingChannel, NothingGoesWhileNoViewOfItIsOnScreenAndWhatWasMissedFollows)
{
    struct Case {
        const char* name;
        bool lookupPanel;
        bool viewSaidShown;
        std::function<void(Recording&)> leave;
        std::function<void(Recording&)> back; // none: it never shows the text
        bool backWithWholeState;
    };
    const std::vector<Case> cases{
        {"never said", false, false, [](Recording&) {}, [](Recording& r) { r.showRecordingView(true); }, false},
        {"view left", false, true, [](Recording& r) { r.showRecordingView(false); },
            [](Recording& r) { r.showRecordingView(true); }, false},
        {"window hidden", false, true, [](Recording& r) { r.f.host->setVisible(false); },
            [](Recording& r) {
                r.f.host->setVisible(true);
                r.f.harness.runUntilIdle();
            },
            true},
        {"lookup panel", true, false, [](Recording& r) { r.showRecordingView(true); }, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        r.startLive(c.lookupPanel, c.viewSaidShown);
        c.leave(r);
        const auto pushes = r.f.pushes();
        const auto messages = r.f.recordings().size();
        for (const auto* text : {"看不见", "看不见的", "看不见的字"}) {
            r.hear(text);
            r.f.harness.clock.advance(100ms);
        }
        r.f.harness.clock.advance(1s);
        EXPECT_EQ(r.f.recordings().size(), messages);
        EXPECT_EQ(r.f.pushes(), pushes);
        if (!c.back)
            continue;
        c.back(r);
        if (c.backWithWholeState) {
            ASSERT_EQ(r.f.pushes(), pushes + 1);
            EXPECT_EQ(r.f.lastState()["original"], "看不见的字");
            EXPECT_EQ(r.f.lastState()["seconds"], 1);
            EXPECT_EQ(r.f.recordings().size(), messages);
        } else {
            ASSERT_EQ(r.f.recordings().size(), messages + 1);
            EXPECT_EQ(r.f.recordings().back(), (Json{{"original", "看不见的字"}, {"seconds", 1}}));
            EXPECT_EQ(r.f.pushes(), pushes);
        }
    }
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
