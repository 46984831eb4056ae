#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/Unicode.h"

namespace velmora {

// Decides from a text field before and after the user's hand edit whether they replaced
// one dictated word by another, and which: the word the service should learn. Pure
// functions of their arguments (ICU's word breaks and Han-Latin transform carry no
// state); any thread.
//
// Words are cut by ICU's word break rules and read aloud by its Han-Latin transform;
// another tokenizer or transliterator may segment or read a text differently, and the
// verdicts follow what ICU gives.
namespace EditLearning {

struct Learned {
    std::string word; // the user's corrected word, from the current text
    std::string replaced; // what it replaced, from the text before the edit
    bool operator==(const Learned&) const = default;
};

inline constexpr std::size_t kMaxChangedCharacters = 20;
inline constexpr std::size_t kMaxSpanTokens = 3;
inline constexpr std::size_t kMaxSpanCharacters = 20;
inline constexpr std::size_t kMinWordCharacters = 2;
inline constexpr std::size_t kMaxWordCharacters = 20;

// `baseline` is the field's text holding the dictated text before the edit, `current` the
// field's text now, `inserted` where the dictated text stands in `baseline` (UTF-16 code
// units) and `known` the words the user already has. Lengths and limits count
// user-perceived characters. The learned pair, or nothing when the edit teaches no word.
[[nodiscard]] std::optional<Learned> learn(
    std::string_view baseline, std::string_view current, Utf16Range inserted, std::span<const std::string> known);

// The same evaluation, as the line for the log: "learned", or why nothing was learned:
// "text unchanged", "bad inserted range", "only an insertion or a deletion", "change too
// large", "change outside the written text", "no word found", "not word-like" or
// "already a common word".
[[nodiscard]] std::string reason(
    std::string_view baseline, std::string_view current, Utf16Range inserted, std::span<const std::string> known);

// The building blocks of the sound-alike rule, for which a Chinese character recognised
// wrongly usually reads (almost) like the right one.

// Mandarin readings in plain lower-case Latin without tone marks or spaces ("王芳" ->
// "wangfang").
[[nodiscard]] std::string pinyin(std::string_view text);
// Two readings are near when they are equal, or start alike and differ by one changed,
// added or dropped letter; a dropped "h" after the first letter is no near miss, so
// "zhi"/"zi", "shi"/"si" and "chi"/"ci" stay apart.
[[nodiscard]] bool nearSound(std::string_view a, std::string_view b);

} // namespace EditLearning

} // namespace velmora
