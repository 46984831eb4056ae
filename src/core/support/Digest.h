#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

enum class HexLetters { lower, upper };

// The bytes as two hexadecimal digits each, the high half first.
[[nodiscard]] std::string hexEncode(std::span<const unsigned char> bytes, HexLetters letters = HexLetters::lower);
[[nodiscard]] std::string hexEncode(std::string_view bytes, HexLetters letters = HexLetters::lower);

// The value of one hexadecimal digit of either case; nothing for any other character.
[[nodiscard]] std::optional<unsigned char> hexDigitValue(char digit) noexcept;

// The bytes an even number of hexadecimal digits of either case stand for; nothing for
// an odd count or any other character.
[[nodiscard]] std::optional<std::string> hexDecode(std::string_view digits);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

// A random (version 4) UUID in canonical upper-case text, from OpenSSL's generator.
[[nodiscard]] std::string randomUuid();

// True for canonical UUID text: 8-4-4-4-12 hexadecimal digits of either case.
[[nodiscard]] bool isUuid(std::string_view text) noexcept;

} // namespace velmora
