// Shortcut settings: registration at launch and its retry, changes from the page and the
// stored combinations.
#include <exception>
#include <utility>

#include "app/model/AppModel.h"
#include "identity/ApplicationIdentity.h"
#include "support/Digest.h"
#include "support/JsonFields.h"

namespace velmora {

namespace {

std::string comboKey(std::string_view target)
{
    return std::string{target} + std::string{AppModel::kShortcutComboSuffix};
}

std::string enabledNotice(const ShortcutCombo& combo)
{
    return "已启用 " + combo.title() + "，再按一次结束录音。";
}

constexpr std::string_view kUnavailableNotice = "语音快捷键暂不可用，请在言出法随页重新设置。";
constexpr std::string_view kBusyMessage = "请先结束本次录音或处理，再修改快捷键。";

ShortcutTarget other(ShortcutTarget target)
{
    return target == ShortcutTarget::voice ? ShortcutTarget::lookup : ShortcutTarget::voice;
}

} // namespace

ShortcutCombo AppModel::savedCombo(const Preferences* store, std::string_view target, ShortcutCombo fallback)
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
    if (target == rawValue(ShortcutTarget::voice)
        && store->string(kLegacyVoiceShortcutKey) == std::optional<std::string>{"controlOptionF8"})
        return ShortcutCombo{100, ShortcutCombo::control | ShortcutCombo::option};
    return fallback;
}

ShortcutCombo AppModel::defaultCombo(ShortcutTarget target, PackageChannel channel) noexcept
{
    return target == ShortcutTarget::voice ? ShortcutCombo::voiceStart(channel) : ShortcutCombo::lookupStart(channel);
}

void AppModel::saveCombo(ShortcutCombo combo, ShortcutTarget target)
{
    if (m_preferences)
        m_preferences->set(comboKey(rawValue(target)), encodeShortcutCombo(combo).dump());
}

ShortcutCombo AppModel::combo(ShortcutTarget target) const
{
    return target == ShortcutTarget::voice ? voiceCombo.get() : lookupCombo.get();
}

void AppModel::setEnabled(bool enabled, ShortcutTarget target)
{
    if (target == ShortcutTarget::voice)
        shortcutEnabled = enabled;
    else
        lookupShortcutEnabled = enabled;
}

bool AppModel::shortcutRegistered(ShortcutTarget target) const noexcept
{
    return target == ShortcutTarget::voice ? shortcutEnabled.get() : lookupShortcutEnabled.get();
}

void AppModel::shortcutMessage(ShortcutTarget target, bool ok, std::string text)
{
    shortcutMessages.modify([&](auto& messages) {
        messages[std::string{rawValue(target)}]
            = ShortcutMessage{.ok = ok, .text = std::move(text), .id = randomUuid()};
    });
}

bool AppModel::voiceBusy() const
{
    return m_voice && m_voice->busy();
}

void AppModel::setUpShortcuts()
{
    const auto channel = ApplicationIdentity::channel();
    voiceCombo
        = savedCombo(m_preferences, rawValue(ShortcutTarget::voice), defaultCombo(ShortcutTarget::voice, channel));
    lookupCombo
        = savedCombo(m_preferences, rawValue(ShortcutTarget::lookup), defaultCombo(ShortcutTarget::lookup, channel));

    auto& s = m_services;
    if (s.hotKeys) {
        m_shortcut = std::make_unique<GlobalShortcut>(GlobalShortcut::Kind::voice, *s.hotKeys);
        m_lookupShortcut = std::make_unique<GlobalShortcut>(GlobalShortcut::Kind::lookup, *s.hotKeys);
    }
    if (s.inputMonitors) {
        m_voiceTap = std::make_unique<GlobalModifierTap>(s.ui, *s.inputMonitors, *s.monotonic);
        m_lookupTap = std::make_unique<GlobalModifierTap>(s.ui, *s.inputMonitors, *s.monotonic);
    }
    const std::weak_ptr<AppModel> weak = weak_from_this();
    const auto voice = [weak] {
        if (auto self = weak.lock()) {
            self->interruptShortcutTaps();
            if (self->m_shortcutHandlers.voice)
                self->m_shortcutHandlers.voice();
        }
    };
    if (m_shortcut)
        m_shortcut->action = voice;
    if (m_voiceTap)
        m_voiceTap->action = voice;
    if (m_lookupShortcut) {
        m_lookupShortcut->action = [weak] {
            if (auto self = weak.lock()) {
                self->interruptShortcutTaps();
                if (self->m_shortcutHandlers.lookup)
                    self->m_shortcutHandlers.lookup();
            }
        };
    }
    if (m_lookupTap) {
        m_lookupTap->action = [weak] {
            if (auto self = weak.lock(); self && self->m_shortcutHandlers.lookup)
                self->m_shortcutHandlers.lookup();
        };
    }
    registerSavedShortcuts();
}

void AppModel::setShortcutHandlers(ShortcutHandlers handlers)
{
    m_shortcutHandlers = std::move(handlers);
}

