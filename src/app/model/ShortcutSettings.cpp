// Shortcut settings: registration at launch and its retry, changes from the page and the
// stored combinations.
#include "app/model/ShortcutSettings.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "identity/ApplicationIdentity.h"
#include "support/Digest.h"
#include "support/JsonFields.h"

namespace velmora {

namespace {

// Loading and saving both build the store key here, so they meet on the same entry.
std::string comboKey(std::string_view target)
{
    return std::string{target} + std::string{ShortcutSettings::kShortcutComboSuffix};
}

// Relies on there being two targets: whatever is not voice maps to voice.
ShortcutTarget other(ShortcutTarget target)
{
    return target == ShortcutTarget::voice ? ShortcutTarget::lookup : ShortcutTarget::voice;
}

// The kind of a registration failure; nothing for an error that is not a ShortcutError.
std::optional<ShortcutError::Kind> failureKind(const std::exception_ptr& failure)
{
    // Rethrowing is how the type behind an exception_ptr is found out. The pointer must not be
    // null, so callers pass std::current_exception() from inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const ShortcutError& error) {
        return error.kind;
    } catch (...) {
        return std::nullopt;
    }
}

std::string comboProblem(ShortcutCombo::Problem problem)
{
    switch (problem) {
    // Leaves the switch for the general line at the end, which also serves a value outside the
    // enum.
    case ShortcutCombo::Problem::unsupportedKey:
        break;
    case ShortcutCombo::Problem::reservedBySystem:
        return "这个组合已被系统使用，请换一个。";
    case ShortcutCombo::Problem::bareKey:
        return "单个字母、数字、空格、方向键等平时要用，设成快捷键会让它们在所有软件里失灵。请用右 Ctrl、右 Alt "
               "这样的单个键，或同时按住至少两个修饰键（Ctrl、Alt、Super）再按一个键，也可以用 F13–F19。";
    case ShortcutCombo::Problem::needsTwoModifiers:
        return "只按一个修饰键加一个键，容易和软件自带的快捷键（如 Ctrl+C）或菜单键（如 Alt+E）冲突。"
               "请同时按住至少两个修饰键（Ctrl、Alt、Super，Shift 不算）再按一个键，或用右 Ctrl 这样的单个键。";
    case ShortcutCombo::Problem::shiftAlone:
        return "单独按 Shift 会和输入法切换中英文冲突。请换成右 Ctrl、右 Alt "
               "这样的单个键，或同时按住至少两个修饰键再按一个键。";
    }
    return "这个按键不能用作快捷键，请换一个。";
}

// A failed registration; `stillUsing`: the combination that stays registered.
std::string registrationProblem(std::optional<ShortcutError::Kind> error, std::optional<ShortcutCombo> stillUsing)
{
    // Empty when no combination stays registered, so the text does not promise a shortcut that is
    // not working. An empty `error` matches neither kind below and gets the general line.
    const std::string suffix = stillUsing ? "仍使用 " + stillUsing->title() + "。" : std::string{};
    if (error == ShortcutError::Kind::occupied)
        return "这个组合已被其他软件占用，请换一个。" + suffix;
    if (error == ShortcutError::Kind::needsAccessibility)
        return "单独用右 Ctrl、右 Alt 这样的键，需要先在“系统设置 › 隐私与安全性 › 辅助功能”里允许“"
            + ApplicationIdentity::appName() + "”。" + suffix;
    return "这个组合暂时无法使用，请换一个。" + suffix;
}

} // namespace

// What message.combo means depends on the kind: the rejected or new combination for launchFailed,
// applied and restored, but the one still in place for usedByOther and refused. Kinds busy and
// invalid do not show it, so their senders leave it at its default.
std::string shortcutMessageText(const ShortcutMessage& message)
{
    using Kind = ShortcutMessage::Kind;
    const auto title = message.combo.title();
    switch (message.kind) {
    case Kind::launchFailed:
        return title + "：" + registrationProblem(message.error, std::nullopt);
    case Kind::busy:
        return "请先结束本次录音或处理，再修改快捷键。";
    case Kind::invalid:
        return comboProblem(message.problem);
    case Kind::usedByOther: {
        // message.target is the shortcut being changed, so the page named is that of the other
        // one: a voice change that clashes names the lookup page.
        const std::string page = message.target == ShortcutTarget::voice ? "单词随手记" : "言出法随";
        return "已用于" + page + "，请换一个。仍使用 " + title + "。";
    }
    case Kind::alreadyActive:
        return "已生效：" + title;
    case Kind::refused:
        // With `kept` false the current combination is not registered either, so it is withheld
        // and the "still using" suffix drops out.
        return registrationProblem(message.error, message.kept ? std::optional{message.combo} : std::nullopt);
    case Kind::applied:
        return "已生效：" + title + message.combo.savedRemark();
    case Kind::restored:
        return "已恢复默认：" + title + message.combo.savedRemark();
    }
    return {};
}

