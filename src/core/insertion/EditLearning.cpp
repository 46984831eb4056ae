/*
 * Compares a text field as it was after dictated text went in with its present content, and
 * derives from a single correction the word the user wanted and the one it replaced. evaluate()
 * does the work without keeping state: it narrows the difference to one changed range, checks that
 * range against the written text, widens it to whole words or, failing that, to a sound-alike pair
 * with a neighbour, and filters the result. learn() and reason() run the same evaluation and keep
 * either the pair or the explanation. Offsets from outside are in UTF-16 units and are converted
 * to grapheme positions before ranges are compared.
 */
#include "insertion/EditLearning.h"

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

namespace velmora {

namespace {

// Positions below count grapheme clusters unless named otherwise.
struct CharacterRange {
    // Half-open: start is included, end is not. The subtraction in size() is unsigned, so start
    // must not exceed end.
    std::size_t start = 0;
    std::size_t end = 0;
    [[nodiscard]] std::size_t size() const noexcept { return end - start; }
    bool operator==(const CharacterRange&) const = default;
};

// A text with its clusters located in UTF-16, so characters compare and slice without
// decoding again.
class Characters {
public:
    // m_units must stay declared before m_bounds: members are initialised in declaration order,
    // and the boundaries are computed from the units.
    explicit Characters(std::string_view utf8) : m_units(toUtf16(utf8)), m_bounds(graphemeBoundaries(m_units)) { }

    [[nodiscard]] const std::u16string& units() const noexcept { return m_units; }
    // The boundaries include both the start and the end of the text, one more than there are
    // characters, so the list must never be empty.
    [[nodiscard]] std::size_t count() const noexcept { return m_bounds.size() - 1; }

    [[nodiscard]] std::u16string_view slice(std::size_t from, std::size_t to) const
    {
        // The view refers into m_units, so it must not outlive this object. Indexes are not
        // checked: from <= to <= count() is up to the caller. For "a😀b" the boundaries are 0, 1,
        // 3, 4, and slice(1, 2) takes the two units of the emoji.
        return std::u16string_view{m_units}.substr(m_bounds[from], m_bounds[to] - m_bounds[from]);
    }
    [[nodiscard]] std::u16string_view slice(CharacterRange range) const { return slice(range.start, range.end); }
    [[nodiscard]] std::u16string_view at(std::size_t index) const { return slice(index, index + 1); }

