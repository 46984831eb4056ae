#pragma once

namespace velmora {

// Starting the application when the user logs in to the desktop. UI thread.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    [[nodiscard]] virtual bool enabled() const = 0;
    // The desktop asks the user to allow the item before it takes effect.
    [[nodiscard]] virtual bool needsApproval() const = 0;
};

} // namespace velmora
