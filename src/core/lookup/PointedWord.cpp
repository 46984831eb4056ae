#include "lookup/PointedWord.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

namespace velmora {
namespace {

constexpr int kMaxTextCharacters = 2'000;
constexpr int kMaxWordUnits = 100;
constexpr int kLongSentenceUnits = 800;
constexpr int kContextMarginUnits = 300;
constexpr int kMaxContextCharacters = 800;

constexpr std::u16string_view kWrappedBreakPattern = u"(?<=\\p{L})[-‐][ \\t]*\\r?\\n[ \\t]*(?=\\p{Ll})";
constexpr std::u16string_view kSentenceEnders = u"!?\n\r。！？";
constexpr std::u16string_view kPeriodClosers = u"\"'”’)]";
constexpr std::u16string_view kGluingNeighbours = u"_-'’";

// Abbreviations whose full stop ends no sentence, without that final full stop: the token
// compared is the run of letters and full stops before the full stop tested ("e.g.").
constexpr std::array<std::u16string_view, 24> kAbbreviations = {
    u"mr", u"mrs", u"ms", u"dr", u"prof", u"sr", u"jr", u"st", u"vs", u"no", u"fig", u"inc",
    u"ltd", u"co", u"approx", u"dept", u"est", u"e.g", u"i.e", u"u.s", u"u.k", u"a.m", u"p.m", u"ph.d",
};
constexpr std::size_t kLongestAbbreviation = 6;

bool isSurrogate(char16_t unit)
{
    return U16_IS_SURROGATE(unit);
}

bool isLetter(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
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

// The separators (Z), the tab and the line ends U+000A to U+000D and U+0085: ICU's `\s`.
bool isWhiteSpaceOrNewline(UChar32 c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

bool contains(std::u16string_view set, char16_t unit)
{
    return set.find(unit) != std::u16string_view::npos;
}

int size(std::u16string_view text)
{
    return static_cast<int>(text.size());
}

struct CloseUText {
    void operator()(UText* text) const noexcept { utext_close(text); }
};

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

// The grapheme-cluster boundaries of one text, which must outlive this object.
class Graphemes {
public:
    [[nodiscard]] static std::optional<Graphemes> of(std::u16string_view text)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UText, CloseUText> utext{utext_openUChars(nullptr, text.data(), size(text), &status)};
        std::unique_ptr<icu::BreakIterator> iterator{
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
        if (U_SUCCESS(status))
            iterator->setText(utext.get(), status);
        if (U_FAILURE(status))
            return std::nullopt;
        return Graphemes{std::move(utext), std::move(iterator), size(text)};
    }

    [[nodiscard]] bool isBoundary(int position) const { return m_iterator->isBoundary(position) != 0; }
    // The first boundary after `position`, or the text's end.
    [[nodiscard]] int following(int position) const
    {
        const auto next = m_iterator->following(position);
        return next == icu::BreakIterator::DONE ? m_length : next;
    }
    // The last boundary before `position`, or 0.
    [[nodiscard]] int preceding(int position) const
    {
        const auto previous = m_iterator->preceding(position);
        return previous == icu::BreakIterator::DONE ? 0 : previous;
    }
    // Whether [begin, end) holds more than `limit` clusters; `begin` is a boundary.
    [[nodiscard]] bool exceeds(int begin, int end, int limit) const
    {
        int count = 0;
        for (int position = begin; position < end; position = following(position)) {
            if (++count > limit)
                return true;
        }
        return false;
    }

private:
    Graphemes(std::unique_ptr<UText, CloseUText> text, std::unique_ptr<icu::BreakIterator> iterator, int length)
        : m_text(std::move(text)), m_iterator(std::move(iterator)), m_length(length)
    {
    }

    std::unique_ptr<UText, CloseUText> m_text;
    std::unique_ptr<icu::BreakIterator> m_iterator;
    int m_length = 0;
};

bool isAbbreviation(std::u16string_view token)
{
    if (token.empty() || token.size() > kLongestAbbreviation)
        return false;
    icu::UnicodeString lowered{token.data(), size(token)};
    lowered.toLower(icu::Locale::getRoot());
    const std::u16string_view key{lowered.getBuffer(), static_cast<std::size_t>(lowered.length())};
    return std::find(kAbbreviations.begin(), kAbbreviations.end(), key) != kAbbreviations.end();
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
    if (next < size(text) && !isSurrogate(text[next]) && !isWhiteSpaceOrNewline(text[next])
        && !contains(kPeriodClosers, text[next]))
        return false;
    int tokenStart = position;
    while (tokenStart > 0 && !isSurrogate(text[tokenStart - 1])
           && (isLetter(text[tokenStart - 1]) || text[tokenStart - 1] == u'.'))
        --tokenStart;
    const auto token = text.substr(tokenStart, position - tokenStart);
    if (isAbbreviation(token))
        return false;
    if (token.size() != 1)
        return true;
    const int afterNext = position + 2;
    const bool initial = isLetter(token.front()) && afterNext < size(text) && !isSurrogate(text[afterNext])
        && isUppercaseLetter(text[afterNext]);
    return !initial;
}

bool isBlank(std::u16string_view units)
{
    return std::all_of(units.begin(), units.end(), [](char16_t unit) { return isWhiteSpaceOrNewline(unit); });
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

// The line extraction: the word at `offset` in a text without wrapped breaks.
std::optional<PointedWord> extractFromLine(std::u16string_view text, int offset, TextEdge startEdge, TextEdge endEdge)
{
    const int length = size(text);
    if (offset < 0 || offset >= length)
        return std::nullopt;
    const auto graphemes = Graphemes::of(text);
    if (!graphemes || graphemes->exceeds(0, length, kMaxTextCharacters))
        return std::nullopt;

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
    std::optional<Utf16Range> found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int start = matcher->start(status);
        const int end = matcher->end(status);
        if (start > offset)
            break;
        if (offset < end) {
            found = Utf16Range{start, end - start};
            break;
        }
    }
    if (!found || U_FAILURE(status) || found->length > kMaxWordUnits)
        return std::nullopt;
    const int wordStart = found->location;
    const int wordEnd = wordStart + found->length;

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
    if (!graphemes->isBoundary(sentenceStart))
        sentenceStart = std::min(graphemes->following(sentenceStart), wordStart);
    if (!graphemes->isBoundary(sentenceEnd))
        sentenceEnd = graphemes->following(sentenceEnd);

    int windowStart = sentenceStart;
    int windowEnd = sentenceEnd;
    if (sentenceEnd - sentenceStart > kLongSentenceUnits) {
        // Keep about 300 units on either side of the word, cut at white space. The walk
        // steps over whole characters and stops only where a character begins, so a cut
        // never splits a surrogate pair or a character's marks from it.
        windowStart = std::max(sentenceStart, wordStart - kContextMarginUnits);
        while (windowStart < wordStart
               && !(isWhiteSpaceOrNewline(text[windowStart]) && graphemes->isBoundary(windowStart)))
            windowStart = nextCodePoint(text, windowStart);
        windowEnd = std::min(sentenceEnd, wordEnd + kContextMarginUnits);
        while (windowEnd > wordEnd
               && !(isWhiteSpaceOrNewline(text[windowEnd - 1]) && graphemes->isBoundary(windowEnd)))
            windowEnd = previousCodePoint(text, windowEnd);
        // The word itself can end inside a character ("cafe" + a combining accent).
        if (!graphemes->isBoundary(windowEnd))
            windowEnd = graphemes->following(windowEnd);
    }

    // Trim whole characters: a space that carries a combining mark is not blank.
    int contextStart = windowStart;
    while (contextStart < windowEnd) {
        const int next = std::min(graphemes->following(contextStart), windowEnd);
        if (!isBlank(text.substr(contextStart, next - contextStart)))
            break;
        contextStart = next;
    }
    int contextEnd = windowEnd;
    while (contextEnd > contextStart) {
        const int previous = std::max(graphemes->preceding(contextEnd), contextStart);
        if (!isBlank(text.substr(previous, contextEnd - previous)))
            break;
        contextEnd = previous;
    }
    if (contextStart == contextEnd || graphemes->exceeds(contextStart, contextEnd, kMaxContextCharacters))
        return std::nullopt;

    return PointedWord{
        .word = std::u16string{text.substr(wordStart, wordEnd - wordStart)},
        .context = std::u16string{text.substr(contextStart, contextEnd - contextStart)},
        .range = Utf16Range{wordStart, wordEnd - wordStart},
        // Measured from the trimmed start itself, so the offset is right whatever was trimmed.
        .offsetInContext = wordStart - contextStart,
    };
}

struct Removal {
    int healedPosition = 0;
    int length = 0;
};

} // namespace

std::optional<PointedWord> PointedWord::extract(std::u16string_view text, int offset, TextEdge start, TextEdge end)
{
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const auto* wrappedBreak = wrappedBreakExpression();
    if (!wrappedBreak || (!contains(text, u'-') && !contains(text, u'‐')))
        return extractFromLine(text, offset, start, end);

    // Heal words broken across lines ("exam-\nple") before looking for the word, and keep
    // what was removed to map the word's range back onto the text as given.
    const auto input = aliasing(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher{wrappedBreak->matcher(input, status)};
    if (U_FAILURE(status))
        return extractFromLine(text, offset, start, end);
    std::u16string healed;
    std::vector<Removal> removals;
    int copied = 0;
    int removedSoFar = 0;
    int healedOffset = offset;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int location = matcher->start(status);
        const int length = matcher->end(status) - location;
        healed.append(text.substr(copied, location - copied));
        copied = location + length;
        removals.push_back(Removal{location - removedSoFar, length});
        removedSoFar += length;
        if (location < offset)
            healedOffset -= std::min(offset - location, length);
    }
    if (U_FAILURE(status) || removals.empty())
        return extractFromLine(text, offset, start, end);
    healed.append(text.substr(copied));

    auto found = extractFromLine(healed, healedOffset, start, end);
    if (!found)
        return std::nullopt;
    const int healedStart = found->range.location;
    const int healedEnd = healedStart + found->range.length;
    int mappedStart = healedStart;
    int mappedEnd = healedEnd;
    for (const auto& removal : removals) {
        if (removal.healedPosition <= healedStart)
            mappedStart += removal.length;
        if (removal.healedPosition < healedEnd)
            mappedEnd += removal.length;
    }
    found->range = Utf16Range{mappedStart, mappedEnd - mappedStart};
    return found;
}

JoinedLines PointedWord::joinLines(std::span<const std::u16string> lines)
{
    JoinedLines joined;
    for (const auto& line : lines) {
        const std::u16string_view whole{line};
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

        if (!joined.text.empty()) {
            const auto& text = joined.text;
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
            const bool brokenWord = (last == u'-' || last == u'‐') && position > 0 && isLetter(beforeLast)
                && !trimmed.empty() && isLowercaseLetter(first);
            if (brokenWord)
                joined.text.resize(position);
            else
                joined.text.push_back(u' ');
        }
        joined.lineStarts.push_back(size(joined.text));
        joined.text.append(trimmed);
    }
    return joined;
}

} // namespace velmora
