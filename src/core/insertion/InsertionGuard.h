#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// A text field as it stood when a dictation started: its whole text and its selection,
// counted in code points (characters, as the desktop's accessibility reports them). A paste goes ahead only while the
// field is unchanged
// (`isUnchanged`), and is confirmed when the field shows `inserting(text)`. A plain value;
// any thread.
class InsertionGuard {
public:
    static constexpr std::int64_t kMaxUtf16Length = 1'000'000;

    // Nothing when the text exceeds 1,000,000 UTF-16 units or the selection
    // (`location`, `length`) is not inside it. A cursor at the very end is inside.
    [[nodiscard]] static std::optional<InsertionGuard> make(
        std::string original, std::int64_t location, std::int64_t length);

    [[nodiscard]] const std::string& original() const noexcept { return m_original; }
    [[nodiscard]] std::int64_t location() const noexcept { return m_location; }
    [[nodiscard]] std::int64_t length() const noexcept { return m_length; }

    // The captured text with its selection replaced by `text`: what a paste should give.
    [[nodiscard]] std::string inserting(std::string_view text) const;
    // The field still shows the captured text (canonically equivalent) with the same
    // selection; a moved cursor alone is a change.
    [[nodiscard]] bool isUnchanged(std::string_view text, std::int64_t location, std::int64_t length) const;

    // Equal selections over canonically equivalent texts.
    [[nodiscard]] bool operator==(const InsertionGuard& other) const;

private:
    InsertionGuard(std::string original, std::int64_t location, std::int64_t length)
        : m_original(std::move(original)), m_location(location), m_length(length)
    {
    }

    std::string m_original; // UTF-8
    std::int64_t m_location;
    std::int64_t m_length;
};

} // namespace velmora
