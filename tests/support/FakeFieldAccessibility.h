#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "insertion/FieldAccessibility.h"

namespace velmora::testing {

// Other applications' windows and fields as the accessibility service would show them,
// driven by the test. Elements are named by path; an unscripted element reads as empty,
// the most common real answer. Reads answer at once.
class FakeFieldAccessibility final : public FieldAccessibility {
public:
    struct Field {
        ElementShape shape = {};
        std::optional<std::string> value = {};
        std::optional<TextSelection> selection = {};
    };

    // An element of application `pid` (its bus name is derived from the pid).
    [[nodiscard]] static AccessibleElement element(ProcessId pid, std::string path);

    void setTrusted(bool trusted) { m_trusted = trusted; }
    // The focused window and element of `pid`; nullopt: nothing focused (or a modal window).
    void setFocus(ProcessId pid, std::optional<FocusedField> focus) { m_focus[pid] = std::move(focus); }
    // A focused window without a readable focused element.
    void setFocusedWindowOnly(ProcessId pid, AccessibleElement window);
    void setField(const AccessibleElement& element, Field field) { m_fields[key(element)] = std::move(field); }
    [[nodiscard]] Field& field(const AccessibleElement& element) { return m_fields[key(element)]; }
    // Runs before every read of a value: the application's side of the story.
    void onValueRead(std::function<void()> hook) { m_onValueRead = std::move(hook); }

    [[nodiscard]] int valueReads() const { return m_valueReads; }
    [[nodiscard]] int recheckRequests() const { return m_rechecks; }

    [[nodiscard]] bool trusted() const override { return m_trusted; }
    void recheckTrust() override { ++m_rechecks; }
    [[nodiscard]] Awaitable<std::optional<FocusedField>> focus(ProcessId pid) override;
    [[nodiscard]] Awaitable<std::optional<AccessibleElement>> focusedWindow(ProcessId pid) override;
    [[nodiscard]] Awaitable<ElementShape> shape(const AccessibleElement& element) override;
    [[nodiscard]] Awaitable<std::optional<std::string>> value(const AccessibleElement& element) override;
    [[nodiscard]] Awaitable<std::optional<TextSelection>> selection(const AccessibleElement& element) override;

private:
    static std::string key(const AccessibleElement& element) { return element.busName + element.path; }

    bool m_trusted = true;
    std::map<ProcessId, std::optional<FocusedField>> m_focus;
    std::map<ProcessId, AccessibleElement> m_windowOnly;
    std::map<std::string, Field> m_fields;
    std::function<void()> m_onValueRead;
    int m_valueReads = 0;
    int m_rechecks = 0;
};

} // namespace velmora::testing
