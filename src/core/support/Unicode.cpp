/*
 * Converts, counts, cuts, compares and classifies text through ICU, and returns standard strings,
 * numbers or offsets. Most functions that take UTF-8 first convert it to an ICU string, while the
 * boundary functions for UTF-16 read the caller's buffer in place. Grapheme functions share
 * characterBreaks, UTF-16 scans share nextCodePoint, and transforms share a cache kept per thread.
 * An ICU service that cannot be created surfaces as std::runtime_error.
 */
#include "support/Unicode.h"

#include <climits>
#include <map>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace velmora {

namespace {

icu::UnicodeString fromUtf8(std::string_view utf8)
{
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece{utf8.data(), static_cast<int32_t>(utf8.size())});
}

std::string toStdString(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The code point at `i`, moving `i` past it; a lone surrogate reads as U+FFFD, since it has
// no UTF-8 form and no property of its own.
char32_t nextCodePoint(std::u16string_view utf16, std::size_t& i) noexcept
{
    // `i` must be below the size on entry. It moves by at least one unit, so loops built on this
    // function end.
    const char32_t unit = utf16[i++];
    // The units D83D DE00 combine to U+1F600. A lead at the end of the text, or before a unit that
    // is no trail, falls through to U+FFFD and leaves the following unit for the next call.
    if (U16_IS_LEAD(unit) && i < utf16.size() && U16_IS_TRAIL(utf16[i]))
        return U16_GET_SUPPLEMENTARY(unit, utf16[i++]);
    return U16_IS_SURROGATE(unit) ? U'\uFFFD' : unit;
}

// Whether some code point's `test` gives `wanted`.
bool findCodePoint(std::u16string_view utf16, bool (*test)(char32_t) noexcept, bool wanted) noexcept
{
    std::size_t i = 0;
    while (i < utf16.size()) {
        // With `wanted` true this looks for the first pass, with false for the first failure;
        // everyCodePoint is the negation of the latter.
        if (test(nextCodePoint(utf16, i)) == wanted)
            return true;
    }
    return false;
}

// The iterator refers to `text` and does not copy it, so the caller's string must outlive the
// iterator and stay unchanged.
std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks{
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
    if (U_FAILURE(status) || !breaks)
        throw std::runtime_error{"ICU character break iterator unavailable"};
    breaks->setText(text);
    return breaks;
}

// Transliterators are costly to build and not thread-safe to share: one per thread and id.
icu::Transliterator& transliterator(std::string_view id)
{
    // The transparent comparator lets find take a string_view without building a string.
    thread_local std::map<std::string, std::unique_ptr<icu::Transliterator>, std::less<>> cache;
    const auto found = cache.find(id);
    if (found != cache.end())
        return *found->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> created{icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(icu::StringPiece{id.data(), static_cast<int32_t>(id.size())}), UTRANS_FORWARD,
        status)};
    if (U_FAILURE(status) || !created)
        throw std::runtime_error{"ICU transform unavailable: " + std::string{id}};
    // Stored only after creation succeeded, so a failed identifier is tried again on the next
    // call. Nothing is ever erased, which keeps the returned reference valid until the thread
    // ends.
    auto& stored = cache[std::string{id}];
    stored = std::move(created);
    return *stored;
}

} // namespace

std::u16string toUtf16(std::string_view utf8)
{
    const auto text = fromUtf8(utf8);
    // The length is passed because ICU's buffer need not end in a NUL, and the copy is needed
    // because the buffer belongs to the local string.
    return std::u16string{text.getBuffer(), static_cast<std::size_t>(text.length())};
}

std::string toUtf8(std::u16string_view utf16)
{
    std::string out;
    // A lower bound: a UTF-16 unit gives at least one byte on average, ASCII exactly one, while
    // "中" is one unit and three bytes.
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        const char32_t codePoint = nextCodePoint(utf16, i); // always a valid scalar
        char bytes[4];
        int32_t length = 0;
        // The macro checks neither the value nor the room. Both hold here: nextCodePoint never
        // returns a surrogate, and a scalar needs at most four bytes.
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(bytes), length, codePoint);
        out.append(bytes, static_cast<std::size_t>(length));
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8)
{
    // U+1F600 counts as two units, and each U+FFFD put in for malformed input as one.
    return static_cast<std::size_t>(fromUtf8(utf8).length());
}