std::string shortcutNoticeText(const ShortcutNotice& notice)
{
    using Kind = ShortcutNotice::Kind;
    switch (notice.kind) {
    case Kind::settingUp:
        return "正在设置语音快捷键。";
    case Kind::enabled:
        return "已启用 " + notice.combo.title() + "，再按一次结束录音。";
    case Kind::unavailable:
        return "语音快捷键暂不可用，请在言出法随页重新设置。";
    case Kind::finishing:
        return "正在结束录音。";
    case Kind::processing:
        return "正在处理上一段语音。";
    case Kind::waitForBar:
        return "说话前请等录音条出现，说完再按一次 " + notice.combo.title() + "。";
    }
    return {};
}

std::shared_ptr<ShortcutSettings> ShortcutSettings::create(
    ChangeSignal& changed, ShortcutSettingsServices services, ShortcutHandlers handlers)
{
    // Set-up waits until the shared_ptr owns the object: setUp() takes weak_from_this(), which
    // would be empty inside the constructor, and the press actions would then do nothing.
    std::shared_ptr<ShortcutSettings> settings{new ShortcutSettings{changed, std::move(services), std::move(handlers)}};
    settings->setUp();
    return settings;
}

ShortcutSettings::ShortcutSettings(ChangeSignal& changed, ShortcutSettingsServices services, ShortcutHandlers handlers)
    : m_s(std::move(services)), m_handlers(std::move(handlers)), m_voiceCombo(changed), m_lookupCombo(changed),
      m_voiceEnabled(changed, false), m_lookupEnabled(changed, false), m_messages(changed), m_notice(changed)
{
}

// Looks in order for a readable stored combination, then the legacy voice entry, then `fallback`.
// Unreadable stored text does not end the search, so for voice the legacy entry still gets its
// turn.
ShortcutCombo ShortcutSettings::savedCombo(const Preferences* store, std::string_view target, ShortcutCombo fallback)
{
    if (!store)
        return fallback;
    if (const auto text = store->string(comboKey(target))) {
        try {
            return decodeShortcutCombo(parseJson(*text));
        } catch (const std::exception&) {
            // Unreadable: as if nothing were stored.
        }
    }
    // The legacy entry is known by its exact text and applies to voice alone. It is reached only
    // when the newer entry is missing or unreadable, so a combination saved since then takes
    // precedence.
    if (target == rawValue(ShortcutTarget::voice)
        && store->string(kLegacyVoiceShortcutKey) == std::optional<std::string>{"controlOptionF8"})
        return ShortcutCombo{100, ShortcutCombo::control | ShortcutCombo::option};
    return fallback;
}

ShortcutCombo ShortcutSettings::defaultCombo(ShortcutTarget target, PackageChannel channel) noexcept
{
    return target == ShortcutTarget::voice ? ShortcutCombo::voiceStart(channel) : ShortcutCombo::lookupStart(channel);
}

void ShortcutSettings::saveCombo(ShortcutCombo combo, ShortcutTarget target)
{
    // Without a store the new combination still works, but lasts only for this run.
    if (m_s.preferences)
        m_s.preferences->set(comboKey(rawValue(target)), encodeShortcutCombo(combo).dump());
}

ShortcutCombo ShortcutSettings::combo(ShortcutTarget target) const
{
    return target == ShortcutTarget::voice ? m_voiceCombo.get() : m_lookupCombo.get();
}

void ShortcutSettings::setEnabled(bool enabled, ShortcutTarget target)
{
    if (target == ShortcutTarget::voice)
        m_voiceEnabled = enabled;
    else
        m_lookupEnabled = enabled;
}

bool ShortcutSettings::registered(ShortcutTarget target) const noexcept
{
    return target == ShortcutTarget::voice ? m_voiceEnabled.get() : m_lookupEnabled.get();
}

void ShortcutSettings::tell(ShortcutMessage message)
{
    // A fresh id for each message tells a repeat of the same outcome from the earlier one. The map
    // keeps one message per target, so the new one replaces the last.
    message.id = randomUuid();
    const auto target = message.target;
    m_messages.modify([&](auto& messages) { messages[target] = std::move(message); });
}

bool ShortcutSettings::voiceBusy() const
{
    return m_s.voiceBusy && m_s.voiceBusy();
}

