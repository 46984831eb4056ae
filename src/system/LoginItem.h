#pragma once

namespace velmora {

// Starting the application when the user logs in to the desktop. Every read asks the
// desktop again; nothing is cached. UI thread.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    [[nodiscard]] virtual bool enabled() const = 0;
    // The desktop asks the user to allow the item before it takes effect.
    [[nodiscard]] virtual bool needsApproval() const = 0;
    // Registers (true) or removes (false) the item. Throws the desktop's error when the
    // change could not be made; `enabled` then still tells what holds.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace velmora
