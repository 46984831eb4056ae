#include "reading/PointedWord.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

namespace velmora {
namespace {

constexpr int kMaxTextCharacters = 2'000;
constexpr int kMaxWordUnits = 100;
constexpr int kLongSentenceUnits = 800;
constexpr int kContextMarginUnits = 300;
constexpr int kMaxContextCharacters = 800;

// Healed only between Latin letters, the letters a word is made of: a break after a letter
// of another script ("中-\nab") would move a pointer on the hyphen onto a word that does
// not cover it.
constexpr std::u16string_view kWrappedBreakPattern
    = u"(?<=\\p{Latin})[-‐][ \\t]*\\r?\\n[ \\t]*(?=[\\p{Latin}&&\\p{Ll}])";
constexpr std::u16string_view kSentenceEnders = u"!?\n\r。！？";
constexpr std::u16string_view kPeriodClosers = u"\"'”’)]";
constexpr std::u16string_view kGluingNeighbours = u"_-'’";

// Abbreviations whose full stop ends no sentence, without that final full stop: the token
// compared is the run of letters and full stops before the full stop tested ("e.g.").
constexpr std::array<std::string_view, 24> kAbbreviations = {"mr", "mrs", "ms", "dr", "prof", "sr", "jr", "st", "vs",
    "no", "fig", "inc", "ltd", "co", "approx", "dept", "est", "e.g", "i.e", "u.s", "u.k", "a.m", "p.m", "ph.d"};
constexpr std::size_t kLongestAbbreviation = 6;
// Shortenings that end sentences often enough to count as enders, yet are followed by a
// lower-case word mid-sentence ("et al. found"): their full stop is no misread comma.
constexpr std::array<std::string_view, 5> kMidSentenceShortenings = {"etc", "al", "cf", "viz", "ca"};
constexpr std::u16string_view kFullWidthMarks = u"，。；：";
constexpr std::u16string_view kLatinMarks = u",.;:";

bool isSurrogate(char16_t unit)
{
    return U16_IS_SURROGATE(unit);
}

bool isLetterUnit(char16_t unit)
{
    return isLetter(static_cast<char32_t>(unit));
}

bool isLowercaseLetter(UChar32 c)
{
    return u_charType(c) == U_LOWERCASE_LETTER;
}

bool isUppercaseLetter(UChar32 c)
{
    const auto type = u_charType(c);
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

// Spaces (Zs) and the tab: what `joinLines` trims from a line.
bool isSpaceOrTab(UChar32 c)
{
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

bool contains(std::u16string_view set, char16_t unit)
{
    return set.find(unit) != std::u16string_view::npos;
}

int size(std::u16string_view text)
{
    return static_cast<int>(text.size());
}

std::unique_ptr<icu::RegexPattern> compile(std::u16string_view pattern)
{
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source{pattern.data(), static_cast<int32_t>(pattern.size())};
    std::unique_ptr<icu::RegexPattern> compiled{icu::RegexPattern::compile(source, 0, where, status)};
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

// Both expressions are compiled once per process and shared: an ICU pattern may hand out
// matchers to several threads at once, each matcher being used by one thread only.
const icu::RegexPattern* wordExpression()
{
    static const auto compiled = compile(PointedWord::wordPattern);
    return compiled.get();
}

const icu::RegexPattern* wrappedBreakExpression()
{
    static const auto compiled = compile(kWrappedBreakPattern);
    return compiled.get();
}

// A read-only view of the text for ICU, which must outlive every use of the view.
icu::UnicodeString aliasing(std::u16string_view text)
{
    return icu::UnicodeString{false, text.data(), size(text)};
}

// The grapheme-cluster boundaries of one text, in UTF-16 units: the text's start, each
// cluster's end.
class Graphemes {
public:
    explicit Graphemes(std::u16string_view text) : m_boundaries(graphemeBoundaries(text)) { }

    [[nodiscard]] bool isBoundary(int position) const
    {
        return std::binary_search(m_boundaries.begin(), m_boundaries.end(), static_cast<std::size_t>(position));
    }
    // The first boundary after `position`; the text's end at the end.
    [[nodiscard]] int following(int position) const
    {
        const auto next
            = std::upper_bound(m_boundaries.begin(), m_boundaries.end(), static_cast<std::size_t>(position));
        return static_cast<int>(next == m_boundaries.end() ? m_boundaries.back() : *next);
    }
    // The last boundary before `position`; 0 at the start.
    [[nodiscard]] int preceding(int position) const
    {
        const auto at = std::lower_bound(m_boundaries.begin(), m_boundaries.end(), static_cast<std::size_t>(position));
        return at == m_boundaries.begin() ? 0 : static_cast<int>(*std::prev(at));
    }
    // The clusters between two boundaries.
    [[nodiscard]] int countBetween(int begin, int end) const
    {
        const auto from = std::lower_bound(m_boundaries.begin(), m_boundaries.end(), static_cast<std::size_t>(begin));
        const auto to = std::lower_bound(m_boundaries.begin(), m_boundaries.end(), static_cast<std::size_t>(end));
        return static_cast<int>(to - from);
    }

private:
    std::vector<std::size_t> m_boundaries;
};

bool isAbbreviation(std::u16string_view token)
{
    if (token.empty() || token.size() > kLongestAbbreviation)
        return false;
    const auto key = lowercased(toUtf8(token));
    return std::find(kAbbreviations.begin(), kAbbreviations.end(), key) != kAbbreviations.end();
}

// The letters and full stops before `position` (an abbreviation such as "e.g" or a word).
std::u16string_view tokenBefore(std::u16string_view text, int position)
{
    int start = position;
    while (start > 0 && !isSurrogate(text[start - 1]) && (isLetterUnit(text[start - 1]) || text[start - 1] == u'.'))
        --start;
    return text.substr(start, position - start);
}

// Whether the unit at `position` ends a sentence. Only full stops need judgement: those
// inside numbers, names and addresses ("3.14", "example.com"), after abbreviations ("Mr.")
// and after initials ("J. Smith") end nothing.
bool isSentenceBoundary(std::u16string_view text, int position)
{
    const char16_t unit = text[position];
    if (isSurrogate(unit))
        return false;
    if (contains(kSentenceEnders, unit))
        return true;
    if (unit != u'.')
        return false;
    const int next = position + 1;
    if (next < size(text) && !isSurrogate(text[next]) && !isWhiteSpace(text[next])
        && !contains(kPeriodClosers, text[next]))
        return false;
    const auto token = tokenBefore(text, position);
    if (isAbbreviation(token))
        return false;
    // One user-perceived character, not one unit: "E" with a combining accent before the
    // full stop is an initial as much as the precomposed "É" is.
    if (token.empty() || (token.size() > 1 && graphemeBoundaries(token).size() != 2))
        return true;
    const int afterNext = position + 2;
    const bool initial = isLetterUnit(token.front()) && afterNext < size(text) && !isSurrogate(text[afterNext])
        && isUppercaseLetter(text[afterNext]);
    return !initial;
}

// White space and line ends (categories Z, the tab, U+000A to U+000D and U+0085): Unicode's
// White_Space, which is also ICU's `\s`.
bool isBlank(std::u16string_view units)
{
    return std::all_of(units.begin(), units.end(), [](char16_t unit) { return isWhiteSpace(unit); });
}

int nextCodePoint(std::u16string_view text, int position)
{
    U16_FWD_1(text.data(), position, size(text));
    return position;
}

int previousCodePoint(std::u16string_view text, int position)
{
    U16_BACK_1(text.data(), 0, position);
    return position;
}

// The word and its sentence in UTF-16, positions as units of the text searched.
struct Extraction {
    int wordStart = 0;
    int wordEnd = 0;
    int contextStart = 0;
    int contextEnd = 0;
};

// The line extraction: the word at `offset` in a text without wrapped breaks.
std::optional<Extraction> extractFromLine(std::u16string_view text, int offset, TextEdge startEdge, TextEdge endEdge)
{
    const int length = size(text);
    if (offset < 0 || offset >= length)
        return std::nullopt;
    // Counted before the text is segmented whole: a long text is refused at its 2,001st character.
    if (hasMoreGraphemesThan(text, kMaxTextCharacters))
        return std::nullopt;
    const Graphemes graphemes{text};

    const auto* expression = wordExpression();
    if (!expression)
        return std::nullopt;
    const auto input = aliasing(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher{expression->matcher(input, status)};
    if (U_FAILURE(status))
        return std::nullopt;
    // Matches come in text order and never overlap: the first one reaching past the
    // offset is the only candidate.
    int wordStart = -1;
    int wordEnd = -1;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int start = matcher->start(status);
        if (start > offset)
            break;
        const int end = matcher->end(status);
        if (offset < end) {
            wordStart = start;
            wordEnd = end;
            break;
        }
    }
    if (wordStart < 0 || U_FAILURE(status) || wordEnd - wordStart > kMaxWordUnits)
        return std::nullopt;

    if ((wordStart == 0 && startEdge == TextEdge::cut) || (wordEnd == length && endEdge == TextEdge::cut))
        return std::nullopt;
    const auto gluesOn = [&](int position) {
        if (position < 0 || position >= length || isSurrogate(text[position]))
            return false;
        return u_charType(text[position]) == U_DECIMAL_DIGIT_NUMBER || contains(kGluingNeighbours, text[position]);
    };
    if (gluesOn(wordStart - 1) || gluesOn(wordEnd))
        return std::nullopt;

    int sentenceStart = 0;
    bool startFound = false;
    for (int position = wordStart - 1; position >= 0; --position) {
        if (isSentenceBoundary(text, position)) {
            sentenceStart = position + 1;
            startFound = true;
            break;
        }
    }
    if (!startFound && startEdge == TextEdge::cut)
        return std::nullopt;
    int sentenceEnd = length;
    bool endFound = false;
    for (int position = wordEnd; position < length; ++position) {
        if (isSentenceBoundary(text, position)) {
            sentenceEnd = position + 1;
            endFound = true;
            break;
        }
    }
    if (!endFound && endEdge == TextEdge::cut)
        return std::nullopt;

    // A sentence ender can carry marks that belong to its character ("?" with a combining
    // accent, "!" with a variation selector): the whole cluster stays with the sentence it
    // ends, so neither sentence starts or ends with half a character.
    if (!graphemes.isBoundary(sentenceStart))
        sentenceStart = std::min(graphemes.following(sentenceStart), wordStart);
    if (!graphemes.isBoundary(sentenceEnd))
        sentenceEnd = graphemes.following(sentenceEnd);

    int windowStart = sentenceStart;
    int windowEnd = sentenceEnd;
    if (sentenceEnd - sentenceStart > kLongSentenceUnits) {
        // Keep about 300 units on either side of the word, cut at white space. The walk
        // steps over whole characters and stops only where a character begins, so a cut
        // never splits a surrogate pair or a character's marks from it.
        windowStart = std::max(sentenceStart, wordStart - kContextMarginUnits);
        while (windowStart < wordStart && !(isWhiteSpace(text[windowStart]) && graphemes.isBoundary(windowStart)))
            windowStart = nextCodePoint(text, windowStart);
        windowEnd = std::min(sentenceEnd, wordEnd + kContextMarginUnits);
        while (windowEnd > wordEnd && !(isWhiteSpace(text[windowEnd - 1]) && graphemes.isBoundary(windowEnd)))
            windowEnd = previousCodePoint(text, windowEnd);
        // The word itself can end inside a character ("cafe" + a combining accent).
        if (!graphemes.isBoundary(windowEnd))
            windowEnd = graphemes.following(windowEnd);
    }

    // Trim whole characters: a space that carries a combining mark is not blank.
    int contextStart = windowStart;
    while (contextStart < windowEnd) {
        const int next = std::min(graphemes.following(contextStart), windowEnd);
        if (!isBlank(text.substr(contextStart, next - contextStart)))
            break;
        contextStart = next;
    }
    int contextEnd = windowEnd;
    while (contextEnd > contextStart) {
        const int previous = std::max(graphemes.preceding(contextEnd), contextStart);
        if (!isBlank(text.substr(previous, contextEnd - previous)))
            break;
        contextEnd = previous;
    }
    if (contextStart == contextEnd || graphemes.countBetween(contextStart, contextEnd) > kMaxContextCharacters)
        return std::nullopt;

    return Extraction{
        .wordStart = wordStart, .wordEnd = wordEnd, .contextStart = contextStart, .contextEnd = contextEnd};
}

PointedWord pointedWord(std::u16string_view text, const Extraction& found, Utf16Range range)
{
    return PointedWord{
        .word = toUtf8(text.substr(found.wordStart, found.wordEnd - found.wordStart)),
        .context = toUtf8(text.substr(found.contextStart, found.contextEnd - found.contextStart)),
        .range = range,
        // Measured from the trimmed start itself, so the offset is right whatever was trimmed.
        .offsetInContext = static_cast<std::size_t>(found.wordStart - found.contextStart),
    };
}

// Whether the text is over the limit however much healing would remove, told from its
// UTF-8 bytes in place: a page's whole text (a megabyte) must be refused without copying
// or segmenting it whole. Healing removes only hyphens, line breaks, spaces and tabs, so a
// text with more other characters than the limit is over it healed too.
bool clearlyOverTheLimit(std::string_view utf8)
{
    if (utf8.size() <= static_cast<std::size_t>(kMaxTextCharacters)) // a character is at least one byte
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, decltype(&utext_close)> text{
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status), &utext_close};
    // One iterator per thread, kept: making one costs more than the count itself.
    thread_local const std::unique_ptr<icu::BreakIterator> breaks{[] {
        UErrorCode made = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created{
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), made)};
        return U_SUCCESS(made) ? std::move(created) : nullptr;
    }()};
    if (U_FAILURE(status) || !text || !breaks)
        return false;
    breaks->setText(text.get(), status);
    if (U_FAILURE(status))
        return false;
    int counted = 0;
    for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        const UChar32 first = utext_char32At(text.get(), start);
        const bool healable
            = first == u'-' || first == u'‐' || first == u' ' || first == u'\t' || first == u'\r' || first == u'\n';
        if (!healable && ++counted > kMaxTextCharacters)
            return true;
    }
    return false;
}

bool isHan(UChar32 c)
{
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status);
}