void ShortcutSettings::setUp()
{
    // The order of this method matters: the combinations are loaded first because registerSaved()
    // reads them, and the actions are attached before it so that no shortcut is registered without
    // one.
    m_voiceCombo = savedCombo(
        m_s.preferences, rawValue(ShortcutTarget::voice), defaultCombo(ShortcutTarget::voice, m_s.channel));
    m_lookupCombo = savedCombo(
        m_s.preferences, rawValue(ShortcutTarget::lookup), defaultCombo(ShortcutTarget::lookup, m_s.channel));

    // A service that is absent leaves its pointers null. registerShortcut() then throws
    // `unavailable` for combinations needing it, which at launch ends as a launchFailed message.
    if (m_s.hotKeys) {
        m_voiceHotKey = std::make_unique<GlobalShortcut>(GlobalShortcut::Kind::voice, *m_s.hotKeys);
        m_lookupHotKey = std::make_unique<GlobalShortcut>(GlobalShortcut::Kind::lookup, *m_s.hotKeys);
    }
    if (m_s.inputMonitors) {
        m_voiceTap = std::make_unique<GlobalModifierTap>(m_s.ui, *m_s.inputMonitors, *m_s.monotonic);
        m_lookupTap = std::make_unique<GlobalModifierTap>(m_s.ui, *m_s.inputMonitors, *m_s.monotonic);
    }
    // The actions are held by members of this object, so capturing a shared_ptr would form a cycle
    // and keep the settings alive for good. Each press locks the weak pointer, which also keeps
    // the object alive while the handler runs.
    const std::weak_ptr<ShortcutSettings> weak = weak_from_this();
    // Shared by the hot key and the modifier tap, so a voice press runs the same steps whichever
    // of them is registered.
    const auto voice = [weak] {
        if (auto self = weak.lock()) {
            self->interruptTaps();
            if (self->m_handlers.voice)
                self->m_handlers.voice();
        }
    };
    if (m_voiceHotKey)
        m_voiceHotKey->action = voice;
    if (m_voiceTap)
        m_voiceTap->action = voice;
    if (m_lookupHotKey) {
        m_lookupHotKey->action = [weak] {
            if (auto self = weak.lock()) {
                self->interruptTaps();
                if (self->m_handlers.lookup)
                    self->m_handlers.lookup();
            }
        };
    }
    if (m_lookupTap) {
        m_lookupTap->action = [weak] {
            if (auto self = weak.lock(); self && self->m_handlers.lookup)
                self->m_handlers.lookup();
        };
    }
    registerSaved();
}

void ShortcutSettings::setHandlers(ShortcutHandlers handlers)
{
    // The press actions look up m_handlers at the time of the press, so new handlers take effect
    // without registering anything again.
    m_handlers = std::move(handlers);
}

void ShortcutSettings::interruptTaps() noexcept
{
    if (m_voiceTap)
        m_voiceTap->interrupt();
    if (m_lookupTap)
        m_lookupTap->interrupt();
}

// A lone modifier key goes through the tap, any other combination through the hot key. The new
// registration comes first and the other mechanism is released only after it succeeds. Moving from
// right Ctrl to a combination with a regular key, for example, calls registerCombo() and then
// tap->unregister(); if registerCombo() throws, the tap has not been touched.
void ShortcutSettings::registerShortcut(ShortcutCombo combo, ShortcutTarget target)
{
    const bool voice = target == ShortcutTarget::voice;
    auto* hotKey = voice ? m_voiceHotKey.get() : m_lookupHotKey.get();
    auto* tap = voice ? m_voiceTap.get() : m_lookupTap.get();
    if (combo.isModifierOnly()) {
        if (!tap)
            throw ShortcutError{ShortcutError::Kind::unavailable};
        tap->registerKey(combo.keyCode);
        if (hotKey)
            hotKey->unregister();
    } else {
        if (!hotKey)
            throw ShortcutError{ShortcutError::Kind::unavailable};
        hotKey->registerCombo(combo);
        if (tap)
            tap->unregister();
    }
}

void ShortcutSettings::registerSaved()
{
    // Each target has its own try block, so a voice combination that fails does not keep lookup
    // from being registered. The failed combination stays in its field, where
    // retryNeedingPermission() picks it up again.
    for (const auto target : {ShortcutTarget::voice, ShortcutTarget::lookup}) {
        const auto wanted = combo(target);
        try {
            registerShortcut(wanted, target);
            setEnabled(true, target);
        } catch (...) {
            const auto kind = failureKind(std::current_exception());
            setEnabled(false, target);
            tell(ShortcutMessage{
                .target = target, .kind = ShortcutMessage::Kind::launchFailed, .combo = wanted, .error = kind});
        }
    }
    settleNotice();
}

void ShortcutSettings::showPress(ShortcutNotice::Kind kind)
{
    // Replaces the standing notice while a press is being handled; settleNotice() puts the
    // standing one back.
    m_notice = ShortcutNotice{.kind = kind, .combo = m_voiceCombo.get()};
}

