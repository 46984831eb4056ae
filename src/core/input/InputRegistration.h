#pragma once

namespace velmora {

// Something installed with the desktop (a hot key, an event handler, a monitor, a key
// tap): destroying the handle removes it. Destroyed on the thread that made it.
class InputRegistration {
public:
    virtual ~InputRegistration() = default;
};

} // namespace velmora
