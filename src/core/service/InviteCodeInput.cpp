#include "service/InviteCodeInput.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "support/Unicode.h"

namespace velmora::InviteCodeInput {

namespace {

// Whole characters only: a dash or a blank carrying a combining mark is a different
// character and is not removed here, so the code is then refused as non-ASCII. A blank is
// a character that starts with a White_Space code point (CR LF included).
bool isRemovable(const icu::UnicodeString& character)
{
    static const icu::UnicodeString hyphenMinus{u"-"};
    static const icu::UnicodeString fullwidthHyphenMinus{u"\uFF0D"};
    static const icu::UnicodeString emDash{u"\u2014"};
    return isWhiteSpace(static_cast<char32_t>(character.char32At(0))) || character == hyphenMinus
        || character == fullwidthHyphenMinus || character == emDash;
}

bool isAsciiLetterOrDigit(char16_t c) noexcept
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

std::string halfwidth(std::string_view text)
{
    try {
        return fullwidthToHalfwidth(text);
    } catch (const std::runtime_error&) {
        return std::string{text}; // the transform is unavailable: keep the text as typed
    }
}

} // namespace

std::optional<std::string> clean(std::string_view text)
{
    const auto upper = uppercased(halfwidth(text));
    const auto characters = icu::UnicodeString::fromUTF8(icu::StringPiece{upper.data(), static_cast<int32_t>(upper.size())});

    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> breaks{icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
    if (U_FAILURE(status) || !breaks)
        throw std::runtime_error{"ICU character break iterator unavailable"};
    breaks->setText(characters);

    std::string code;
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        const icu::UnicodeString character{characters, start, end - start};
        if (isRemovable(character))
            continue;
        // Thirteen or more characters, or any character that is not one ASCII letter or
        // digit, give nothing alike; stop at the first.
        if (code.size() == kMaxCharacters || character.length() != 1 || !isAsciiLetterOrDigit(character.charAt(0)))
            return std::nullopt;
        code.push_back(static_cast<char>(character.charAt(0)));
    }
    return code;
}

} // namespace velmora::InviteCodeInput
