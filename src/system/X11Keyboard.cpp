/*
 * Translates between stored shortcuts and the X server's keycodes and modifier bits, grabs keys on
 * the root window and hands out the connection's events. loadKeymap builds the tables that the
 * lookups and grabKey read. The event source feeds handle, which sorts events into key presses and
 * releases, mapping changes and the rest, each with its own listeners. On a mapping change the
 * tables are rebuilt before the mapping listeners run, so those can look up keycodes and renew
 * their grabs at once.
 */
#include "system/X11Keyboard.h"

#include <algorithm>
#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#include <X11/keysym.h>

#include "input/ShortcutCombo.h"
#include "support/Log.h"
#include "system/X11Ptr.h"

namespace velmora {
namespace {

// FreeWith gets a function of one argument here. With True as the last one, XkbFreeKeyboard frees
// all components and the description itself, whatever the component mask.
void freeKeyboard(XkbDescPtr keyboard) noexcept
{
    XkbFreeKeyboard(keyboard, 0, True);
}
using XkbDescOwner = std::unique_ptr<XkbDescRec, FreeWith<freeKeyboard>>;
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, FreeWith<XFreeModifiermap>>;

// A name that fills all four characters, such as LCTL, has no terminating null, so the length is
// bounded; shorter names end at their first null.
std::string keyName(const char (&name)[XkbKeyNameLength])
{
    return std::string{name, strnlen(name, XkbKeyNameLength)};
}

// The X modifier (a bit of the state) whose keys include `keycode`; 0 when none.
unsigned modifierOf(const XModifierKeymap& map, unsigned keycode)
{
    // Unused slots of the modifier map hold 0, so a missing key would otherwise match the first
    // empty slot.
    if (keycode == 0)
        return 0;
    // The map is eight rows of max_keypermod keycodes each, in the order of the state bits. With 4
    // keys a row, index 9 is in row 2, which gives 1 << 2 = 4, ControlMask.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map.max_keypermod; ++i) {
            if (map.modifiermap[modifier * map.max_keypermod + i] == keycode)
                return 1u << modifier;
        }
    }
    return 0;
}

} // namespace

X11Keyboard::X11Keyboard(const char* displayName, _GMainContext* context) : m_connection(displayName)
{
    auto* display = m_connection.display();
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &m_xkbEventBase, &error, &major, &minor))
        throw X11Error{X11Error::Kind::failed, "the X server has no XKB"};
    // A held key repeats its press without releases, so a press is told from a repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    // The tables are filled before the event source exists, so the first event handled already
    // finds a loaded keymap.
    loadKeymap();
    m_source = std::make_unique<X11EventSource>(
        m_connection, [this](const XEvent& event) { handle(event); }, context);
}

X11Keyboard::~X11Keyboard() = default;

void X11Keyboard::loadKeymap()
{
    auto* display = m_connection.display();
    // When the names cannot be read the table stays empty, and keycode() then returns 0 for every
    // name.
    m_keycodes.clear();
    const XkbDescOwner keyboard{XkbGetMap(display, 0, XkbUseCoreKbd)};
    if (keyboard && XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard.get()) == Success
        && keyboard->names) {
        const auto* names = keyboard->names;
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const auto name = keyName(names->keys[code].name);
            if (!name.empty())
                m_keycodes.emplace(name, static_cast<unsigned>(code));
        }
        // Aliases (<LWIN> for <LMTA>, say) name the same key.
        for (int i = 0; i < names->num_key_aliases; ++i) {
            // Runs after the loop over real names, which it looks up. emplace leaves existing
            // entries alone, so an alias never displaces a real key of the same name.
            const auto real = m_keycodes.find(keyName(names->key_aliases[i].real));
            if (real != m_keycodes.end())
                m_keycodes.emplace(keyName(names->key_aliases[i].alias), real->second);
        }
    }

    const ModifierMapPtr map{XGetModifierMapping(display)};
    m_modifierBits.clear();
    const auto bitOf = [&](std::string_view left, std::string_view right) {
        // The left key decides: the right Alt is AltGr (another modifier) in many layouts.
        if (const auto bit = modifierOf(*map, keycode(left)))
            return bit;
        return modifierOf(*map, keycode(right));
    };
    const std::pair<std::uint32_t, unsigned> bits[] = {
        {ShortcutCombo::command, bitOf("LCTL", "RCTL")},
        {ShortcutCombo::option, bitOf("LALT", "RALT")},
        {ShortcutCombo::control, bitOf("LWIN", "RWIN")},
        {ShortcutCombo::shift, bitOf("LFSH", "RTSH")},
    };
    m_relevant = 0;
    for (const auto& [stored, bit] : bits) {
        // A modifier with no key in the map gets no entry, which makes xModifiers refuse
        // combinations that need it.
        if (bit != 0) {
            m_modifierBits.emplace(stored, bit);
            m_relevant |= bit;
        }
    }

    // Locks a user may have on: a grab must hold whatever their state.
    std::vector<unsigned> locks{LockMask};
    for (const auto keysym : {XK_Num_Lock, XK_Scroll_Lock}) {
        const auto bit = modifierOf(*map, XKeysymToKeycode(display, keysym));
        // A bit already used by a shortcut modifier is not treated as a lock, or combinations with
        // and without that modifier would be grabbed alike. A bit listed twice would only repeat
        // variants.
        if (bit != 0 && (bit & m_relevant) == 0 && std::find(locks.begin(), locks.end(), bit) == locks.end())
            locks.push_back(bit);
    }
    // Builds every combination of the locks, doubling the list for each. With Caps Lock at 2 and
    // Num Lock at 16, {0} becomes {0, 2} and then {0, 2, 16, 18}. The count is taken before the
    // inner loop because the list grows inside it.
    m_lockVariants.assign(1, 0);
    for (const auto lock : locks) {
        const auto count = m_lockVariants.size();
        for (std::size_t i = 0; i < count; ++i)
            m_lockVariants.push_back(m_lockVariants[i] | lock);
    }
}

