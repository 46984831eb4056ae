/*
 * Prepares text that crosses between the page and the program: page text is decoded, escaped and
 * cut for the log, and values for the page are written as JavaScript calls. The log path runs code
 * point by code point through `decode`, `needsEscape` and `appendUtf8`.
 */
#include "PageText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora::bridge {

namespace {

bool needsEscape(char32_t c) noexcept
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E
        || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The next code point of `text` at `at`; an invalid sequence reads as U+FFFD of one byte.
char32_t decode(std::string_view text, std::size_t& at) noexcept
{
    // Plain `char` may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // the ASCII test below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        ++at;
        return first;
    }
    int length = 0;
    char32_t c = 0;
    // The smallest code point that needs this length. It rejects overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, so it reads as invalid.
    char32_t minimum = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        c = first & 0x1F;
        minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        c = first & 0x0F;
        minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        c = first & 0x07;
        minimum = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    // Only one byte is consumed on failure, so the rest is read afresh: a text ending in E4 B8
    // gives two U+FFFD.
    if (at + static_cast<std::size_t>(length) > text.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += static_cast<std::size_t>(length);
    return c;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string logSafePageText(std::string_view text)
{
    std::string out;
    out.reserve(std::min(text.size(), kLogTextLimit));
    std::size_t at = 0;
    while (at < text.size()) {
        const char32_t c = decode(text, at);
        std::string piece;
        if (c == U'\\') {
            piece = "\\\\";
        } else if (needsEscape(c)) {
            std::array<char, 16> buffer{};
            std::snprintf(buffer.data(), buffer.size(), "\\u{%04X}", static_cast<unsigned>(c));
            piece = buffer.data();
        } else {
            appendUtf8(piece, c);
        }
        // The whole piece is measured before it is added. With 250 bytes written, an 8-byte escape
        // would reach 258, so the text ends at 250.
        if (out.size() + piece.size() > kLogTextLimit)
            break;
        out += piece;
    }
    return out;
}

std::string stateScript(const nlohmann::json& state)
{
    return "window.velmoraReceive(" + state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

std::string stateScript(const nlohmann::ordered_json& state)
{
    return "window.velmoraReceive(" + state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        + ")";
}

std::string levelScript(double level)
{
    // Must come before the clamp, whose comparisons are all false for NaN and would let it
    // through.
    if (std::isnan(level))
        level = 0;
    level = std::clamp(level, 0.0, 1.0);
    // to_chars ignores the locale: printf under a decimal-comma locale writes "0,5".
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), level);
    // `to_chars` writes no terminating zero, so the string is bounded by `end`.
    const std::string number = error == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
    // The `&&` makes the call do nothing on a page that has not defined the function;
    // `stateScript` has no such guard.
    return "window.velmoraLevel && window.velmoraLevel(" + number + ")";
}

std::string recordingScript(const nlohmann::ordered_json& changes)
{
    return "window.velmoraRecording && window.velmoraRecording("
        + changes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")";
}

} // namespace velmora::bridge
