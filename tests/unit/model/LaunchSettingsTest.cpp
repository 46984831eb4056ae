/*
 * Exercises an AppModel built on the fake devices of ModelHarness: recording cues and their
 * preview, the choice of microphone, and launch at login. Most tests prepare the harness first,
 * call make(), act on the model, and then compare its observable values with what reached the
 * fakes or the reopened preferences. Work queued by the model runs in runUntilIdle(), and delays
 * pass only when the test advances the harness clock, so timings are exact. The parameterised
 * suites pair accepted input with refused input, and a refusal has to leave both the model and the
 * stored values as they were.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "app/model/AppModel.h"
#include "identity/ApplicationIdentity.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ModelHarness;

// GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so each
// other byte becomes an underscore: "volume above" turns into "volume_above". Names must stay
// distinct within a suite after this mapping; "a b" and "a-b" would collide.
std::string nameFor(std::string name)
{
    // The cast matters because std::isalnum has undefined behaviour for a negative char, which a
    // byte of a UTF-8 character can be.
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// A dictation that waits for the microphone's permission: busy until cancelled.
void startDictation(ModelHarness& h, AppModel& model)
{
    // Signing in comes first because attach() is given the model's client, which exists only once
    // an account is signed in.
    h.signIn(model);
    model.voice()->attach(model.client());
    model.voice()->start(VoiceMode::smart, {}, "zh");
    // Runs the queued start as far as the permission wait. Callers then assert busy(), so a
    // dictation that ended early fails there and not in a later, misleading check.
    h.runUntilIdle();
}

// MARK: recording cues

struct SoundCase {
    const char* name;
    bool enabled;
    const char* style;
    // Accepted from 0 to 100, both ends included; the cases for -1 and 101 pin the limits.
    int volume;
    bool taken;
};

class RecordingSound : public ::testing::TestWithParam<SoundCase> { };

// The three values are taken together or not at all. Each refused case has a single bad value and
// carries enabled as false, which differs from the default, so a setter that stored the good
// values before finding the bad one would be caught.
TEST_P(RecordingSound, TakesAllThreeValuesOrNothing)
{
    const auto& c = GetParam();
    ModelHarness h;
    const auto model = h.make();
    model->setRecordingSound(c.enabled, c.style, c.volume);
    // Reads the preferences through a fresh opening, so the checks below see what was really
    // stored and not the model's own copy.
    const auto stored = h.reopenedPreferences();
    if (c.taken) {
        EXPECT_EQ(model->recordingSound.get(), c.enabled);
        EXPECT_EQ(model->recordingCue.get(), c.style);
        EXPECT_EQ(model->recordingVolume.get(), c.volume);
        EXPECT_EQ(stored.boolean("recording-sound"), c.enabled);
        EXPECT_EQ(stored.string("recording-cue"), c.style);
        EXPECT_EQ(stored.integer("recording-volume"), c.volume);
    } else {
        // These are the values of a model with nothing stored: sound on, 暖键, volume 80.
        EXPECT_TRUE(model->recordingSound.get());
        EXPECT_EQ(model->recordingCue.get(), "暖键");
        EXPECT_EQ(model->recordingVolume.get(), 80);
        // Absence is checked, not just the value: writing the defaults back on a refusal would
        // also fail.
        for (const auto* key : {"recording-sound", "recording-cue", "recording-volume"})
            EXPECT_FALSE(stored.contains(key)) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(LaunchSettings, RecordingSound,
    ::testing::Values(SoundCase{"water drop at full volume", false, "水滴", 100, true},
        SoundCase{"silent", true, "轻风", 0, true}, SoundCase{"volume above", false, "水滴", 101, false},
        SoundCase{"volume below", false, "水滴", -1, false}, SoundCase{"unknown style", false, "钢琴", 50, false},
        SoundCase{"empty style", false, "", 50, false}),
    [](const auto& info) { return nameFor(info.param.name); });

// A resource folder whose cue files the fake player can load, for the styles given.
struct CueFolder {
    // Fills the harness's own folder and points h.resources at it. The object keeps nothing
    // itself, and both users create it before h.make(), so the model is built with the resource
    // path already in place.
    CueFolder(ModelHarness& h, const std::vector<std::string>& styles)
    {
        h.resources = h.folder.path() / "resources";
        const auto cues = h.resources / "RecordingCues";
        std::filesystem::create_directories(cues);
        for (const auto& style : styles) {
            // A style consists of two files, one for the start and one for the finish: 水滴 gives
            // 水滴-开始.wav and 水滴-结束.wav.
            for (const auto* suffix : {"-开始.wav", "-结束.wav"}) {
                const auto file = cues / (style + suffix);
                std::ofstream{file} << "RIFF";
                // The fake player has to be told of each file, so a style left out of the list has
                // neither a file nor permission to load.
                h.soundPlayer->allow(file);
            }
        }
    }
};

// Reduces the player's journal to the cues started, in order. "play 暖键-开始" yields "暖键-开始", five
// characters being the length of "play "; entries for stops and volumes are dropped.
std::vector<std::string> plays(const ModelHarness& h)
{
    std::vector<std::string> played;
    for (const auto& entry : h.soundPlayer->journal()) {
        if (entry.starts_with("play "))
            played.push_back(entry.substr(5));
    }
    return played;
}

// Times from the first call: the second preview starts at 300 ms, so its finish is due at 1100 ms.
// The first one's finish would have been due at 800 ms, which lies inside the 799 ms step below,
// so a timer left over from the first preview would add a cue and fail the test.
TEST(LaunchSettings, ASecondPreviewCutsTheFirstOffAndOnlyItsFinishPlays)
{
    ModelHarness h;
    CueFolder folder{h, {"暖键", "水滴"}};
    const auto model = h.make();

    model->previewRecordingCue("暖键", 60);
    h.runUntilIdle();
    EXPECT_EQ(plays(h), (std::vector<std::string>{"暖键-开始"}));
    h.clock.advance(300ms);
    model->previewRecordingCue("水滴", 90);
    h.runUntilIdle();
    // 0.8 s after the second call, not after the first.
    h.clock.advance(799ms);
    // Now at 1099 ms, one millisecond before the finish; the preview still counts as running
    // although only the delay is left.
    EXPECT_EQ(plays(h), (std::vector<std::string>{"暖键-开始", "水滴-开始"}));
    EXPECT_TRUE(model->previewRunning());
    h.clock.advance(1ms);
    EXPECT_EQ(plays(h), (std::vector<std::string>{"暖键-开始", "水滴-开始", "水滴-结束"}));
    EXPECT_FALSE(model->previewRunning());
    // Far beyond either finish time, to show that nothing further is played.
    h.clock.advance(2s);
    EXPECT_EQ(plays(h).size(), 3u);

    // The first set was stopped when the second came; the preview stored nothing.
    const auto& journal = h.soundPlayer->journal();
    const auto stopFirst = std::find(journal.begin(), journal.end(), "stop 暖键-开始");
    const auto startSecond = std::find(journal.begin(), journal.end(), "play 水滴-开始");
    // A missing stop also fails here, because find() then returns end(), which is not before the
    // second start.
    EXPECT_LT(stopFirst, startSecond);
    // The percentage reaches the player as a fraction, 90 as 0.90, and the finish cue uses the
    // volume of the second call.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "volume 水滴-结束 0.90"), journal.end());
    EXPECT_FALSE(h.reopenedPreferences().contains("recording-cue"));
    // The loaded cues stay with the model after the preview is over.
    EXPECT_NE(model->previewCues(), nullptr);
}

struct PreviewCase {
    const char* name;
    // The styles that get files on disk, independent of the style asked for.
    std::vector<std::string> cueFiles;
    const char* style;
    int volume;
    bool busy;
};

class SilentPreview : public ::testing::TestWithParam<PreviewCase> { };

// A refused preview is silent from start to finish and leaves previewRunning() false.
TEST_P(SilentPreview, PlaysNothing)
{
    const auto& c = GetParam();
    ModelHarness h;
    CueFolder folder{h, c.cueFiles};
    const auto model = h.make();
    if (c.busy) {
        startDictation(h, *model);
        ASSERT_TRUE(model->voice()->busy());
    }
    model->previewRecordingCue(c.style, c.volume);
    h.runUntilIdle();
    // Longer than the 0.8 s before a finish cue, so a finish played without its start would be
    // noticed too.
    h.clock.advance(1s);
    EXPECT_TRUE(plays(h).empty());
    EXPECT_FALSE(model->previewRunning());
    if (c.busy) {
        // Ends the dictation still waiting for permission, and the run that follows lets the
        // cancellation complete before the model and the harness are destroyed.
        model->voice()->cancel(VoiceCoordinator::Force::yes);
        h.runUntilIdle();
    }
}

// Files for 暖键 exist in each case, so the busy and out-of-range cases are silent for their own
// reason and not for want of a file.
INSTANTIATE_TEST_SUITE_P(LaunchSettings, SilentPreview,
    ::testing::Values(PreviewCase{"during a recording", {"暖键"}, "暖键", 80, true},
        PreviewCase{"missing files", {"暖键"}, "木语", 80, false},
        PreviewCase{"unknown style", {"暖键"}, "钢琴", 80, false},
        PreviewCase{"volume out of range", {"暖键"}, "暖键", 101, false}),
    [](const auto& info) { return nameFor(info.param.name); });

// MARK: microphone

const MicrophoneDevice kUsb{1, "alsa_input.usb-mic", "USB 麦克风"};
// The second field is the uid, the string that the "microphone-uid" preference holds and that
// selectMicrophone() takes.
const MicrophoneDevice kPipe{2, "pipe-source", "Pipe"};

struct AvailableCase {
    const char* name;
    const char* selected;
    std::vector<MicrophoneDevice> present;
    bool available;
    // True unless a case says otherwise. False makes the harness forget the list, which differs
    // from a known list with no entries.
    bool listKnown = true;
};

class MicrophoneAvailable : public ::testing::TestWithParam<AvailableCase> { };

TEST_P(MicrophoneAvailable, FollowsThePresentInputs)
{
    const auto& c = GetParam();
    ModelHarness h;
    // Stored before make(), so the model starts with this choice as it would after a restart.
    h.store->set("microphone-uid", c.selected);
    h.microphones->set(c.present);
    if (!c.listKnown)
        h.microphones->forget();
    const auto model = h.make();
    EXPECT_EQ(model->microphoneAvailable(), c.available);
}

// The default counts as available even with no input present. A chosen device is looked up by its
// exact uid, so a difference in case alone makes it unavailable.
INSTANTIATE_TEST_SUITE_P(LaunchSettings, MicrophoneAvailable,
    ::testing::Values(AvailableCase{"default with no input", "", {}, true},
        AvailableCase{"chosen and present", "pipe-source", {kUsb, kPipe}, true},
        AvailableCase{"chosen and unplugged", "pipe-source", {kUsb}, false},
        AvailableCase{"compared exactly", "PIPE-SOURCE", {kPipe}, false},
        // No sound server has answered yet: the capture, not a guess, says whether it is there.
        AvailableCase{"chosen before the list is known", "pipe-source", {}, true, false}),
    [](const auto& info) { return nameFor(info.param.name); });

// One model is asked before and after the unplugging, so an answer cached at the first call would
// fail the second.
TEST(LaunchSettings, MicrophoneAvailabilityIsReadAnewEachTime)
{
    ModelHarness h;
    h.store->set("microphone-uid", "pipe-source");
    h.microphones->set({kPipe});
    const auto model = h.make();
    EXPECT_TRUE(model->microphoneAvailable());
    h.microphones->unplug("pipe-source");
    EXPECT_FALSE(model->microphoneAvailable());
}

// The list is the sound server's, published when it changes: the model announces it (the page
// shows the new list) and reads it without asking the server again.
TEST(LaunchSettings, ANewInputListIsAChangeOfTheModel)
{
    ModelHarness h;
    h.microphones->set({kUsb});
    const auto model = h.make();
    int announced = 0;
    // Declared after the counter that the callback refers to, so it is destroyed before it.
    const auto watch = model->changed().subscribe([&] { ++announced; });

    h.microphones->plug(kPipe);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(model->availableMicrophones(), (std::vector<MicrophoneDevice>{kUsb, kPipe}));

    // Sets the very list that plugging in kPipe had produced; an announcement needs a difference
    // in content, not just a call.
    h.microphones->set({kUsb, kPipe});
    EXPECT_EQ(announced, 1) << "the same list again is no news";

    // Going from a known list to an unknown one is a change in itself, hence the second
    // announcement.
    h.microphones->forget();
    EXPECT_EQ(announced, 2);
    EXPECT_TRUE(model->availableMicrophones().empty());
    model->selectMicrophone("pipe-source");
    EXPECT_EQ(model->selectedMicrophoneUID.get(), "") << "nothing is chosen from a list not known";
}

struct SelectCase {
    const char* name;
    const char* uid;
    bool busy;
    bool taken;
};

class SelectMicrophone : public ::testing::TestWithParam<SelectCase> { };

// A choice is taken only if the input is listed, or is the default, and no dictation is busy. A
// refusal leaves the model, the stored uid, the notice and the platform's selection untouched.
TEST_P(SelectMicrophone, ChangesTheChoiceOnlyForAPresentInputOutsideARecording)
{
    const auto& c = GetParam();
    ModelHarness h;
    h.store->set("microphone-uid", "alsa_input.usb-mic");
    h.microphones->set({kUsb, kPipe});
    const auto model = h.make();
    // Starts from none, so the nextRecording notice below can only come from the selection.
    model->microphoneNotice = MicrophoneNotice::none;
    if (c.busy) {
        startDictation(h, *model);
        ASSERT_TRUE(model->voice()->busy());
    }
    model->selectMicrophone(c.uid);
    if (c.taken) {
        EXPECT_EQ(model->selectedMicrophoneUID.get(), c.uid);
        // Exactly one selection reaches the platform, carrying the chosen uid.
        EXPECT_EQ(h.selectedMicrophones, std::vector<std::string>{c.uid});
        EXPECT_EQ(h.reopenedPreferences().string("microphone-uid"), c.uid);
        EXPECT_EQ(model->microphoneNotice.get(), MicrophoneNotice::nextRecording);
    } else {
        EXPECT_EQ(model->selectedMicrophoneUID.get(), "alsa_input.usb-mic");
        EXPECT_TRUE(h.selectedMicrophones.empty());
        EXPECT_EQ(h.reopenedPreferences().string("microphone-uid"), "alsa_input.usb-mic");
        EXPECT_EQ(model->microphoneNotice.get(), MicrophoneNotice::none);
    }
    if (c.busy) {
        model->voice()->cancel(VoiceCoordinator::Force::yes);
        h.runUntilIdle();
    }
}

INSTANTIATE_TEST_SUITE_P(LaunchSettings, SelectMicrophone,
    ::testing::Values(SelectCase{"present", "pipe-source", false, true}, SelectCase{"the default", "", false, true},
        SelectCase{"unplugged", "alsa_input.gone", false, false},
        SelectCase{"during a recording", "pipe-source", true, false},
        SelectCase{"the default during a recording", "", true, false}),
    [](const auto& info) { return nameFor(info.param.name); });

TEST(LaunchSettings, TheFixtureSourceHasNoDeviceToPoint)
{
    ModelHarness h;
    // Set before make(), so it is in the environment the model is built with. The choice then
    // changes in the model, but no device is selected on the platform.
    h.environment["VELMORA_C_UI_FIXTURE"] = "";
    h.microphones->set({kPipe});
    const auto model = h.make();
    model->selectMicrophone("pipe-source");
    EXPECT_EQ(model->selectedMicrophoneUID.get(), "pipe-source");
    EXPECT_TRUE(h.selectedMicrophones.empty());
}

// MARK: launch at login

TEST(LaunchSettings, NoticesReadAsThePageShowsThem)
{
    EXPECT_EQ(launchNoticeText(LaunchNotice::notUpdated),
        "登录项未能更新，请重试或在系统设置中调整" + ApplicationIdentity::appName() + "。");
    EXPECT_EQ(launchNoticeText(LaunchNotice::needsApproval),
        "请在系统设置的登录项中允许" + ApplicationIdentity::appName() + "，然后回到这里。");
    EXPECT_EQ(launchNoticeText(LaunchNotice::trayOnly), "登录电脑时只在托盘显示图标，不主动弹出主窗口。");
    EXPECT_EQ(
        microphoneNoticeText(MicrophoneNotice::nextRecording), "下一段录音使用所选麦克风；不修改系统默认输入设备。");
    // The missing-microphone line is shared with the start notice, so the two places cannot drift
    // apart in wording.
    EXPECT_EQ(microphoneNoticeText(MicrophoneNotice::missing), startNoticeText(StartNotice::microphoneMissing));
    EXPECT_EQ(microphoneNoticeText(MicrophoneNotice::none), "");
}

struct LaunchCase {
    const char* name;
    bool enabledBefore;
    bool approvalBefore;
    // Prepares how the fake login item responds to the next request; empty when it should simply
    // obey.
    std::function<void(testing::FakeLoginItem&)> script;
    bool wish;
    std::vector<bool> requests; // what reached the login item
    bool enabledAfter;
    std::optional<LaunchNotice> notice; // none: unchanged
};

class SetLaunch : public ::testing::TestWithParam<LaunchCase> { };

// The model shows what the login item reports after the request, not the wish: asking for on while
// approval is needed ends with launchEnabled false.
TEST_P(SetLaunch, AsksTheLoginItemAndShowsWhatItReports)
{
    const auto& c = GetParam();
    ModelHarness h;
    h.loginItem->isEnabled = c.enabledBefore;
    h.loginItem->approval = c.approvalBefore;
    const auto model = h.make();
    // A line the cases never leave, so an untouched line shows.
    model->launchNotice = LaunchNotice::notUpdated;
    // Runs after make(), so the model is built on the plain state from enabledBefore and
    // approvalBefore.
    if (c.script)
        c.script(*h.loginItem);
    model->setLaunch(c.wish);
    // An empty list means that a wish matching the current state was not passed on at all.
    EXPECT_EQ(h.loginItem->requests, c.requests);
    EXPECT_EQ(model->launchEnabled.get(), c.enabledAfter);
    EXPECT_EQ(model->launchNotice.get(), c.notice.value_or(LaunchNotice::notUpdated));
}

// Compare "already off" with the pending case: both wish off while off, but a pending approval
// still has to be withdrawn, so false is sent. In "refused off stays on" the request goes out, the
// item keeps its state, and the model goes on showing true.
INSTANTIATE_TEST_SUITE_P(LaunchSettings, SetLaunch,
    ::testing::Values(LaunchCase{"already on", true, false, {}, true, {}, true, {}},
        LaunchCase{"already off", false, false, {}, false, {}, false, {}},
        LaunchCase{"on", false, false, {}, true, {true}, true, LaunchNotice::trayOnly},
        LaunchCase{"off", true, false, {}, false, {false}, false, LaunchNotice::trayOnly},
        LaunchCase{"on needs approval", false, false, [](auto& item) { item.approvalOnEnable = true; }, true, {true},
            false, LaunchNotice::needsApproval},
        LaunchCase{"the same wish while approval is pending asks again", false, true,
            [](auto& item) { item.approvalOnEnable = true; }, false, {false}, false, LaunchNotice::trayOnly},
        LaunchCase{"refused shows the state the item reports", false, false, [](auto& item) { item.refuseNext = true; },
            true, {true}, false, LaunchNotice::notUpdated},
        LaunchCase{"refused off stays on", true, false, [](auto& item) { item.refuseNext = true; }, false, {false},
            true, LaunchNotice::notUpdated}),
    [](const auto& info) { return nameFor(info.param.name); });

} // namespace
} // namespace velmora
