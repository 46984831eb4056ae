#pragma once

#include <chrono>
#include <memory>

#include "insertion/Clipboard.h"
#include "insertion/FieldAccessibility.h"
#include "insertion/FrontWindow.h"
#include "insertion/KeyInjector.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"

namespace velmora {

class TextInsertionTarget;

// The desktop services text insertion works through. Owned by the application for the
// life of the process; every target made from them refers to them.
struct InsertionDesktop {
    FieldAccessibility& accessibility;
    FrontWindow& frontWindow;
    KeyInjector& keys;
    Clipboard& clipboard;
    MonotonicClock& clock;
};

// Remembers the text field the user was typing in when a dictation starts, so the text
// can be pasted back there later. UI thread.
class TextInsertion {
public:
    explicit TextInsertion(InsertionDesktop desktop) : m_desktop(std::make_shared<InsertionDesktop>(desktop)) { }

    // Whether other applications' fields can be read. Asks nothing of the user.
    [[nodiscard]] bool permitted() const { return m_desktop->accessibility.trusted(); }
    // Looks again whether they can; callers read `permitted` later. Shows no prompt and
    // changes no desktop setting.
    void requestPermission() { m_desktop->accessibility.recheckTrust(); }

    // The focused field of the application in front. Empty without the permission, with
    // our own window in front, with no window in front, and for a password field. A field
    // that cannot be read gives a target without an element (canVerify false); an
    // application that tells nothing gives a target with its process alone.
    [[nodiscard]] Awaitable<std::shared_ptr<const TextInsertionTarget>> capture() const;

private:
    std::shared_ptr<InsertionDesktop> m_desktop;
};

} // namespace velmora