    // Whole characters that end at or before a UTF-16 offset.
    [[nodiscard]] std::size_t charactersBefore(std::size_t utf16Offset) const
    {
        // Finds the first boundary past the offset and steps back one. With boundaries 0, 1, 3, 4,
        // offset 3 gives 2, while offset 2, inside the second character, gives 1. An offset past
        // the end gives count().
        const auto after = std::upper_bound(m_bounds.begin(), m_bounds.end(), utf16Offset);
        return static_cast<std::size_t>(after - m_bounds.begin()) - 1;
    }

private:
    std::u16string m_units;
    std::vector<std::size_t> m_bounds;
};

bool sameCharacter(std::u16string_view a, std::u16string_view b)
{
    // Canonical equivalence makes a precomposed "é" equal to "e" plus a combining accent, so a
    // field that merely normalises its text does not look edited.
    return canonicallyEqual(a, b);
}

bool sameCharacters(const Characters& a, CharacterRange inA, const Characters& b, CharacterRange inB)
{
    // Also keeps the loop below within inB.
    if (inA.size() != inB.size())
        return false;
    for (std::size_t i = 0; i < inA.size(); ++i) {
        if (!sameCharacter(a.at(inA.start + i), b.at(inB.start + i)))
            return false;
    }
    return true;
}

std::vector<CharacterRange> tokens(const Characters& text)
{
    std::vector<CharacterRange> found;
    // Word ranges come in UTF-16 units. An edge that falls inside a character is rounded down to
    // that character's start.
    for (const auto& word : wordRanges(text.units()))
        found.push_back({text.charactersBefore(word.location), text.charactersBefore(word.end())});
    return found;
}

// The whole words (at most 3 tokens, 20 characters) that a changed range touches, widened
// from the range to the tokens' edges and trimmed; nothing when the change touches no word
// or too much.
std::optional<std::string> wordSpan(
    CharacterRange range, const std::vector<CharacterRange>& tokens, const Characters& text)
{
    std::vector<CharacterRange> touched;
    for (const auto& token : tokens) {
        // Ranges that merely meet do not overlap: token [2, 4) is not touched by a change at [4,
        // 5).
        if (token.start < range.end && range.start < token.end)
            touched.push_back(token);
    }
    if (touched.empty() || touched.size() > EditLearning::kMaxSpanTokens)
        return std::nullopt;
    // Relies on tokens being in text order. A change at [3, 5) over tokens [2, 4) and [4, 7)
    // becomes [2, 7). Changed characters outside the tokens, such as spaces, stay in the span,
    // which is why the result is trimmed.
    const auto lo = std::min(range.start, touched.front().start);
    const auto hi = std::max(range.end, touched.back().end);
    if (hi - lo > EditLearning::kMaxSpanCharacters)
        return std::nullopt;
    return trimWhiteSpace(toUtf8(text.slice(lo, hi)));
}

bool isHanScalar(char32_t codePoint) noexcept
{
    // Covers the basic CJK block; characters from the extension blocks do not count, so
    // corrections involving them get no sound-alike treatment.
    return codePoint >= 0x4E00 && codePoint <= 0x9FFF;
}

bool isHan(std::u16string_view characters)
{
    return everyCodePoint(characters, isHanScalar);
}

bool isParticle(std::u16string_view character)
{
    static constexpr std::u16string_view kParticles
        = u"的了在用是和与及我你他她它们这那有也都就把被让给对向从到为吗呢吧啊嘛着过个";
    // The list is searched by a single UTF-16 unit, so a character made of several units is never
    // a particle.
    return character.size() == 1 && kParticles.find(character.front()) != std::u16string_view::npos;
}

bool hasToken(const std::vector<CharacterRange>& tokens, CharacterRange range)
{
    // Needs an exact match of both edges; lying inside a longer token is not enough.
    return std::find(tokens.begin(), tokens.end(), range) != tokens.end();
}

// A one- or two-character correction that sounds (almost) like what it replaced is a word
// only with what stands next to it: the first neighbouring token of one or two Chinese
// characters, not all particles, that the edit left alone joins the changed characters.
std::optional<EditLearning::Learned> soundAlikeWindow(const Characters& old,
    const std::vector<CharacterRange>& oldTokens, CharacterRange removed, const Characters& now,
    const std::vector<CharacterRange>& newTokens, CharacterRange added)
{
    // The limits keep this to swaps of one or two characters for the same number, the case in
    // which a changed range alone is too short to be a word.
    if (removed.size() != added.size() || removed.size() < 1 || removed.size() > 2)
        return std::nullopt;
    if (!isHan(old.slice(removed)) || !isHan(now.slice(added)))
        return std::nullopt;
    if (!EditLearning::nearSound(
            EditLearning::pinyin(toUtf8(old.slice(removed))), EditLearning::pinyin(toUtf8(now.slice(added)))))
        return std::nullopt;

    enum class Side { before, after };
    // Tried in this order, and the first window that passes wins. For a change at [4, 5) in both
    // texts the windows are [3, 4), [2, 4), [5, 6) and [5, 7). If [2, 4) is the first to qualify,
    // the learned word is the new text's [2, 5) and the replaced one the old text's [2, 5).
    constexpr std::array<std::pair<Side, std::size_t>, 4> windows{
        {{Side::before, 1}, {Side::before, 2}, {Side::after, 1}, {Side::after, 2}}};
    for (const auto& [side, width] : windows) {
        CharacterRange newWindow;
        CharacterRange oldWindow;
        if (side == Side::before) {
            // Positions are unsigned, so without this test a change near the start of the text
            // would wrap around in the subtraction below.
            if (added.start < width || removed.start < width)
                continue;
            newWindow = {added.start - width, added.start};
            oldWindow = {removed.start - width, removed.start};
        } else {
            if (added.end + width > now.count() || removed.end + width > old.count())
                continue;
            newWindow = {added.end, added.end + width};
            oldWindow = {removed.end, removed.end + width};
        }
        if (!sameCharacters(now, newWindow, old, oldWindow) || !isHan(now.slice(newWindow)))
            continue;
        // One non-particle is enough: a two-character window is refused only when both of its
        // characters are particles.
        bool allParticles = true;
        for (auto i = newWindow.start; i < newWindow.end; ++i)
            allParticles = allParticles && isParticle(now.at(i));
        // The neighbour has to be one whole token in both texts; two adjacent single-character
        // tokens do not make a window of width 2.
        if (allParticles || !hasToken(newTokens, newWindow) || !hasToken(oldTokens, oldWindow))
            continue;
        if (side == Side::before)
            return EditLearning::Learned{
                toUtf8(now.slice(newWindow.start, added.end)), toUtf8(old.slice(oldWindow.start, removed.end))};
        return EditLearning::Learned{
            toUtf8(now.slice(added.start, newWindow.end)), toUtf8(old.slice(removed.start, oldWindow.end))};
    }
    return std::nullopt;
}

std::u32string codePoints(std::string_view utf8)
{
    const auto units = toUtf16(utf8); // well-formed: malformed input became U+FFFD
    std::u32string decoded;
    decoded.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // increment of i skips the low half, so it is not decoded a second time.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size())
            decoded.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
        else
            decoded.push_back(unit);
    }
    return decoded;
}

// U+FFFD stands in for bytes of the field that were not UTF-8: nothing the user wrote.
bool isControlLineBreakOrMalformed(char32_t codePoint) noexcept
{
    return isControlCharacter(codePoint) || isLineBreak(codePoint) || codePoint == 0xFFFD;
}

bool isWordLike(std::string_view word)
{
    // One letter is enough, so digits may take part in a word, but a number or punctuation alone
    // is refused.
    return anyCodePoint(word, isLetter) && !anyCodePoint(word, isControlLineBreakOrMalformed);
}

using Verdict = std::variant<EditLearning::Learned, std::string_view>; // learned, or the reason it was skipped

Verdict evaluate(
    std::string_view baseline, std::string_view current, Utf16Range inserted, std::span<const std::string> known)
{
    const Characters old{baseline};
    const Characters now{current};
    // Comparing the raw units first spares the character-by-character comparison when nothing has
    // changed.
    if (old.units() == now.units() || sameCharacters(old, {0, old.count()}, now, {0, now.count()}))
        return "text unchanged";
    const auto baselineUnits = old.units().size();
    // The length is compared with what remains after the location, since adding the two could
    // overflow. The location test before it keeps that subtraction from wrapping.
    if (inserted.length == 0 || inserted.location > baselineUnits
        || inserted.length > baselineUnits - inserted.location)
        return "bad inserted range";

    // Everything between the common start and the common end counts as one change. "abXcd" to
    // "abYZcd" has prefix 2 and suffix 2, so removed is [2, 3) and added is [2, 4). Two separate
    // edits merge into one range that includes the unchanged text between them.
    std::size_t prefix = 0;
    const auto shorter = std::min(old.count(), now.count());
    while (prefix < shorter && sameCharacter(old.at(prefix), now.at(prefix)))
        ++prefix;
    // The common suffix never reaches into the prefix, so "aa" -> "aaa" adds one "a".
    const auto longestSuffix = shorter - prefix;
    std::size_t suffix = 0;
    while (suffix < longestSuffix && sameCharacter(old.at(old.count() - 1 - suffix), now.at(now.count() - 1 - suffix)))
        ++suffix;
    const CharacterRange removed{prefix, old.count() - suffix};
    const CharacterRange added{prefix, now.count() - suffix};
    // Without text on both sides there is no pair of a wrong word and its correction.
    if (removed.size() == 0 || added.size() == 0)
        return "only an insertion or a deletion";
    if (removed.size() > EditLearning::kMaxChangedCharacters || added.size() > EditLearning::kMaxChangedCharacters)
        return "change too large";

    // Converts the inserted range to characters of the old text. The removed range must lie wholly
    // inside it and may cover at most half: with 6 written characters, 3 may be replaced but not
    // 4.
    const auto writtenStart = old.charactersBefore(inserted.location);
    const auto writtenEnd = old.charactersBefore(inserted.end());
    if (removed.start < writtenStart || removed.end > writtenEnd)
        return "change outside the written text";
    // A correction must leave most of the dictated text standing to say something about
    // one word of it.
    if (writtenEnd - writtenStart < 2 * removed.size())
        return "change too large";

    // Each text is split by itself, because the correction can move word boundaries even in the
    // characters it left alone.
    const auto oldTokens = tokens(old);
    const auto newTokens = tokens(now);
    const auto newWord = wordSpan(added, newTokens, now);
    const auto oldWord = wordSpan(removed, oldTokens, old);
    EditLearning::Learned pair;
    // Both words must reach the minimum length after trimming. If either is too short or has no
    // span, the sound-alike search gets its chance.
    if (newWord && oldWord && graphemeCount(*newWord) >= EditLearning::kMinWordCharacters
        && graphemeCount(*oldWord) >= EditLearning::kMinWordCharacters) {
        pair = {*newWord, *oldWord};
    } else if (auto soundAlike = soundAlikeWindow(old, oldTokens, removed, now, newTokens, added)) {
        pair = std::move(*soundAlike);
    } else {
        return "no word found";
    }

    // Applies to pairs from both routes. The equality test drops pairs that became the same once
    // trimmed, for example when the change was just white space at the edge of a word.
    const auto length = graphemeCount(pair.word);
    if (length < EditLearning::kMinWordCharacters || length > EditLearning::kMaxWordCharacters || !isWordLike(pair.word)
        || canonicallyEqual(std::string_view{pair.word}, std::string_view{pair.replaced}))
        return "not word-like";
    // Case is ignored against the known words, so a correction to "GitHub" is skipped when
    // "github" is known. The learned word itself keeps the case the user typed.
    const auto lowered = lowercased(pair.word);
    for (const auto& word : known) {
        if (canonicallyEqual(std::string_view{lowered}, std::string_view{lowercased(word)}))
            return "already a common word";
    }
    return pair;
}

} // namespace