void AppModel::interruptShortcutTaps() noexcept
{
    if (m_voiceTap)
        m_voiceTap->interrupt();
    if (m_lookupTap)
        m_lookupTap->interrupt();
}

void AppModel::registerShortcut(ShortcutCombo combo, ShortcutTarget target)
{
    const bool voice = target == ShortcutTarget::voice;
    auto* hotKey = voice ? m_shortcut.get() : m_lookupShortcut.get();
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

namespace {

// The kind of a registration failure; nothing for an error that is not a ShortcutError.
std::optional<ShortcutError::Kind> failureKind(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ShortcutError& error) {
        return error.kind;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

void AppModel::registerSavedShortcuts()
{
    for (const auto target : {ShortcutTarget::voice, ShortcutTarget::lookup}) {
        const auto wanted = combo(target);
        try {
            registerShortcut(wanted, target);
            setEnabled(true, target);
        } catch (...) {
            const auto kind = failureKind(std::current_exception());
            setEnabled(false, target);
            shortcutMessage(target, false, wanted.title() + "：" + registrationProblem(kind, std::nullopt, false));
        }
    }
    rebuildShortcutNotice();
}

void AppModel::rebuildShortcutNotice()
{
    shortcutNotice = shortcutEnabled ? enabledNotice(voiceCombo) : std::string{kUnavailableNotice};
}

void AppModel::retryShortcutsNeedingPermission()
{
    const auto& permitted = m_services.permissions.accessibilityPermitted;
    if ((shortcutEnabled && lookupShortcutEnabled) || !permitted || !permitted() || voiceBusy())
        return;
    for (const auto target : {ShortcutTarget::voice, ShortcutTarget::lookup}) {
        if (shortcutRegistered(target))
            continue;
        try {
            registerShortcut(combo(target), target);
        } catch (...) {
            continue; // the message and the flag stay as they are
        }
        setEnabled(true, target);
        shortcutMessages.modify([target](auto& messages) { messages.erase(std::string{rawValue(target)}); });
        if (target == ShortcutTarget::voice)
            shortcutNotice = enabledNotice(voiceCombo);
    }
}

std::string AppModel::comboProblem(ShortcutCombo::Problem problem)
{
    switch (problem) {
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

void AppModel::setShortcut(ShortcutTarget target, std::string_view code, HeldModifiers held, bool modifierOnly)
{
    if (voiceBusy()) {
        shortcutMessage(target, false, std::string{kBusyMessage});
        return;
    }
    ShortcutCombo wanted;
    try {
        wanted = modifierOnly ? ShortcutCombo::fromModifier(code) : ShortcutCombo::from(code, held);
    } catch (const ShortcutComboError& error) {
        shortcutMessage(target, false, comboProblem(error.problem));
        return;
    } catch (const std::exception&) {
        shortcutMessage(target, false, comboProblem(ShortcutCombo::Problem::unsupportedKey));
        return;
    }
    apply(wanted, target, false);
}

void AppModel::resetShortcut(ShortcutTarget target)
{
    if (voiceBusy()) {
        shortcutMessage(target, false, std::string{kBusyMessage});
        return;
    }
    apply(defaultCombo(target, ApplicationIdentity::channel()), target, true);
}

void AppModel::apply(ShortcutCombo wanted, ShortcutTarget target, bool resetting)
{
    const auto current = combo(target);
    const bool enabled = shortcutRegistered(target);
    if (wanted == combo(other(target))) {
        const std::string page = target == ShortcutTarget::voice ? "单词随手记" : "言出法随";
        shortcutMessage(target, false, "已用于" + page + "，请换一个。仍使用 " + current.title() + "。");
        return;
    }
    if (wanted == current && enabled) {
        shortcutMessage(target, true, "已生效：" + wanted.title());
        return;
    }
    try {
        registerShortcut(wanted, target);
    } catch (...) {
        shortcutMessage(target, false, registrationProblem(failureKind(std::current_exception()), current, enabled));
        return;
    }
    if (target == ShortcutTarget::voice)
        voiceCombo = wanted;
    else
        lookupCombo = wanted;
    setEnabled(true, target);
    saveCombo(wanted, target);
    if (target == ShortcutTarget::voice)
        shortcutNotice = enabledNotice(wanted);
    shortcutMessage(target, true, (resetting ? "已恢复默认：" : "已生效：") + wanted.title() + wanted.savedRemark());
}

std::string AppModel::registrationProblem(
    std::optional<ShortcutError::Kind> error, std::optional<ShortcutCombo> current, bool enabled)
{
    const std::string suffix = current && enabled ? "仍使用 " + current->title() + "。" : std::string{};
    if (error == ShortcutError::Kind::occupied)
        return "这个组合已被其他软件占用，请换一个。" + suffix;
    if (error == ShortcutError::Kind::needsAccessibility)
        return "单独用右 Ctrl、右 Alt 这样的键，需要先在“系统设置 › 隐私与安全性 › 辅助功能”里允许“"
            + ApplicationIdentity::appName() + "”。" + suffix;
    return "这个组合暂时无法使用，请换一个。" + suffix;
}

} // namespace velmora
