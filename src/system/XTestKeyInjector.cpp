#include "system/XTestKeyInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "system/X11Connection.h"

namespace velmora {

XTestKeyInjector::XTestKeyInjector() : m_x(std::make_unique<X11Connection>())
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    m_hasXTest = XTestQueryExtension(m_x->display(), &event, &error, &major, &minor) != 0;
}

XTestKeyInjector::~XTestKeyInjector() = default;

std::optional<std::uint32_t> XTestKeyInjector::keycode(PasteKey key)
{
    KeySym symbol = NoSymbol;
    switch (key) {
    case PasteKey::control:
        symbol = XK_Control_L;
        break;
    case PasteKey::shift:
        symbol = XK_Shift_L;
        break;
    case PasteKey::v:
        symbol = XK_v;
        break;
    case PasteKey::insert:
        symbol = XK_Insert;
        break;
    }
    const KeyCode code = XKeysymToKeycode(m_x->display(), symbol);
    if (code == 0)
        return std::nullopt;
    return code;
}

void XTestKeyInjector::post(std::span<const KeyEvent> events)
{
    for (const auto& event : events)
        XTestFakeKeyEvent(m_x->display(), event.keycode, event.down ? True : False, CurrentTime);
    m_x->flush();
}

} // namespace velmora