void ShortcutSettings::settleNotice()
{
    // Speaks of the voice shortcut alone. It reads the flag and the combination, so both must be
    // up to date before the call.
    m_notice = m_voiceEnabled ? ShortcutNotice{.kind = ShortcutNotice::Kind::enabled, .combo = m_voiceCombo.get()}
                              : ShortcutNotice{.kind = ShortcutNotice::Kind::unavailable};
}

void ShortcutSettings::retryNeedingPermission()
{
    const auto& permitted = m_s.accessibilityPermitted;
    // Nothing is tried when both shortcuts work, when permission is not granted or cannot be asked
    // about, or while voice is busy.
    if ((m_voiceEnabled && m_lookupEnabled) || !permitted || !permitted() || voiceBusy())
        return;
    for (const auto target : {ShortcutTarget::voice, ShortcutTarget::lookup}) {
        // The reason for the earlier failure is not looked at: whichever target is unregistered
        // gets another attempt, and one that works is left alone.
        if (registered(target))
            continue;
        try {
            registerShortcut(combo(target), target);
        } catch (...) {
            continue; // the message and the flag stay as they are
        }
        setEnabled(true, target);
        // The stored message told of a failure that no longer holds, so it is removed instead of
        // being replaced by a success message.
        m_messages.modify([target](auto& messages) { messages.erase(target); });
        if (target == ShortcutTarget::voice)
            settleNotice();
    }
}

void ShortcutSettings::setShortcut(ShortcutTarget target, std::string_view code, HeldModifiers held, bool modifierOnly)
{
    // Checked before the keys are even decoded, so during a recording the answer is `busy` also
    // for an invalid key.
    if (voiceBusy()) {
        tell(ShortcutMessage{.target = target, .kind = ShortcutMessage::Kind::busy});
        return;
    }
    ShortcutCombo wanted;
    try {
        // `held` plays no part for a lone modifier key; `code` alone decides it.
        wanted = modifierOnly ? ShortcutCombo::fromModifier(code) : ShortcutCombo::from(code, held);
    } catch (const ShortcutComboError& error) {
        tell(ShortcutMessage{.target = target, .kind = ShortcutMessage::Kind::invalid, .problem = error.problem});
        return;
    } catch (const std::exception&) {
        // An error without a specific problem is shown as an unsupported key, which gives the
        // general line.
        tell(ShortcutMessage{.target = target,
            .kind = ShortcutMessage::Kind::invalid,
            .problem = ShortcutCombo::Problem::unsupportedKey});
        return;
    }
    apply(wanted, target, false);
}

void ShortcutSettings::resetShortcut(ShortcutTarget target)
{
    if (voiceBusy()) {
        tell(ShortcutMessage{.target = target, .kind = ShortcutMessage::Kind::busy});
        return;
    }
    // The default goes through the same checks as a chosen combination, so it too is refused when
    // the other shortcut already uses it.
    apply(defaultCombo(target, m_s.channel), target, true);
}

void ShortcutSettings::apply(ShortcutCombo wanted, ShortcutTarget target, bool resetting)
{
    using Kind = ShortcutMessage::Kind;
    const auto current = combo(target);
    const bool enabled = registered(target);
    // Compares with the other shortcut's combination even if that one is not registered at
    // present, so the two cannot end up the same through this method.
    if (wanted == combo(other(target))) {
        tell(ShortcutMessage{.target = target, .kind = Kind::usedByOther, .combo = current});
        return;
    }
    // Both conditions are needed. Choosing the current combination while it is unregistered, say
    // after a failed launch, goes on to register it, which lets the user try again by picking the
    // same keys.
    if (wanted == current && enabled) {
        tell(ShortcutMessage{.target = target, .kind = Kind::alreadyActive, .combo = wanted});
        return;
    }
    // Registration is the step that can be refused, so it comes before the field, the flag and the
    // store change. On failure these still describe `current`, and `kept` says whether that one
    // was registered.
    try {
        registerShortcut(wanted, target);
    } catch (...) {
        tell(ShortcutMessage{.target = target,
            .kind = Kind::refused,
            .combo = current,
            .error = failureKind(std::current_exception()),
            .kept = enabled});
        return;
    }
    // Must come before settleNotice(), which reads m_voiceCombo for its text.
    if (target == ShortcutTarget::voice)
        m_voiceCombo = wanted;
    else
        m_lookupCombo = wanted;
    setEnabled(true, target);
    // Reached only after a successful registration, so a refused combination is not stored for the
    // next launch. A reset stores the default as an entry of its own, which then also takes
    // precedence over the legacy voice entry.
    saveCombo(wanted, target);
    if (target == ShortcutTarget::voice)
        settleNotice();
    tell(ShortcutMessage{.target = target, .kind = resetting ? Kind::restored : Kind::applied, .combo = wanted});
}

} // namespace velmora
