#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "system/PointerMotion.h"

union _XEvent;
struct _GMainContext;

namespace velmora {

class X11Connection;
class X11EventSource;

// Pointer movement from XInput2 raw motion events of every master device, selected on the
// root window of a connection of its own while watching and deselected when it stops, so
// an idle panel costs the X server nothing. Raw events come whoever owns the window under
// the pointer (a grab elsewhere included), and for XTest's pointer as for a real one.
class X11PointerMotion final : public PointerMotion {
public:
    // Throws X11Error when the display cannot be opened.
    explicit X11PointerMotion(const char* displayName = nullptr, _GMainContext* context = nullptr);
    ~X11PointerMotion() override;
    X11PointerMotion(const X11PointerMotion&) = delete;
    X11PointerMotion& operator=(const X11PointerMotion&) = delete;

    bool start(std::function<void()> moved) override;
    void stop() override;

    // Raw motion events received so far, for tests that wait for one.
    [[nodiscard]] std::size_t rawEventsForTesting() const noexcept { return m_rawEvents; }
    // How many times the events were selected on the root window.
    [[nodiscard]] std::size_t selectionsForTesting() const noexcept { return m_selections; }

private:
    void onEvent(const _XEvent& event);
    bool select(bool motion);

    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<X11EventSource> m_source;
    int m_opcode = -1; // XInput's, or -1 without XInput 2
    bool m_watching = false;
    std::function<void()> m_moved;
    std::size_t m_rawEvents = 0;
    std::size_t m_selections = 0;
};

} // namespace velmora
