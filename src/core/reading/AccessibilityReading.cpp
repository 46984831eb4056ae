// The accessibility half of MouseWordReader: from the element under the pointer up
// through its parents, a bounded stretch of text around the pointed character.

#include <algorithm>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "reading/MouseWordReader.h"
#include "reading/PointedWord.h"
#include "reading/WordMatches.h"
#include "support/Log.h"

namespace velmora {

namespace {

constexpr std::int64_t kReachBefore = 400; // characters read before the pointed one
constexpr std::int64_t kReadLength = 800;
constexpr std::size_t kChoiceReach = 150; // UTF-16 units each side of the pointer
constexpr int kMostElements = 4; // the pointed element and three parents

bool isBreakUnit(char16_t unit) noexcept
{
    return isSurrogateUnit(unit) || isWhiteSpace(unit);
}

bool isSpaceOrTab(char16_t unit) noexcept
{
    return unit == u' ' || unit == u'\t';
}

// A line break inside a sentence (a <br> in a web page, a hard-wrapped line) ends nothing:
// a single break after a letter, a digit or a comma and before a lower-case letter reads
// as a space. A hyphen before it is left for the word healing; a blank line, a full stop
// or a capital after it keep the break. Units are replaced one for one, so every offset
// into the text stays.
std::u16string sentenceBreaksJoined(std::u16string text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        std::size_t end = i + 1;
        if (text[i] == u'\r' && end < text.size() && text[end] == u'\n')
            ++end;
        std::size_t before = i;
        while (before > 0 && isSpaceOrTab(text[before - 1]))
            --before;
        std::size_t after = end;
        while (after < text.size() && isSpaceOrTab(text[after]))
            ++after;
        if (before > 0 && after < text.size()) {
            const char16_t previous = text[before - 1];
            const char16_t next = text[after];
            const bool continues = !isSurrogateUnit(previous) && !isSurrogateUnit(next)
                && (u_isalnum(previous) || previous == u',') && u_islower(next);
            if (continues)
                std::fill(text.begin() + static_cast<std::ptrdiff_t>(i),
                    text.begin() + static_cast<std::ptrdiff_t>(end), u' ');
        }
        i = end - 1;
    }
    return text;
}

// The text around the pointer, cut at white space, for the user to click a word in.
// Never splits a surrogate pair: a window starting on the second half of a pair starts
// after it, and one ending on it ends before the whole pair.
std::u16string choiceWindow(std::u16string_view text, std::size_t offset)
{
    const std::size_t upper = std::min(offset + kChoiceReach, text.size());
    const std::size_t lower = offset < kChoiceReach ? 0 : offset - kChoiceReach;
    std::size_t start = lower;
    if (lower > 0) {
        start = offset;
        for (std::size_t i = lower; i < offset; ++i) {
            if (isBreakUnit(text[i])) {
                start = i;
                break;
            }
        }
        if (start < text.size() && isLowSurrogateUnit(text[start]))
            ++start;
    }
    std::size_t end = upper;
    if (upper < text.size() && upper > offset) {
        end = offset;
        for (std::size_t i = upper; i > offset; --i) {
            if (isBreakUnit(text[i])) {
                end = i;
                if (isLowSurrogateUnit(text[i]) && isHighSurrogateUnit(text[i - 1]))
                    end = i - 1;
                break;
            }
        }
    }
    if (end <= start)
        return {};
    return std::u16string{text.substr(start, end - start)};
}

std::optional<PointedReading> readElement(PointedElement& element, PointF point)
{
    const auto location = element.offsetAtPoint(point);
    if (!location || *location < 0)
        return std::nullopt;
    const auto count = element.characterCount();
    if (!count || *location >= *count)
        return std::nullopt;
    const std::int64_t start = *location < kReachBefore ? 0 : *location - kReachBefore;
    const std::int64_t length = std::min(*count - start, kReadLength);
    const auto utf8 = element.text(start, start + length);
    if (!utf8)
        return std::nullopt;
    const auto characterBounds = element.bounds(*location, 1);

    // The service counts code points; the word extraction counts UTF-16 units.
    const auto text = sentenceBreaksJoined(toUtf16(*utf8));
    const auto offset = utf16Position(text, static_cast<std::size_t>(*location - start));
    if (!offset || *offset >= text.size())
        return std::nullopt;
    const auto textCharacters = static_cast<std::int64_t>(codePointIndex(text, text.size()));
    const auto startEdge = *location <= kReachBefore ? TextEdge::complete : TextEdge::cut;
    const auto endEdge = start + textCharacters == *count ? TextEdge::complete : TextEdge::cut;

    if (const auto pointed
        = PointedWord::extract(toUtf8(text), static_cast<std::int64_t>(*offset), startEdge, endEdge)) {
        const auto wordStart = codePointIndex(text, pointed->range.location);
        const auto wordEnd = codePointIndex(text, pointed->range.end());
        const auto wordBounds = element.bounds(
            start + static_cast<std::int64_t>(wordStart), static_cast<std::int64_t>(wordEnd - wordStart));
        if (wordBounds) {
            const double grow = 0.35 * wordBounds->height();
            if (wordBounds->grownBy(grow, grow).contains(point)) {
                return PointedReading{
                    MouseWord{pointed->word, pointed->context, std::string{MouseWordReader::accessibilitySource},
                        static_cast<std::int64_t>(pointed->offsetInContext)}};
            }
        }
    }
    if (characterBounds) {
        const double grow = 1.2 * characterBounds->height();
        if (!characterBounds->grownBy(grow, grow).contains(point))
            return std::nullopt;
    }
    const auto window = trimWhiteSpace(toUtf8(choiceWindow(text, *offset)));
    if (wordMatches(toUtf16(window)).empty())
        return std::nullopt;
    return PointedReading{MouseChoice{window, std::string{MouseWordReader::choiceNote}}};
}

std::string joined(const std::vector<std::string>& path)
{
    std::string result;
    for (const auto& role : path) {
        if (!result.empty())
            result += '>';
        result += role;
    }
    return result;
}

} // namespace

std::optional<PointedReading> MouseWordReader::accessibilityWalk(
    PointerAccessibility& accessibility, std::int32_t pid, PointF point, RectF window, bool justAsked)
{
    auto found = accessibility.elementAt(pid, point, window);
    if (found.secureEntry) {
        logDefault(LogCategory::lookup, "Read: a password entry in the pointed window");
        throw MouseWordError{MouseWordError::Kind::unsafeTarget};
    }
    if (!found.element) {
        logDefault(LogCategory::lookup,
            "Read: the app gave no element under the pointer (code " + std::to_string(found.errorCode) + ", just asked "
                + (justAsked ? "true" : "false") + ")");
        return std::nullopt;
    }
    std::vector<std::string> path;
    const auto nothingAlong
        = [&] { logDefault(LogCategory::lookup, "Read: no text from the app along " + joined(path)); };
    auto element = std::move(found.element);
    for (int visited = 1;; ++visited) {
        path.push_back(element->role().value_or("?"));
        if (element->isSecureText()) {
            nothingAlong();
            throw MouseWordError{MouseWordError::Kind::unsafeTarget};
        }
        if (auto reading = readElement(*element, point))
            return reading;
        if (visited == kMostElements) {
            nothingAlong();
            return std::nullopt;
        }
        auto parent = element->parent();
        if (!parent) {
            nothingAlong();
            return std::nullopt;
        }
        element = std::move(parent);
    }
}

} // namespace velmora