std::size_t codePointCount(std::u16string_view utf16) noexcept
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf16.size(); ++count)
        nextCodePoint(utf16, i);
    return count;
}

std::size_t utf16Offset(std::u16string_view utf16, std::size_t codePoints) noexcept
{
    std::size_t i = 0;
    // For "a", U+1F600, "b" and two code points the result is 3: one unit for the letter and two
    // for the pair.
    for (std::size_t seen = 0; seen < codePoints && i < utf16.size(); ++seen)
        nextCodePoint(utf16, i);
    return i;
}

std::size_t graphemeCount(std::string_view utf8)
{
    const auto text = fromUtf8(utf8);
    if (text.isEmpty())
        return 0;
    const auto breaks = characterBreaks(text);
    std::size_t count = 0;
    // Each position returned by next is the end of one cluster, so counting them until DONE counts
    // the clusters.
    for (auto position = breaks->next(); position != icu::BreakIterator::DONE; position = breaks->next())
        ++count;
    return count;
}

std::string graphemeSlice(std::string_view utf8, std::size_t start, std::size_t count)
{
    const auto text = fromUtf8(utf8);
    if (text.isEmpty() || count == 0)
        return {};
    const auto breaks = characterBreaks(text);
    // -1 means that cluster `start` was never reached. `to` begins at the end of the text, so a
    // count larger than what is left takes the rest.
    int32_t from = -1;
    int32_t to = text.length();
    std::size_t index = 0;
    int32_t position = breaks->first();
    // `index` is the number of clusters before `position`. For "abcd" with start 1 and count 2,
    // index 1 sets `from` to 1 and index 3 sets `to` to 3, giving "bc".
    while (position != icu::BreakIterator::DONE) {
        if (index == start)
            from = position;
        if (index == start + count) {
            to = position;
            break;
        }
        position = breaks->next();
        ++index;
    }
    // The last boundary is the end of the text and begins no cluster, so a `start` equal to the
    // cluster count also gives an empty result.
    if (from < 0 || from >= text.length())
        return {};
    return toStdString(text.tempSubStringBetween(from, to));
}

bool isWhiteSpace(char32_t codePoint) noexcept
{
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

std::string trimWhiteSpace(std::string_view utf8)
{
    const auto text = fromUtf8(utf8);
    int32_t start = 0;
    int32_t end = text.length();
    // Steps by whole code points, so a surrogate pair is never split.
    while (start < end && isWhiteSpace(static_cast<char32_t>(text.char32At(start))))
        start = text.moveIndex32(start, 1);
    // Bounded by `start`, so text made only of white space leaves an empty range.
    while (end > start) {
        const auto previous = text.moveIndex32(end, -1);
        if (!isWhiteSpace(static_cast<char32_t>(text.char32At(previous))))
            break;
        end = previous;
    }
    return toStdString(text.tempSubStringBetween(start, end));
}

bool isValidUtf8(std::string_view utf8) noexcept
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const std::size_t length = utf8.size();
    std::size_t i = 0;
    while (i < length) {
        UChar32 codePoint = 0;
        // Moves `i` past at least one byte even on malformed input, so the loop ends.
        U8_NEXT(bytes, i, length, codePoint); // negative for an ill-formed sequence
        if (codePoint < 0)
            return false;
    }
    return true;
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b)
{
    if (a == b)
        return true;
    // ICU takes 32-bit lengths; longer texts that are not identical count as different.
    if (a.size() > static_cast<std::size_t>(INT32_MAX) || b.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto order
        = unorm_compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), 0, &status);
    // No options are passed, so case matters. An ICU error counts as unequal.
    return U_SUCCESS(status) && order == 0;
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Both temporaries live until the nested call returns. Malformed bytes have become U+FFFD by
    // then, so two texts that differ only in such bytes can compare equal.
    return canonicallyEqual(std::u16string_view{toUtf16(a)}, std::u16string_view{toUtf16(b)});
}

std::string nfcNormalized(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc)
        throw std::runtime_error{"ICU NFC normaliser unavailable"};
    const auto text = fromUtf8(utf8);
    if (nfc->isNormalized(text, status) && U_SUCCESS(status))
        return toStdString(text);
    // ICU calls do nothing when the status already holds an error, so one left by isNormalized
    // must be cleared first.
    status = U_ZERO_ERROR;
    const auto normalized = nfc->normalize(text, status);
    if (U_FAILURE(status))
        throw std::runtime_error{"ICU NFC normalisation failed"};
    return toStdString(normalized);
}