std::optional<EditLearning::Learned> EditLearning::learn(
    std::string_view baseline, std::string_view current, Utf16Range inserted, std::span<const std::string> known)
{
    auto verdict = evaluate(baseline, current, inserted, known);
    if (auto* learned = std::get_if<Learned>(&verdict))
        return std::move(*learned);
    return std::nullopt;
}

std::string EditLearning::reason(
    std::string_view baseline, std::string_view current, Utf16Range inserted, std::span<const std::string> known)
{
    // Runs the full evaluation again, so it matches learn() as long as both get the same
    // arguments. The reasons are views of string literals and do not depend on the verdict's
    // lifetime.
    const auto verdict = evaluate(baseline, current, inserted, known);
    if (const auto* skipped = std::get_if<std::string_view>(&verdict))
        return std::string{*skipped};
    return "learned";
}

std::string EditLearning::pinyin(std::string_view text)
{
    // Readings come out with tone marks and spaces; folding to ASCII drops the tones, and erasing
    // the spaces joins the syllables: 公司 goes from "gōng sī" to "gongsi". Words that differ in
    // tone alone therefore compare as equal.
    auto latin = lowercased(latinToAscii(hanToLatin(text)));
    std::erase(latin, ' ');
    return latin;
}

bool EditLearning::nearSound(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const auto x = codePoints(a); // readings are ASCII, but a character ICU cannot read stays
    const auto y = codePoints(b); // as it is, so compare whole code points

    // The first letter must agree whatever follows, so "lan" and "nan" are not near although they
    // differ in one letter.
    if (x.empty() || y.empty() || x.front() != y.front())
        return false;
    if (x.size() == y.size()) {
        std::size_t differences = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            differences += x[i] != y[i] ? 1 : 0;
        // Exactly one substitution, as in "lan" and "lin".
        return differences == 1;
    }
    const auto& longer = x.size() > y.size() ? x : y;
    const auto& shorter = x.size() > y.size() ? y : x;
    if (longer.size() - shorter.size() != 1)
        return false;
    // Tries leaving out each letter of the longer reading in turn: "feng" without its last letter
    // is "fen", so the two are near. The index never passes the end of the shorter reading, since
    // the lengths differ by exactly one, so compare() does not throw.
    for (std::size_t i = 0; i < longer.size(); ++i) {
        // An extra "h" in second place does not count as near, which keeps "si" and "shi" apart.
        // The rule looks at that position alone: "gongsi" and "gongshi" still match, because there
        // the "h" is at index 5.
        if (i == 1 && longer[i] == U'h')
            continue;
        if (longer.compare(0, i, shorter, 0, i) == 0
            && longer.compare(i + 1, std::u32string::npos, shorter, i, std::u32string::npos) == 0)
            return true;
    }
    return false;
}

} // namespace velmora
