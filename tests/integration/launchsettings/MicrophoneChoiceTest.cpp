/*
 * Follows a microphone from the sound server through PulseMicrophoneDevices into the model, its
 * selection and the stored preference, then unplugs it.
 */
#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "support/ModelHarness.h"
#include "support/PulseTestServer.h"
#include "system/PulseConnection.h"
#include "system/PulseMicrophoneDevices.h"

namespace velmora {
namespace {

// A pipe input of the sound server is offered, chosen and stored; once it is unplugged the
// choice stands but is no longer available, and choosing it again is refused.
TEST(MicrophoneChoiceTest, APipeInputIsChosenStoredAndGoneWhenUnplugged)
{
    ASSERT_TRUE(testing::PulseTestServer::available());
    testing::PulseTestServer server;
    const auto input = server.plugInput("velmora_choice", "device.description='Choice Mic' device.bus=usb");

    testing::ModelHarness h;
    auto devices = std::make_shared<PulseMicrophoneDevices>(
        h.ui.executor(), h.background().executor(), h.clock, PulseConnection::shared());
    h.microphonesInUse = devices;
    const auto model = h.make();
    // The list is read anew on each call, so the same check serves to wait for the input to appear
    // and later to vanish.
    const auto listed = [&] {
        const auto present = model->availableMicrophones();
        return std::any_of(present.begin(), present.end(), [](const auto& d) { return d.uid == "velmora_choice"; });
    };
    ASSERT_TRUE(h.ui.runUntil(listed));

    model->selectMicrophone("velmora_choice");
    EXPECT_EQ(model->selectedMicrophoneUID.get(), "velmora_choice");
    EXPECT_EQ(h.selectedMicrophones, std::vector<std::string>{"velmora_choice"});
    // Read through reopened preferences, so the choice must have been stored and not just held by
    // the model.
    EXPECT_EQ(h.reopenedPreferences().string("microphone-uid"), "velmora_choice");
    EXPECT_TRUE(model->microphoneAvailable());

    server.unplug(input);
    ASSERT_TRUE(h.ui.runUntil([&] { return !listed(); }));
    EXPECT_FALSE(model->microphoneAvailable());
    EXPECT_EQ(model->selectedMicrophoneUID.get(), "velmora_choice");

    // The choice is cleared first so that the refusal can be seen: with the old value still in
    // place, a refused and an accepted choice would look the same.
    model->selectMicrophone("");
    model->selectMicrophone("velmora_choice");
    EXPECT_EQ(model->selectedMicrophoneUID.get(), "");
    // The empty choice counts as available even though the input is gone.
    EXPECT_TRUE(model->microphoneAvailable());
    EXPECT_EQ(h.reopenedPreferences().string("microphone-uid"), "");
}

} // namespace
} // namespace velmora
