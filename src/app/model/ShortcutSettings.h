#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "identity/PackageChannel.h"
#include "input/GlobalModifierTap.h"
#include "input/GlobalShortcut.h"
#include "input/HotKeys.h"
#include "input/InputMonitors.h"
#include "input/ShortcutCombo.h"
#include "input/ShortcutError.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Published.h"
#include "support/Preferences.h"

namespace velmora {

// The two global shortcuts of the application. The raw value keys the page's shortcut
// messages, prefixes the stored "-shortcut-combo" key and is the target the page names.
enum class ShortcutTarget { voice, lookup };

[[nodiscard]] constexpr std::string_view rawValue(ShortcutTarget target) noexcept
{
    return target == ShortcutTarget::voice ? "voice" : "lookup";
}

// The target the page names ("voice", "lookup"); nothing for any other name.
[[nodiscard]] constexpr std::optional<ShortcutTarget> shortcutTarget(std::string_view name) noexcept
{
    if (name == "voice")
        return ShortcutTarget::voice;
    if (name == "lookup")
        return ShortcutTarget::lookup;
    return std::nullopt;
}

// The outcome of the last change or registration of one shortcut, shown beside its
// setting; a fresh id per message lets the page tell a new message from the same state
// pushed again.
struct ShortcutMessage {
    enum class Kind {
        launchFailed, // the stored `combo` could not be registered at launch: `error`
        busy, // a dictation is under way: nothing changes
        invalid, // the recorded key cannot be a shortcut: `problem`
        usedByOther, // the other shortcut has it; `combo` stays
        alreadyActive, // `combo` is registered already
        refused, // the registration failed (`error`); `combo` stays in use when `kept`
        applied, // `combo` is registered and stored
        restored, // the default `combo` is registered and stored
    };
    ShortcutTarget target = ShortcutTarget::voice;
    Kind kind = Kind::busy;
    ShortcutCombo combo = {};
    std::optional<ShortcutError::Kind> error = {}; // none: a failure of another kind
    ShortcutCombo::Problem problem = ShortcutCombo::Problem::unsupportedKey;
    bool kept = false;
    std::string id = {};

    [[nodiscard]] bool ok() const noexcept
    {
        return kind == Kind::alreadyActive || kind == Kind::applied || kind == Kind::restored;
    }
    bool operator==(const ShortcutMessage&) const = default;
};

// The message as the settings page shows it.
[[nodiscard]] std::string shortcutMessageText(const ShortcutMessage& message);

// The voice shortcut's status line: its resting state, or what the last press does.
struct ShortcutNotice {
    enum class Kind {
        settingUp, // before the launch's registration
        enabled, // `combo` is registered
        unavailable,
        finishing, // a press ends the recording
        processing, // a press while the last recording is still being handled
        waitForBar, // a press starts a recording, ended by pressing `combo` again
    };
    Kind kind = Kind::settingUp;
    ShortcutCombo combo = {};
    bool operator==(const ShortcutNotice&) const = default;
};

// The line as the page shows it.
[[nodiscard]] std::string shortcutNoticeText(const ShortcutNotice& notice);

// What the two shortcuts do when pressed (a hot key or a tapped modifier). The settings
// interrupt both pending modifier taps before calling `voice` and before the lookup hot
// key calls `lookup`; a tapped lookup modifier calls `lookup` alone.
struct ShortcutHandlers {
    std::function<void()> voice;
    std::function<void()> lookup;
};

// What the shortcut settings are built over.
struct ShortcutSettingsServices {
    asio::any_io_executor ui;
    MonotonicClock* monotonic = nullptr;
    Preferences* preferences = nullptr; // none: nothing is read or stored
    std::shared_ptr<HotKeys> hotKeys; // none: every hot key is unavailable
    std::shared_ptr<InputMonitors> inputMonitors; // none: every modifier tap is unavailable
    std::function<bool()> accessibilityPermitted;
    // A dictation is under way: no change now, no retry.
    std::function<bool()> voiceBusy;
    PackageChannel channel = PackageChannel::online;
};

// The voice and lookup shortcuts: their registration at launch and its retry, the page's
// changes with their messages, the stored combinations and the voice shortcut's line.
// UI thread; made by `AppModel::create`, which registers the saved shortcuts at once.
class ShortcutSettings : public std::enable_shared_from_this<ShortcutSettings> {
public:
    static constexpr std::string_view kShortcutComboSuffix = "-shortcut-combo";
    static constexpr std::string_view kLegacyVoiceShortcutKey = "voice-shortcut";