std::vector<std::size_t> graphemeBoundaries(std::u16string_view text)
{
    // The leading 0 is put in by hand and the loop adds the end of each cluster: "e", U+0301, "x"
    // gives {0, 2, 3}.
    std::vector<std::size_t> boundaries{0};
    if (text.empty())
        return boundaries;
    // The false argument says that the buffer need not end in a NUL, which a string_view does not
    // promise.
    const icu::UnicodeString unicode{false, text.data(), static_cast<int32_t>(text.size())}; // read-only alias
    const auto breaks = characterBreaks(unicode);
    breaks->first();
    for (auto position = breaks->next(); position != icu::BreakIterator::DONE; position = breaks->next())
        boundaries.push_back(static_cast<std::size_t>(position));
    return boundaries;
}

bool hasMoreGraphemesThan(std::u16string_view text, std::size_t limit)
{
    if (text.size() <= limit) // a cluster is at least one unit
        return false;
    const icu::UnicodeString unicode{false, text.data(), static_cast<int32_t>(text.size())}; // read-only alias
    const auto breaks = characterBreaks(unicode);
    breaks->first();
    std::size_t count = 0;
    for (auto position = breaks->next(); position != icu::BreakIterator::DONE; position = breaks->next()) {
        if (++count > limit)
            return true;
    }
    return false;
}

bool isControlCharacter(char32_t codePoint) noexcept
{
    const auto category = u_charType(static_cast<UChar32>(codePoint));
    // Unassigned, private-use and surrogate code points have categories of their own and are not
    // counted here.
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isLetter(char32_t codePoint) noexcept
{
    // The macro turns the category into a single bit, so one AND tests all letter and mark
    // categories.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(codePoint));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isLineBreak(char32_t codePoint) noexcept
{
    return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

bool anyCodePoint(std::string_view utf8, bool (*test)(char32_t) noexcept)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const std::size_t length = utf8.size();
    std::size_t i = 0;
    while (i < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, i, length, codePoint); // negative for an ill-formed sequence
        // The replacement keeps ICU's negative error value away from `test`.
        if (test(codePoint < 0 ? U'\uFFFD' : static_cast<char32_t>(codePoint)))
            return true;
    }
    return false;
}

bool anyCodePoint(std::u16string_view utf16, bool (*test)(char32_t) noexcept)
{
    return findCodePoint(utf16, test, true);
}

bool everyCodePoint(std::u16string_view utf16, bool (*test)(char32_t) noexcept)
{
    return !findCodePoint(utf16, test, false);
}

std::string lowercased(std::string_view utf8)
{
    auto text = fromUtf8(utf8);
    return toStdString(text.toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view utf8)
{
    auto text = fromUtf8(utf8);
    // The length can change: "ß" becomes "SS". Offsets into the input do not carry over to the
    // result.
    return toStdString(text.toUpper(icu::Locale::getRoot()));
}

std::string transliterate(std::string_view utf8, std::string_view transformId)
{
    auto text = fromUtf8(utf8);
    // Changes `text` in place, using this thread's own cached object.
    transliterator(transformId).transliterate(text);
    return toStdString(text);
}

std::string hanToLatin(std::string_view utf8)
{
    return transliterate(utf8, "Han-Latin");
}

std::string latinToAscii(std::string_view utf8)
{
    return transliterate(utf8, "Latin-ASCII");
}

std::string fullwidthToHalfwidth(std::string_view utf8)
{
    return transliterate(utf8, "Fullwidth-Halfwidth");
}

std::vector<Utf16Range> wordRanges(std::u16string_view text)
{
    std::vector<Utf16Range> words;
    if (text.empty())
        return words;
    const icu::UnicodeString unicode{false, text.data(), static_cast<int32_t>(text.size())}; // read-only alias
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks{icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)};
    if (U_FAILURE(status) || !breaks)
        throw std::runtime_error{"ICU word break iterator unavailable"};
    breaks->setText(unicode);
    int32_t start = breaks->first();
    // `start` trails `end` by one boundary, so each pass sees one segment. "Hi, you" yields {0, 2}
    // and {4, 3}; the comma and the space are passed over.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        // The status describes the segment that ends at the current position, so it must be read
        // before next is called. Numbers carry a status of their own and count as words.
        if (breaks->getRuleStatus() != UBRK_WORD_NONE)
            words.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
    }
    return words;
}

} // namespace velmora