bool isLatin(UChar32 c)
{
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_LATIN && U_SUCCESS(status) && u_isalpha(c);
}

bool isLatinOrDigit(UChar32 c)
{
    return isLatin(c) || (c >= u'0' && c <= u'9');
}

// The code point before `position` past spaces; 0 at the start.
UChar32 previousBeyondSpaces(std::u16string_view text, int position)
{
    while (position > 0) {
        UChar32 c = 0;
        U16_PREV(text.data(), 0, position, c);
        if (!isSpaceOrTab(c))
            return c;
    }
    return 0;
}

// The code point at or after `position` past spaces; 0 at the end.
UChar32 nextBeyondSpaces(std::u16string_view text, int position)
{
    while (position < size(text)) {
        UChar32 c = 0;
        U16_NEXT(text.data(), position, size(text), c);
        if (!isSpaceOrTab(c))
            return c;
    }
    return 0;
}

// Whether the full stop at `position`, followed by spaces and a lower-case Latin letter,
// was a comma as written: not after an abbreviation, an initial, a digit or another stop.
bool misreadComma(std::u16string_view text, int position)
{
    if (position == 0)
        return false;
    const char16_t before = text[position - 1];
    if (before == u'.' || (before >= u'0' && before <= u'9'))
        return false;
    const auto token = tokenBefore(text, position);
    if (token.size() == 1 || isAbbreviation(token))
        return false;
    const auto key = lowercased(toUtf8(token));
    if (std::find(kMidSentenceShortenings.begin(), kMidSentenceShortenings.end(), key) != kMidSentenceShortenings.end())
        return false;
    int next = position + 1;
    if (next >= size(text) || !isSpaceOrTab(text[next]))
        return false;
    while (next < size(text) && isSpaceOrTab(text[next]))
        ++next;
    if (next >= size(text))
        return false;
    UChar32 letter = 0;
    U16_NEXT(text.data(), next, size(text), letter);
    return isLatin(letter) && isLowercaseLetter(letter);
}

