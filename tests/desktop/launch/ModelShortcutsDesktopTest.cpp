#include <memory>

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "../shortcuts/DesktopInput.h"
#include "app/model/AppModel.h"
#include "support/ModelHarness.h"
#include "system/X11HotKeys.h"
#include "system/X11Keyboard.h"

namespace velmora {
namespace {

using testing::pumpIdle;
using testing::pumpUntil;
using testing::Typist;

const ShortcutCombo kSuperAltSpace{49, ShortcutCombo::control | ShortcutCombo::option};

// The model over the X server's hot keys: the stored combination is grabbed while the
// model is built and a typed chord reaches the voice handler; a combination another
// client holds is refused with the message that says so, and the old one keeps working.
TEST(ModelShortcutsDesk, TheSavedCombinationWorksAndAnotherClientsGrabIsNamed)
{
    X11Keyboard keyboard;
    testing::ModelHarness h;
    h.hotKeysInUse = std::make_shared<X11HotKeys>(keyboard);
    h.store->set("voice-shortcut-combo", encodeShortcutCombo(kSuperAltSpace).dump());
    const auto model = h.make();
    ASSERT_TRUE(model->shortcuts().voiceEnabled().get());
    int voice = 0;
    model->shortcuts().setHandlers(ShortcutHandlers{.voice = [&voice] { ++voice; }, .lookup = {}});

    Typist typist;
    const auto typed = [&](std::initializer_list<std::string_view> modifiers, std::string_view key) {
        const auto before = keyboard.keyEventsForTesting();
        typist.chord(modifiers, key);
        const bool seen = pumpUntil([&] { return keyboard.keyEventsForTesting() >= before + 2; });
        pumpIdle();
        h.runUntilIdle();
        return seen;
    };
    ASSERT_TRUE(typed({"LWIN", "LALT"}, "SPCE"));
    EXPECT_EQ(voice, 1);

    // Another client takes Super+Alt+F8 with every lock variant a grab of ours would use.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const auto f8 = typist.keycode("FK08");
    for (const unsigned locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
        XGrabKey(other, static_cast<int>(f8), Mod4Mask | Mod1Mask | locks, DefaultRootWindow(other), True,
            GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    model->shortcuts().setShortcut(ShortcutTarget::voice, "F8", HeldModifiers{.control = true, .option = true}, false);
    const auto message = model->shortcuts().messages()->at(ShortcutTarget::voice);
    EXPECT_FALSE(message.ok());
    EXPECT_EQ(shortcutMessageText(message), "这个组合已被其他软件占用，请换一个。仍使用 Alt+Super+空格。");
    EXPECT_EQ(model->shortcuts().voiceCombo().get(), kSuperAltSpace);
    ASSERT_TRUE(typed({"LWIN", "LALT"}, "SPCE"));
    EXPECT_EQ(voice, 2);
    XCloseDisplay(other);
}

} // namespace
} // namespace velmora
