/*
 * Converts bytes to and from hexadecimal text, computes SHA-256, and makes and recognises UUID
 * text. The hex functions carry the rest: sha256Hex and randomUuid print through hexEncode, while
 * hexDecode and isUuid test characters with hexDigitValue. An OpenSSL failure throws; malformed
 * text gives an empty result or false.
 */
#include "support/Digest.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velmora {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

} // namespace

std::string hexEncode(std::span<const unsigned char> bytes, HexLetters letters)
{
    const char* digits = letters == HexLetters::lower ? kLowerHex : kUpperHex;
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // 0xA7 gives 0xA7 >> 4 = 10 and then 0xA7 & 0x0F = 7, so "a7" in lower case.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

std::string hexEncode(std::string_view bytes, HexLetters letters)
{
    // Plain char may be signed; read as unsigned char, a byte such as 0xFF indexes digit 15 and
    // not a negative position.
    return hexEncode(std::span{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, letters); // NOLINT
}

std::optional<unsigned char> hexDigitValue(char digit) noexcept
{
    if (digit >= '0' && digit <= '9')
        return static_cast<unsigned char>(digit - '0');
    if (digit >= 'a' && digit <= 'f')
        return static_cast<unsigned char>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F')
        return static_cast<unsigned char>(digit - 'A' + 10);
    return std::nullopt;
}

std::optional<std::string> hexDecode(std::string_view digits)
{
    // An even count is what keeps digits[i + 1] in range below.
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const auto high = hexDigitValue(digits[i]);
        const auto low = hexDigitValue(digits[i + 1]);
        if (!high || !low)
            return std::nullopt;
        // "4f" gives 4 << 4 | 15 = 79.
        bytes.push_back(static_cast<char>(*high << 4 | *low));
    }
    return bytes;
}

std::string sha256Hex(std::string_view bytes)
{
    // The buffer fits any digest OpenSSL has; only the `length` bytes it reports, 32 here, are
    // printed.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error{"SHA-256 failed"};
    return hexEncode(std::span{digest.data(), length});
}

std::string randomUuid()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error{"random generator failed"};
    // The masks keep the random low bits: 0xE5 becomes 0x45 here and would become 0xA5 in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    const auto hex = hexEncode(bytes, HexLetters::upper);
    // Cutting the 32 digits at 8, 12, 16 and 20 gives groups of 8-4-4-4-12, 36 characters with the
    // dashes.
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-'
        + hex.substr(20);
}

bool isUuid(std::string_view text) noexcept
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the layout is checked, not the version or variant digits, so an all-zero UUID
        // passes.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !hexDigitValue(text[i]))
            return false;
    }
    return true;
}

} // namespace velmora