unsigned X11Keyboard::keycode(std::string_view xkbName) const
{
    const auto found = m_keycodes.find(xkbName);
    return found == m_keycodes.end() ? 0 : found->second;
}

// A mask of 0 is valid and gives 0, a key without modifiers. Unknown bits or a modifier the keymap
// lacks give nullopt instead of being dropped, since dropping one would yield a different,
// wider-reaching combination.
std::optional<unsigned> X11Keyboard::xModifiers(std::uint32_t storedMask) const
{
    if (storedMask & ~ShortcutCombo::allModifiers)
        return std::nullopt;
    unsigned mask = 0;
    for (const auto stored :
        {ShortcutCombo::command, ShortcutCombo::option, ShortcutCombo::control, ShortcutCombo::shift}) {
        if ((storedMask & stored) == 0)
            continue;
        const auto found = m_modifierBits.find(stored);
        if (found == m_modifierBits.end())
            return std::nullopt;
        mask |= found->second;
    }
    return mask;
}

// The reverse of xModifiers for an event's state; locks and other bits without an entry in
// m_modifierBits are left out.
std::uint32_t X11Keyboard::storedModifiers(unsigned xState) const
{
    std::uint32_t stored = 0;
    for (const auto& [bit, xBit] : m_modifierBits) {
        if (xState & xBit)
            stored |= bit;
    }
    return stored;
}

// Returns 0 or the X error code. Calling it again for a held key is how callers renew a grab after
// a mapping change.
int X11Keyboard::grabKey(unsigned keycode, unsigned mask)
{
    auto* display = m_connection.display();
    const auto root = m_connection.root();
    // A key held already keeps the variants it has: only those the locks now add are taken
    // and those they dropped let go, so the key is never without its grab.
    auto& held = m_grabbedVariants[{keycode, mask}];
    const auto has = [](const std::vector<unsigned>& variants, unsigned lock) {
        return std::find(variants.begin(), variants.end(), lock) != variants.end();
    };
    // If Num Lock moves from 16 to 32, held is {0, 2, 16, 18} and the new list {0, 2, 32, 34}: 32
    // and 34 are taken, 16 and 18 let go, while 0 and 2 are not touched.
    std::vector<unsigned> missing;
    std::vector<unsigned> stale;
    for (const auto lock : m_lockVariants) {
        if (!has(held, lock))
            missing.push_back(lock);
    }
    for (const auto lock : held) {
        if (!has(m_lockVariants, lock))
            stale.push_back(lock);
    }
    if (missing.empty() && stale.empty())
        return 0;
    // XGrabKey reports a conflict as an X error, BadAccess, and not through its return value, so
    // the requests run inside the trap.
    const int error = m_connection.trapErrors([&] {
        for (const auto lock : missing)
            XGrabKey(display, static_cast<int>(keycode), mask | lock, root, False, GrabModeAsync, GrabModeAsync);
        for (const auto lock : stale)
            XUngrabKey(display, static_cast<int>(keycode), mask | lock, root);
    });
    m_ungrabRequests += stale.size();
    // Recorded before the error is looked at, because ungrabKey releases what this entry lists. On
    // failure it also erases the entry, so held must not be used after that call.
    held = m_lockVariants;
    if (error != 0) {
        // Some variants may have been taken before one failed: let them all go. Ungrabbing
        // a variant another client holds does nothing to that client's grab.
        ungrabKey(keycode, mask);
    }
    return error;
}

