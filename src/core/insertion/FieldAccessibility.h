#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Asio.h"

namespace velmora {

using ProcessId = std::int32_t;

// A rectangle on the screen, in pixels from the top-left of the desktop.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Another application's object as the accessibility service names it. `busName` and
// `path` identify it; `native` is the backend's own reference, released by the backend on
// the thread it belongs to. A plain copyable value: holding one keeps nothing open in the
// other application.
struct AccessibleElement {
    std::string busName = {};
    std::string path = {};
    std::shared_ptr<const void> native = {};

    // The very same object (not merely one that looks alike).
    [[nodiscard]] bool identical(const AccessibleElement& other) const
    {
        return busName == other.busName && path == other.path;
    }
};

// The roles text insertion tells apart. `singleLine`, `multiLine` (multi-line text or a
// document) and `comboBox` are editable text; `password` is a password entry, never
// editable text for us; `terminal` is a terminal's text; every other role is `other`.
enum class FieldRole { singleLine, multiLine, comboBox, password, terminal, other };

// The role's name in the log.
[[nodiscard]] inline std::string_view nameOf(FieldRole role) noexcept
{
    switch (role) {
    case FieldRole::singleLine:
        return "single-line text";
    case FieldRole::multiLine:
        return "multi-line text";
    case FieldRole::comboBox:
        return "combo box";
    case FieldRole::password:
        return "password";
    case FieldRole::terminal:
        return "terminal";
    case FieldRole::other:
        break;
    }
    return "other";
}

// What tells two elements apart when they are not the identical object. Each part is
// absent when it could not be read.
struct ElementShape {
    std::optional<FieldRole> role = {};
    // The backend's own name of an `other` role ("frame", "push button"), so that two
    // different such roles still differ.
    std::string otherRole = {};
    std::optional<ScreenRect> frame = {};
    std::optional<std::string> domIdentifier = {};
};

// The selection of a text, in code points (characters); length 0 for a plain caret.
struct TextSelection {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const TextSelection&) const = default;
};

// The focused window of an application and the focused element inside it.
struct FocusedField {
    AccessibleElement window;
    AccessibleElement element;
};

// The reads text insertion and the edit watch make of other applications' fields, through
// the desktop's accessibility service. Every read is bounded (an application that does not
// answer in time gives an unreadable result) and is awaited on the UI executor without
// blocking it. A read that fails is an everyday answer: empty, never an exception, except
// Cancelled when the awaiting task is cancelled while a read is under way.
class FieldAccessibility {
public:
    virtual ~FieldAccessibility() = default;

    // Whether other applications can be read at all; answers from what is known, asks no
    // one. `recheckTrust` looks again, in the background; it never prompts and never
    // changes a desktop setting.
    [[nodiscard]] virtual bool trusted() const = 0;
    virtual void recheckTrust() = 0;

    // The focused window and focused element of the application `pid`. Empty when either is
    // missing or the window is modal (a dialog holds the input).
    [[nodiscard]] virtual Awaitable<std::optional<FocusedField>> focus(ProcessId pid) = 0;
    // The focused window of the application `pid` alone.
    [[nodiscard]] virtual Awaitable<std::optional<AccessibleElement>> focusedWindow(ProcessId pid) = 0;

    [[nodiscard]] virtual Awaitable<ElementShape> shape(const AccessibleElement& element) = 0;
    // The element's whole text (UTF-8); empty when it has none, cannot be read or is longer
    // than 1,000,000 characters (which is not read at all).
    [[nodiscard]] virtual Awaitable<std::optional<std::string>> value(const AccessibleElement& element) = 0;
    // The first selection, else the caret with length 0, in code points of `value`.
    [[nodiscard]] virtual Awaitable<std::optional<TextSelection>> selection(const AccessibleElement& element) = 0;
};

} // namespace velmora
