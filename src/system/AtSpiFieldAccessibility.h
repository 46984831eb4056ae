#pragma once

#include <atomic>
#include <memory>

#include "insertion/FieldAccessibility.h"
#include "system/AtSpiThread.h"

namespace velmora {

// Other applications' fields through AT-SPI. Every libatspi call runs on the AT-SPI
// thread and is awaited from the caller's executor; each call to another application is
// bounded by that thread's time-out, and every failure reads as "nothing there".
//
// The focused element is the one the last focus event named, while it still holds the
// focus inside the application's active window; else a bounded search of the window's
// showing descendants. An application without AT-SPI (xterm) has no window here at all.
// The session-wide screen-reader flag is never switched on: applications that expose
// themselves only to screen readers stay unread.
class AtSpiFieldAccessibility final : public FieldAccessibility {
public:
    explicit AtSpiFieldAccessibility(AtSpiThread& thread = AtSpiThread::shared());
    ~AtSpiFieldAccessibility() override;
    AtSpiFieldAccessibility(const AtSpiFieldAccessibility&) = delete;
    AtSpiFieldAccessibility& operator=(const AtSpiFieldAccessibility&) = delete;

    // Whether the accessibility registry answered at the last check.
    [[nodiscard]] bool trusted() const override { return m_trusted->load(); }
    void recheckTrust() override;

    [[nodiscard]] Awaitable<std::optional<FocusedField>> focus(ProcessId pid) override;
    [[nodiscard]] Awaitable<std::optional<AccessibleElement>> focusedWindow(ProcessId pid) override;
    [[nodiscard]] Awaitable<ElementShape> shape(const AccessibleElement& element) override;
    [[nodiscard]] Awaitable<std::optional<std::string>> value(const AccessibleElement& element) override;
    [[nodiscard]] Awaitable<std::optional<TextSelection>> selection(const AccessibleElement& element) override;

    struct FocusMemory;

private:
    AtSpiThread& m_thread;
    std::shared_ptr<std::atomic<bool>> m_trusted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<FocusMemory> m_focus;
    AtSpiThread::Subscription m_focusEvents;
};

} // namespace velmora
