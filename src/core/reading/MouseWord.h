#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "reading/Geometry.h"

namespace velmora {

// A snapshot, taken on the UI thread when the lookup shortcut is pressed, of the pointer,
// the window under it and the display it is on. Global display coordinates: origin at
// the top-left of the primary display, y growing downward. It holds no reference to the
// other application's window: a reading looks the window up again.
struct MouseWordTarget {
    PointF point;
    std::uint32_t displayID = 0;
    std::int32_t pid = 0; // the chosen window's owner
    RectF frame; // the display's bounds
    std::uint32_t windowID = 0;
    RectF windowFrame;
    bool operator==(const MouseWordTarget&) const = default;

    // The window belongs to this very process (our own main window).
    [[nodiscard]] bool isOwnWindow() const noexcept;
};

// The process identifier `isOwnWindow` compares with.
[[nodiscard]] std::int32_t currentProcessID() noexcept;

struct MouseWord {
    std::string word;
    std::string context; // the sentence or visible text the word stands in
    std::string source; // how it was read, shown as the lookup's status line
    std::optional<std::int64_t> index; // the word's UTF-16 offset in `context`
    bool operator==(const MouseWord&) const = default;
};

// Text offered for the user to click the wanted word, and why no single word was taken.
struct MouseChoice {
    std::string text;
    std::string note;
    bool operator==(const MouseChoice&) const = default;
};

// A word, or a choice of text.
struct PointedReading {
    std::variant<MouseWord, MouseChoice> value;
    bool operator==(const PointedReading&) const = default;

    [[nodiscard]] bool isWord() const noexcept { return std::holds_alternative<MouseWord>(value); }
    [[nodiscard]] bool isChoice() const noexcept { return std::holds_alternative<MouseChoice>(value); }
    [[nodiscard]] const MouseWord& word() const { return std::get<MouseWord>(value); }
    [[nodiscard]] const MouseChoice& choice() const { return std::get<MouseChoice>(value); }
};

// The three ways a reading fails that the user is told about, each with its own notice.
class MouseWordError : public std::runtime_error {
public:
    enum class Kind { permission, unavailable, unsafeTarget };
    explicit MouseWordError(Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    bool operator==(const MouseWordError& other) const noexcept { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace velmora
