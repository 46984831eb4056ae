#pragma once

#include <functional>
#include <memory>

#include "input/KeyInterception.h"
#include "runtime/Asio.h"

namespace velmora {

// While a voice session is busy, catches a plain Escape press (no Shift, Ctrl, Alt or
// Super) to cancel it: through a tap that takes Escape from every application when the
// desktop allows one, else through a filter of this application's own windows. Never
// fails. Confined to the UI thread (`ui`).
class EscapeKeyWatcher {
public:
    static constexpr std::uint32_t escapeKeyCode = 53;

    EscapeKeyWatcher(asio::any_io_executor ui, KeyInterception& keys);
    ~EscapeKeyWatcher();
    EscapeKeyWatcher(const EscapeKeyWatcher&) = delete;
    EscapeKeyWatcher& operator=(const EscapeKeyWatcher&) = delete;

    std::function<void()> action;

    // Nothing to do while already watching.
    void start();
    void stop() noexcept;

    [[nodiscard]] bool isWatching() const noexcept { return m_tap || m_local; }
    // Escape is taken from every application, not only from this one's windows.
    [[nodiscard]] bool consumesInOtherApps() const noexcept { return m_tap != nullptr; }

private:
    KeyDisposition filterTapped(const InterceptedKey& key);
    KeyDisposition filterLocal(const InterceptedKey& key);

    asio::any_io_executor m_ui;
    KeyInterception& m_keys;
    std::unique_ptr<KeyTap> m_tap;
    std::unique_ptr<InputRegistration> m_local;
    std::shared_ptr<EscapeKeyWatcher*> m_self = std::make_shared<EscapeKeyWatcher*>(this);
};

} // namespace velmora
