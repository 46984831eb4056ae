#pragma once

#include <string>
#include <string_view>

namespace velmora {

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

// A random (version 4) UUID in canonical upper-case text, from OpenSSL's generator.
[[nodiscard]] std::string randomUuid();

// True for canonical UUID text: 8-4-4-4-12 hexadecimal digits of either case.
[[nodiscard]] bool isUuid(std::string_view text) noexcept;

} // namespace velmora