struct Removal {
    int healedPosition = 0;
    int length = 0;
};

} // namespace

std::optional<PointedWord> PointedWord::extract(
    std::string_view utf8, std::int64_t offset, TextEdge start, TextEdge end)
{
    if (offset < 0 || clearlyOverTheLimit(utf8))
        return std::nullopt;
    const auto units = toUtf16(utf8);
    if (offset < 0 || offset >= static_cast<std::int64_t>(units.size())
        || units.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const std::u16string_view text{units};
    const int position = static_cast<int>(offset);
    const auto* wrappedBreak = wrappedBreakExpression();
    // Without a hyphen and a line feed the break expression cannot match: skip its scan.
    if (!wrappedBreak || (!contains(text, u'-') && !contains(text, u'‐')) || !contains(text, u'\n')) {
        const auto found = extractFromLine(text, position, start, end);
        if (!found)
            return std::nullopt;
        const auto range = Utf16Range{
            static_cast<std::size_t>(found->wordStart), static_cast<std::size_t>(found->wordEnd - found->wordStart)};
        return pointedWord(text, *found, range);
    }

    // Heal words broken across lines ("exam-\nple") before looking for the word, and keep
    // what was removed to map the word's range back onto the text as given.
    const auto input = aliasing(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher{wrappedBreak->matcher(input, status)};
    std::u16string healed;
    std::vector<Removal> removals;
    int copied = 0;
    int removedSoFar = 0;
    int healedOffset = position;
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        const int location = matcher->start(status);
        const int length = matcher->end(status) - location;
        healed.append(text.substr(copied, location - copied));
        copied = location + length;
        removals.push_back(Removal{location - removedSoFar, length});
        removedSoFar += length;
        if (location < position)
            healedOffset -= std::min(position - location, length);
    }
    if (U_FAILURE(status) || removals.empty()) {
        healed.assign(text);
        removals.clear();
        healedOffset = position;
    } else {
        healed.append(text.substr(copied));
    }

    const auto found = extractFromLine(healed, healedOffset, start, end);
    if (!found)
        return std::nullopt;
    int mappedStart = found->wordStart;
    int mappedEnd = found->wordEnd;
    for (const auto& removal : removals) {
        if (removal.healedPosition <= found->wordStart)
            mappedStart += removal.length;
        if (removal.healedPosition < found->wordEnd)
            mappedEnd += removal.length;
    }
    const auto range
        = Utf16Range{static_cast<std::size_t>(mappedStart), static_cast<std::size_t>(mappedEnd - mappedStart)};
    return pointedWord(healed, *found, range);
}

JoinedLines PointedWord::joinLines(std::span<const std::string> lines)
{
    std::u16string text;
    std::vector<std::size_t> lineStarts;
    for (const auto& line : lines) {
        const auto units = toUtf16(line);
        const std::u16string_view whole{units};
        int begin = 0;
        int end = size(whole);
        while (begin < end) {
            UChar32 c = 0;
            int next = begin;
            U16_NEXT(whole.data(), next, end, c);
            if (!isSpaceOrTab(c))
                break;
            begin = next;
        }
        while (end > begin) {
            UChar32 c = 0;
            int previous = end;
            U16_PREV(whole.data(), begin, previous, c);
            if (!isSpaceOrTab(c))
                break;
            end = previous;
        }
        const auto trimmed = whole.substr(begin, end - begin);

        if (!text.empty()) {
            int position = size(text);
            UChar32 last = 0;
            U16_PREV(text.data(), 0, position, last);
            UChar32 beforeLast = 0;
            int beforePosition = position;
            if (beforePosition > 0)
                U16_PREV(text.data(), 0, beforePosition, beforeLast);
            UChar32 first = 0;
            if (!trimmed.empty()) {
                int index = 0;
                U16_NEXT(trimmed.data(), index, size(trimmed), first);
            }
            const bool brokenWord = (last == u'-' || last == u'‐') && position > 0
                && isLetter(static_cast<char32_t>(beforeLast)) && !trimmed.empty() && isLowercaseLetter(first);
            // Chinese is written without spaces: a line ending in a Han character runs on
            // into the next line's character or mark.
            const bool runsOn = isHan(last) && !trimmed.empty() && (isHan(first) || u_ispunct(first));
            if (brokenWord)
                text.resize(position);
            else if (!runsOn)
                text.push_back(u' ');
        }
        lineStarts.push_back(text.size());
        text.append(trimmed);
    }
    return JoinedLines{.text = toUtf8(text), .lineStarts = std::move(lineStarts)};
}

PointedWord::MendedText PointedWord::withMendedMarks(std::string_view utf8, std::size_t offset)
{
    const auto units = toUtf16(utf8);
    const std::u16string_view source{units};
    std::u16string text;
    text.reserve(source.size());
    std::size_t mendedOffset = offset;
    for (int position = 0; position < size(source);) {
        const char16_t unit = source[position];
        const auto mark = kFullWidthMarks.find(unit);
        const int next = position + 1;
        const std::u16string_view written{text};
        // In Latin text: Latin on both sides, or Latin after a space, which Chinese writing
        // never puts after its own marks ("外滩市场， as").
        const bool spaced = next < size(source) && isSpaceOrTab(source[next]);
        if (mark == std::u16string_view::npos || !isLatinOrDigit(nextBeyondSpaces(source, next))
            || !(spaced || isLatinOrDigit(previousBeyondSpaces(written, size(written))))) {
            text.push_back(unit);
            position = next;
            continue;
        }
        text.push_back(kLatinMarks[mark]);
        // The full-width mark holds its own space; the Latin one needs one written.
        if (!isSpaceOrTab(source[next])) {
            text.push_back(u' ');
            if (offset >= static_cast<std::size_t>(next))
                ++mendedOffset;
        }
        position = next;
    }
    const int length = size(std::u16string_view{text});
    for (int position = 0; position < length; ++position) {
        if (text[position] == u'.' && misreadComma(text, position))
            text[position] = u',';
    }
    return MendedText{toUtf8(text), mendedOffset};
}

} // namespace velmora
