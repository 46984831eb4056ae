#pragma once

#include <functional>

namespace velmora {

// Tells when the pointer moves anywhere on the desktop, over other applications' windows
// as over ours. UI thread: the handler runs there, once per movement (or per batch of
// movements read together); it reads the pointer itself.
class PointerMotion {
public:
    virtual ~PointerMotion() = default;

    // Replaces any handler and starts watching; false when the desktop cannot tell (the
    // panel then only closes by Escape and the page).
    virtual bool start(std::function<void()> moved) = 0;
    // Stops watching and drops the handler; safe from inside the handler.
    virtual void stop() = 0;
};

} // namespace velmora
