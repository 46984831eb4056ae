/*
 * Checks what an AppModel holds straight after ModelHarness::make() and what its setters then
 * write. A test first seeds the harness with stored preferences, login item state, environment or
 * folders, because the expectations are about values taken up during construction, and only then
 * builds the model. Persistence is checked through reopenedPreferences(), not by asking the model,
 * so a setter that changed only its own property would be caught. Work that construction merely
 * queues appears once runUntilIdle() has run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "app/model/FixtureMicrophone.h"
#include "support/Digest.h"
#include "support/LoginTesting.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::ModelHarness;

struct StoredCase {
    const char* name;
    // A key left out of this object is not stored at all, so the row expects the model's default
    // for it.
    nlohmann::json stored; // key → value written before launch
    bool automaticInsertion;
    VoiceMode mode;
    const char* myLanguage;
    const char* targetLanguage;
};

class StoredValues : public ::testing::TestWithParam<StoredCase> { };

// Every fallback works per key: a stored value that the model can't use counts as absent and does
// not disturb the others. Storing the text "false" for the Boolean therefore gives the default
// true, not false.
TEST_P(StoredValues, BecomeTheInitialProperties)
{
    const auto& c = GetParam();
    ModelHarness h;
    // The row "nothing" iterates over an empty object and writes nothing, which pins the four
    // defaults: true, smart, zh and en.
    for (const auto& [key, value] : c.stored.items())
        h.store->set(key, value);
    const auto model = h.make();
    EXPECT_EQ(model->automaticInsertion(), c.automaticInsertion);
    EXPECT_EQ(model->mode(), c.mode);
    EXPECT_EQ(model->myLanguage(), c.myLanguage);
    EXPECT_EQ(model->targetLanguage(), c.targetLanguage);
}

// Mode names match exactly, so "Original" falls back to smart. The code "ko" is accepted as a
// target but not as the spoken language. An equal pair en/en survives loading, although
// setLanguages("en", "en") would turn the target into zh.
INSTANTIATE_TEST_SUITE_P(Model, StoredValues,
    ::testing::Values(StoredCase{"nothing", nlohmann::json::object(), true, VoiceMode::smart, "zh", "en"},
        StoredCase{"all set",
            {{"automatic-insertion", false}, {"voice-mode", "original"}, {"my-language", "ja"},
                {"target-language", "ko"}},
            false, VoiceMode::original, "ja", "ko"},
        StoredCase{"text instead of a Boolean", {{"automatic-insertion", "false"}}, true, VoiceMode::smart, "zh", "en"},
        StoredCase{"mode in another case", {{"voice-mode", "Original"}}, true, VoiceMode::smart, "zh", "en"},
        StoredCase{"a target-only code as spoken", {{"my-language", "ko"}}, true, VoiceMode::smart, "zh", "en"},
        StoredCase{"an unknown target", {{"target-language", "fr"}}, true, VoiceMode::smart, "zh", "en"},
        StoredCase{"an equal pair stays", {{"my-language", "en"}, {"target-language", "en"}}, true, VoiceMode::smart,
            "en", "en"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a parameter name, so "all set"
        // becomes "all_set". Names must still differ after the replacement, since duplicates are
        // refused.
        std::string name = info.param.name;
        // The cast matters for bytes above 127: std::isalnum is undefined for a negative char.
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ModelConstruction, ReadsCueSettingsMicrophoneAndLaunchItem)
{
    ModelHarness h;
    h.store->set("recording-sound", false);
    h.store->set("recording-cue", "木语");
    // One past 100 is not clamped to 100; the model is expected to report 80 instead.
    h.store->set("recording-volume", 101);
    h.store->set("microphone-uid", "alsa_input.usb");
    // Enabled and waiting for approval can hold together: the switch then reads as on, and the
    // notice carries the rest.
    h.loginItem->isEnabled = true;
    h.loginItem->approval = true;
    const auto model = h.make();
    EXPECT_FALSE(model->recordingSound);
    EXPECT_EQ(model->recordingCue.get(), "木语");
    EXPECT_EQ(model->recordingVolume.get(), 80);
    EXPECT_EQ(model->selectedMicrophoneUID.get(), "alsa_input.usb");
    // The stored identifier must reach the microphone itself, not just the property shown to the
    // user.
    EXPECT_EQ(h.microphoneDevice, "alsa_input.usb");
    EXPECT_TRUE(model->launchEnabled);
    EXPECT_EQ(model->launchNotice.get(), LaunchNotice::needsApproval);
    EXPECT_EQ(h.voiceOverlay->microphone, model->nativeMicrophone());
}

TEST(ModelConstruction, SendsAndAwaitsNothingButStartsTheNetworkMonitor)
{
    ModelHarness h;
    const auto model = h.make();
    // A request started from a queued coroutine would only show up after this run, so the checks
    // below would prove little without it.
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
    // Only the two background loops wait: the permission retry and the periodic refresh.
    EXPECT_EQ(h.clock.pendingSleeps(), 2u);
    EXPECT_TRUE(h.keychain->calls().empty());
    EXPECT_EQ(h.reachabilityStarts, 1);
    EXPECT_EQ(loginNoticeText(model->login().notice()), "正在检查登录服务…");
    EXPECT_FALSE(model->client());
}

TEST(ModelConstruction, DeviceIdentifier)
{
    struct Case {
        // Without a value, no "device-id" is stored before launch.
        std::optional<std::string> stored;
        bool keeps;
    };
    const Case cases[] = {
        {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", true},
        {"not-a-uuid", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        if (c.stored)
            h.store->set("device-id", *c.stored);
        const auto model = h.make();
        // A replacement identifier can't be predicted, so only its form and its difference from
        // the stored text are checked. For the row without a stored value the comparison with an
        // empty optional is true by itself.
        if (c.keeps)
            EXPECT_EQ(model->deviceID(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
        else
            EXPECT_TRUE(isUuid(model->deviceID()) && model->deviceID() != c.stored);
        // Stored back at once, in upper case, also when it was read from there.
        EXPECT_EQ(h.reopenedPreferences().string("device-id"), model->deviceID());
    }
}

TEST(ModelConstruction, ForeignBuildKeepsEverythingInMemory)
{
    ModelHarness h;
    h.ownsPreferences = false;
    h.store->set("voice-mode", "original");
    const auto first = h.make();
    EXPECT_EQ(first->preferences(), nullptr);
    EXPECT_EQ(first->mode(), VoiceMode::smart); // nothing is read
    first->setAutomaticInsertion(false);
    first->setMode(VoiceMode::original);
    first->setLanguages("ja", "ko");

    // A second model from the same harness would pick up anything the first one had left behind,
    // so its defaults show that the three setters persisted nothing.
    const auto second = h.make();
    EXPECT_TRUE(second->automaticInsertion());
    EXPECT_EQ(second->mode(), VoiceMode::smart);
    EXPECT_EQ(second->myLanguage(), "zh");
    EXPECT_EQ(second->targetLanguage(), "en");
    EXPECT_NE(first->deviceID(), second->deviceID());
    const auto file = h.reopenedPreferences();
    // Just the key seeded above remains; not even "device-id" was added, which is why the two
    // models have different identifiers.
    EXPECT_EQ(file.keys(), std::vector<std::string>{"voice-mode"});
    // The one key every build keeps in the file.
    EXPECT_EQ(second->standardPreferences(), &*h.store);
}

TEST(ModelConstruction, FixtureVariableSelectsTheFixtureSourceEvenWhenEmpty)
{
    ModelHarness h;
    h.environment["VELMORA_C_UI_FIXTURE"] = "";
    const auto model = h.make();
    EXPECT_EQ(model->nativeMicrophone(), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<FixtureMicrophone>(model->audioSource()), nullptr);
    // No native microphone is made, so no device is ever chosen for one.
    EXPECT_FALSE(h.microphoneDevice.has_value());
    ASSERT_TRUE(h.voiceOverlay);
    EXPECT_EQ(h.voiceOverlay->microphone, nullptr); // the bar is made without a microphone
}

TEST(ModelConstruction, FixtureSourceYieldsOneSilentChunkThenWaits)
{
    ManualExecutor ui;
    FixtureMicrophone microphone;
    bool allowed = false;
    // The coroutine writes through references to these locals, so it has to finish, here through
    // runUntilIdle(), before they are read or go out of scope.
    auto authorize = [&]() -> Awaitable<void> { allowed = co_await microphone.authorize(); };
    (void)Task<void>::spawnCallable(ui.executor(), authorize);
    ui.runUntilIdle();
    EXPECT_TRUE(allowed);
    const auto stream = microphone.start();
    EXPECT_EQ(stream->bufferedCount(), 1u);
    microphone.stop();
    EXPECT_TRUE(stream->isEnded());
}

TEST(ModelConstruction, WithoutDictionaryFolderOrVault)
{
    ModelHarness h;
    h.resources = h.folder / "resources"; // exists without "Dictionary"
    std::filesystem::create_directories(h.resources);
    h.endpoint = boost::urls::url{"http://example.com"}; // a vault refuses plain HTTP off loopback
    const auto model = h.make();
    // Neither gap stops construction; code that uses the dictionary or the vault has to expect
    // null.
    EXPECT_EQ(model->lookup().dictionary, nullptr);
    EXPECT_EQ(model->account().vault(), nullptr);
}

TEST(ModelConstruction, ModelGoneLeavesCallbacksHarmless)
{
    ModelHarness h;
    auto model = h.make();
    // Holding the coordinator on its own lets its callbacks be called after the model is
    // destroyed.
    const auto voice = model->voice();
    std::weak_ptr<AppModel> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired()); // nothing it made keeps it alive
    voice->onPermissionBlocked();
    voice->onPermissionGranted();
    h.runUntilIdle();
    EXPECT_TRUE(h.transport->requests().empty());
}

TEST(ModelSettings, SetLanguages)
{
    struct Case {
        const char* spoken;
        const char* target;
        const char* myLanguage;
        const char* targetLanguage;
        std::vector<std::string> written;
    };
    // An unsupported code on either side rejects the whole pair: ko/en and zh/fr change nothing.
    // An equal pair keeps the spoken language and moves the target, to zh for en/en and ja/ja, and
    // to en for zh/zh, which is already the current pair and so writes nothing.
    const Case cases[] = {
        {"en", "en", "en", "zh", {"my-language", "target-language"}}, {"zh", "zh", "zh", "en", {}},
        {"ja", "ja", "ja", "zh", {"my-language", "target-language"}},
        {"ja", "ko", "ja", "ko", {"my-language", "target-language"}}, {"ko", "en", "zh", "en", {}},
        {"zh", "fr", "zh", "en", {}}, {"zh", "en", "zh", "en", {}}, // the current values write nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.spoken} + "/" + c.target);
        ModelHarness h;
        const auto model = h.make();
        const auto before = h.reopenedPreferences().keys();
        model->setLanguages(c.spoken, c.target);
        EXPECT_EQ(model->myLanguage(), c.myLanguage);
        EXPECT_EQ(model->targetLanguage(), c.targetLanguage);
        auto keys = h.reopenedPreferences().keys();
        // Construction has already stored the identifier, so it is removed before comparing what
        // setLanguages() wrote.
        std::erase(keys, "device-id");
        EXPECT_EQ(keys, c.written);
    }
}

TEST(ModelSettings, PersistingSettersWriteEveryAssignment)
{
    ModelHarness h;
    const auto model = h.make();
    // Changing the store behind the model's back makes the write visible: a setter that skipped
    // equal values would leave "something else" there.
    h.store->set("voice-mode", "something else");
    model->setMode(VoiceMode::smart); // the current value: written again
    EXPECT_EQ(h.reopenedPreferences().string("voice-mode"), "smart");
    model->setAutomaticInsertion(false);
    EXPECT_EQ(h.reopenedPreferences().boolean("automatic-insertion"), false);

    int announcements = 0;
    // Connected only now, so the earlier setters are not counted; assigning the current mode must
    // still announce once.
    model->changed().connect([&] { ++announcements; });
    model->setMode(VoiceMode::smart);
    EXPECT_EQ(announcements, 1);
}

TEST(ModelSettings, LoginPhone)
{
    ModelHarness h;
    const auto model = h.make();
    model->login().setPhone("13800000000");
    LoginTesting{model->login()}.holdChallenge(true);
    LoginTesting{model->login()}.code() = std::string{"123456"};

    model->login().setPhone("13800000000"); // the same text keeps both
    EXPECT_TRUE(model->login().challenge().has_value());
    EXPECT_EQ(model->login().code().get(), "123456");

    // A challenge and its code belong to one number, so a different number has to drop both.
    model->login().setPhone("13800000001");
    EXPECT_FALSE(model->login().challenge().has_value());
    EXPECT_EQ(model->login().code().get(), "");
}

} // namespace
} // namespace velmora
