#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/Unicode.h"

namespace velmora {

// Whether a text handed to `PointedWord::extract` reaches the start (or the end) of the
// text it was read from. A word touching a cut edge may be the tail of a longer word,
// and a sentence running into it may go on beyond it.
enum class TextEdge { cut, complete };

// `PointedWord::joinLines`: the lines joined into one text, and where each line's text
// begins in it.
struct JoinedLines {
    std::string text; // UTF-8
    std::vector<std::size_t> lineStarts; // UTF-16 positions in `text`, one per line, in order
    bool operator==(const JoinedLines&) const = default;
};

// The English word at a position in a text, with the sentence it stands in, for a lookup
// in context. Texts are UTF-8; every position is counted in UTF-16 code units, the units
// the desktop's text interfaces, the page and ICU's regular expressions count in. The
// 2,000-character text limit and the 800-character context limit count user-perceived
// characters (grapheme clusters). The functions are pure and safe on any thread.
struct PointedWord {
    std::string word; // exactly as written in the text it was cut from
    std::string context; // the sentence around the word, trimmed, at most 800 characters
    Utf16Range range; // where the word stands in the text given to `extract`
    std::size_t offsetInContext = 0; // where the word begins in `context`, in UTF-16 units
    bool operator==(const PointedWord&) const = default;

    // Latin letters, optionally joined by apostrophes or hyphens ("don’t", "well-known");
    // digits, underscores and other scripts end a word. An ICU regular expression.
    static constexpr std::u16string_view wordPattern = u"\\p{Latin}+(?:['’\\-]\\p{Latin}+)*";

    // The word covering `offset` and its sentence, or nothing when there is no word there,
    // when the word is likely cut off or glued to a larger token (`x86`, `snake_case`), or
    // when its sentence cannot be told whole. A word broken across two lines by a hyphen
    // ("exam-\nple") reads as one word; its range then covers the hyphen and line break.
    // Malformed UTF-8 reads as U+FFFD, one unit per bad sequence.
    [[nodiscard]] static std::optional<PointedWord> extract(
        std::string_view text, std::int64_t offset, TextEdge start, TextEdge end);

    // Joins lines of recognised text with single spaces, healing a word that a hyphen broke
    // at the end of a line ("exam-" + "ple" gives "example").
    [[nodiscard]] static JoinedLines joinLines(std::span<const std::string> lines);

    // Recognised text with the marks a recogniser misreads in Latin text put right: a full
    // stop followed by a lower-case Latin letter is a comma ("council. the" gives
    // "council, the"), except after an abbreviation or an initial, in a number or an
    // ellipsis; a full-width mark (，。；：) before Latin letters or digits, after them or
    // followed by a space, is the Latin mark, with a space after it. `offset` (UTF-16) is moved with the text around
    // it.
    struct MendedText {
        std::string text; // UTF-8
        std::size_t offset = 0;
        bool operator==(const MendedText&) const = default;
    };
    [[nodiscard]] static MendedText withMendedMarks(std::string_view text, std::size_t offset = 0);
};

} // namespace velmora
