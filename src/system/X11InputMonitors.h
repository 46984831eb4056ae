#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "input/InputMonitors.h"

union _XEvent;
struct _GMainContext;

namespace velmora {

class X11Keyboard;

// The modifier-tap monitor: XInput2 raw key and button events of every master device,
// read on an X connection of its own that holds no grabs (on a connection with an active
// key grab, raw releases went missing). Modifier keys are physical keys found by XKB name;
// `held` is built from the modifier keys these events show pressed. Buttons 4 to 7 are
// scrolling, not clicks. Every event is reported as another application's (the watcher
// handles it on a later turn). Trust: X needs none.
class X11InputMonitors final : public InputMonitors {
public:
    // Throws X11Error when the display cannot be opened. Without XInput 2.0, installing
    // gets no monitor.
    explicit X11InputMonitors(const char* displayName = nullptr, _GMainContext* context = nullptr);
    ~X11InputMonitors() override;
    X11InputMonitors(const X11InputMonitors&) = delete;
    X11InputMonitors& operator=(const X11InputMonitors&) = delete;

    bool isTrusted() override { return true; }
    std::vector<std::unique_ptr<InputRegistration>> install(Listener listener) override;

    // Raw events received so far, for tests that wait for one to have arrived.
    [[nodiscard]] std::size_t rawEventsForTesting() const noexcept { return m_rawEvents; }

private:
    class Handle;
    void onEvent(const _XEvent& event);
    void report(const ModifierTapInput& input);
    void loadModifierKeys();

    std::unique_ptr<X11Keyboard> m_keyboard;
    int m_opcode = -1; // XInput's, or -1 without XInput 2
    std::map<unsigned, std::uint32_t> m_modifierKeys; // keycode -> stored code
    std::set<unsigned> m_down; // modifier keys pressed
    std::size_t m_next = 0;
    std::map<std::size_t, Listener> m_listeners;
    std::size_t m_rawEvents = 0;
    std::size_t m_eventListener = 0;
    std::size_t m_mappingListener = 0;
};

} // namespace velmora
