#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kSignatureBytes = 64;

// An Ed25519 public key: the key packages are checked against.
struct PackagePublicKey {
    std::array<std::uint8_t, 32> bytes = {};
    bool operator==(const PackagePublicKey&) const = default;
};

// 64 hexadecimal digits of either case; none for anything else (an empty build setting).
[[nodiscard]] std::optional<PackagePublicKey> parsePublicKey(std::string_view hex);
[[nodiscard]] std::string publicKeyHex(const PackagePublicKey& key);

// Whether `signature` (64 bytes) is the key's Ed25519 signature of exactly `message`.
[[nodiscard]] bool verifyPackageSignature(
    const PackagePublicKey& key, std::string_view message, std::string_view signature);

// The signing side, for the package tool and tests. Holds an Ed25519 private key.
class PackageSigningKey {
public:
    // A fresh key from OpenSSL's generator.
    [[nodiscard]] static PackageSigningKey generate();
    // From the 32-byte seed as 64 hexadecimal digits. Throws std::invalid_argument.
    [[nodiscard]] static PackageSigningKey fromSeedHex(std::string_view hex);
    // From a PEM private key (PKCS #8). Throws std::invalid_argument.
    [[nodiscard]] static PackageSigningKey fromPem(std::string_view pem);

    [[nodiscard]] PackagePublicKey publicKey() const;
    [[nodiscard]] std::string sign(std::string_view message) const; // 64 bytes
    [[nodiscard]] std::string pem() const;

private:
    explicit PackageSigningKey(std::array<std::uint8_t, 32> seed) : m_seed(seed) { }
    std::array<std::uint8_t, 32> m_seed;
};

} // namespace velmora