// Releases the variants recorded when the key was grabbed, not the current m_lockVariants, which
// may have changed since. A combination that is not held is ignored, so callers may also ungrab
// after a failed grab.
void X11Keyboard::ungrabKey(unsigned keycode, unsigned mask)
{
    const auto grabbed = m_grabbedVariants.find({keycode, mask});
    if (grabbed == m_grabbedVariants.end())
        return;
    // Moved out first, since erasing the entry destroys its list.
    const auto variants = std::move(grabbed->second);
    m_grabbedVariants.erase(grabbed);
    auto* display = m_connection.display();
    const auto root = m_connection.root();
    static_cast<void>(m_connection.trapErrors([&] {
        for (const auto lock : variants)
            XUngrabKey(display, static_cast<int>(keycode), mask | lock, root);
    }));
    m_ungrabRequests += variants.size();
}

std::size_t X11Keyboard::addKeyListener(KeyListener listener)
{
    // One counter serves all three kinds of listener, so an id is not reused between them.
    const auto id = m_nextListener++;
    m_keyListeners.emplace(id, std::move(listener));
    return id;
}

void X11Keyboard::removeKeyListener(std::size_t id)
{
    m_keyListeners.erase(id);
}

std::size_t X11Keyboard::addMappingListener(std::function<void()> listener)
{
    const auto id = m_nextListener++;
    m_mappingListeners.emplace(id, std::move(listener));
    return id;
}

void X11Keyboard::removeMappingListener(std::size_t id)
{
    m_mappingListeners.erase(id);
}

std::size_t X11Keyboard::addEventListener(std::function<void(const XEvent&)> listener)
{
    const auto id = m_nextListener++;
    m_eventListeners.emplace(id, std::move(listener));
    return id;
}

void X11Keyboard::removeEventListener(std::size_t id)
{
    m_eventListeners.erase(id);
}

void X11Keyboard::handle(const XEvent& event)
{
    const auto notifyMapping = [this] {
        // Must come first: mapping listeners call keycode() and grabKey(), which read the rebuilt
        // tables.
        loadKeymap();
        const auto listeners = m_mappingListeners;
        for (const auto& [id, listener] : listeners)
            listener();
    };
    if (event.type == KeyPress || event.type == KeyRelease) {
        ++m_keyEvents;
        const KeyEvent key{event.xkey.keycode, event.xkey.state, event.type == KeyPress};
        // A listener may remove itself or another while it runs: each one still there
        // when its turn comes is called.
        std::vector<std::size_t> ids;
        for (const auto& [id, listener] : m_keyListeners)
            ids.push_back(id);
        for (const auto id : ids) {
            const auto found = m_keyListeners.find(id);
            if (found == m_keyListeners.end())
                continue;
            // A copy, so the function stays alive if the listener removes itself while it runs.
            const auto listener = found->second;
            listener(key);
        }
    } else if (event.type == MappingNotify) {
        // Xlib wants a mutable event here. The refresh renews its cached keysyms, which loadKeymap
        // needs to find the lock keys; a change of pointer buttons leaves the keymap as it is.
        auto copy = event.xmapping;
        XRefreshKeyboardMapping(&copy);
        if (copy.request != MappingPointer)
            notifyMapping();
    } else if (event.type == m_xkbEventBase) {
        // All XKB events share one event type, the extension's base, and are told apart by
        // xkb_type.
        const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event); // NOLINT: XKB event layout
        if (xkb.xkb_type == XkbNewKeyboardNotify || xkb.xkb_type == XkbMapNotify)
            notifyMapping();
    } else {
        // What is neither a key nor a mapping event ends up here, such as the XInput2 events
        // X11InputMonitors selects on its connection.
        const auto listeners = m_eventListeners;
        for (const auto& [id, listener] : listeners)
            listener(event);
    }
}

} // namespace velmora
