#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "input/HotKeys.h"

namespace velmora {

class X11Keyboard;

// Hot keys as passive key grabs on the root window of the UI thread's X connection, in a
// table keyed by the grab (keycode and modifier mask): the first registration of a
// combination grabs it, the last one to go ungrabs it, and the newest gets its events.
// After a keyboard mapping change the grabs follow the keys to their new keycodes; a key
// that stayed where it was keeps its grab throughout.
// The keyboard must outlive this; so must every handle it returns.
class X11HotKeys final : public HotKeys {
public:
    explicit X11HotKeys(X11Keyboard& keyboard);
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    std::unique_ptr<InputRegistration> registerHotKey(
        ShortcutCombo combo, Handler handler, const InputRegistration* replacing) override;

private:
    struct Grab {
        unsigned keycode = 0;
        unsigned mask = 0;
        auto operator<=>(const Grab&) const = default;
    };
    struct Registration {
        ShortcutCombo combo;
        Handler handler;
        std::optional<Grab> grab; // none while the keyboard has no such key
    };
    class Handle;

    [[nodiscard]] std::optional<Grab> resolve(ShortcutCombo combo) const;
    void release(std::size_t key);
    void regrabAll();
    void onKey(unsigned keycode, unsigned state, bool press);
    void dispatch(std::size_t key, HotKeyTransition transition);

    X11Keyboard& m_keyboard;
    std::size_t m_next = 0;
    std::map<std::size_t, Registration> m_registrations;
    std::map<Grab, std::vector<std::size_t>> m_grabs; // the registrations holding each, oldest first
    std::map<unsigned, std::size_t> m_pressed; // keycode -> the registration its press went to
    std::size_t m_keyListener = 0;
    std::size_t m_mappingListener = 0;
};

} // namespace velmora