    [[nodiscard]] static std::shared_ptr<ShortcutSettings> create(
        ChangeSignal& changed, ShortcutSettingsServices services, ShortcutHandlers handlers);
    ShortcutSettings(const ShortcutSettings&) = delete;
    ShortcutSettings& operator=(const ShortcutSettings&) = delete;

    [[nodiscard]] const Published<ShortcutCombo>& voiceCombo() const noexcept { return m_voiceCombo; }
    [[nodiscard]] const Published<ShortcutCombo>& lookupCombo() const noexcept { return m_lookupCombo; }
    [[nodiscard]] const Published<bool>& voiceEnabled() const noexcept { return m_voiceEnabled; }
    [[nodiscard]] const Published<bool>& lookupEnabled() const noexcept { return m_lookupEnabled; }
    [[nodiscard]] const Published<std::map<ShortcutTarget, ShortcutMessage>>& messages() const noexcept
    {
        return m_messages;
    }
    [[nodiscard]] const Published<ShortcutNotice>& notice() const noexcept { return m_notice; }
    [[nodiscard]] ShortcutCombo combo(ShortcutTarget target) const;
    [[nodiscard]] bool registered(ShortcutTarget target) const noexcept;

    // The stored combination of `target` ("voice", "lookup") in `store` (none: nothing is
    // read), else the legacy voice value, else `fallback`.
    [[nodiscard]] static ShortcutCombo savedCombo(
        const Preferences* store, std::string_view target, ShortcutCombo fallback);
    [[nodiscard]] static ShortcutCombo defaultCombo(ShortcutTarget target, PackageChannel channel) noexcept;

    // Every two seconds at most: registers what failed for want of the permission.
    void retryNeedingPermission();
    // Registers `combo` as the target's hot key or tap, then releases the other kind.
    // Throws ShortcutError; whatever the target held before then stays.
    void registerShortcut(ShortcutCombo combo, ShortcutTarget target);
    // The page's recorded key (its KeyboardEvent.code name) and the modifiers held.
    void setShortcut(ShortcutTarget target, std::string_view code, HeldModifiers held, bool modifierOnly);
    void resetShortcut(ShortcutTarget target);

    // What the shortcuts do: the model's own operations unless a test hands in others.
    void setHandlers(ShortcutHandlers handlers);
    // A modifier held now no longer counts as a tap when released.
    void interruptTaps() noexcept;

    // The voice shortcut's line says what the press just made does (`finishing`,
    // `processing`, `waitForBar`); `settleNotice` puts its resting line back.
    void showPress(ShortcutNotice::Kind kind);
    void settleNotice();

private:
    ShortcutSettings(ChangeSignal& changed, ShortcutSettingsServices services, ShortcutHandlers handlers);
    void setUp();
    void registerSaved();
    void apply(ShortcutCombo combo, ShortcutTarget target, bool resetting);
    void setEnabled(bool enabled, ShortcutTarget target);
    void saveCombo(ShortcutCombo combo, ShortcutTarget target);
    void tell(ShortcutMessage message);
    [[nodiscard]] bool voiceBusy() const;

    ShortcutSettingsServices m_s;
    ShortcutHandlers m_handlers;
    std::unique_ptr<GlobalShortcut> m_voiceHotKey;
    std::unique_ptr<GlobalShortcut> m_lookupHotKey;
    std::unique_ptr<GlobalModifierTap> m_voiceTap;
    std::unique_ptr<GlobalModifierTap> m_lookupTap;
    Published<ShortcutCombo> m_voiceCombo;
    Published<ShortcutCombo> m_lookupCombo;
    Published<bool> m_voiceEnabled;
    Published<bool> m_lookupEnabled;
    Published<std::map<ShortcutTarget, ShortcutMessage>> m_messages;
    Published<ShortcutNotice> m_notice;
};

} // namespace velmora
