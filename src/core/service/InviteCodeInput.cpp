#include "service/InviteCodeInput.h"

#include <stdexcept>

#include "support/Unicode.h"

namespace velmora::InviteCodeInput {

namespace {

char32_t firstCodePoint(std::u16string_view character) noexcept
{
    const char16_t lead = character.front();
    if (lead >= 0xD800 && lead <= 0xDBFF && character.size() > 1)
        return 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (character[1] - 0xDC00);
    return lead;
}

// Whole characters only: a dash or a blank carrying a combining mark is a different
// character and is not removed here, so the code is then refused as non-ASCII. A blank is
// a character that starts with a White_Space code point (CR LF included).
bool isRemovable(std::u16string_view character) noexcept
{
    return isWhiteSpace(firstCodePoint(character)) || character == u"-" || character == u"\uFF0D"
        || character == u"\u2014";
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
    const auto characters = toUtf16(uppercased(halfwidth(text)));
    const auto boundaries = graphemeBoundaries(characters);
    std::string code;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto character = std::u16string_view{characters}.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (isRemovable(character))
            continue;
        // Thirteen or more characters, or any character that is not one ASCII letter or
        // digit, give nothing alike; stop at the first.
        if (code.size() == kMaxCharacters || character.size() != 1 || !isAsciiLetterOrDigit(character.front()))
            return std::nullopt;
        code.push_back(static_cast<char>(character.front()));
    }
    return code;
}

} // namespace velmora::InviteCodeInput
