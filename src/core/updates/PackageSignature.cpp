/*
 * Signs package bytes and checks such signatures with Ed25519 through OpenSSL. The signing key
 * holds nothing but its 32-byte seed; publicKey(), sign() and pem() rebuild the OpenSSL key from
 * it for the length of the call. generate(), fromSeedHex() and fromPem() are three ways to such a
 * seed. Checking answers false when something goes wrong, while the signing side throws.
 */
#include "updates/PackageSignature.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "support/Digest.h"

namespace velmora {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Serves public keys and seeds alike, since both are 32 raw bytes written as 64 digits. The length
// is tested before the copy: 66 digits would decode to 33 bytes and run past the array.
std::optional<std::array<std::uint8_t, 32>> bytesFromHex(std::string_view hex)
{
    const auto decoded = hexDecode(hex);
    std::array<std::uint8_t, 32> bytes{};
    if (!decoded || decoded->size() != bytes.size())
        return std::nullopt;
    std::ranges::copy(*decoded, bytes.begin());
    return bytes;
}

PKey privateKeyOf(const std::array<std::uint8_t, 32>& seed)
{
    // OpenSSL takes the seed itself as the raw Ed25519 private key and derives the public half
    // from it.
    PKey key{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free};
    if (!key)
        throw std::runtime_error{"cannot make an Ed25519 key"};
    return key;
}

} // namespace

std::optional<PackagePublicKey> parsePublicKey(std::string_view hex)
{
    const auto bytes = bytesFromHex(hex);
    if (!bytes)
        return std::nullopt;
    return PackagePublicKey{*bytes};
}

std::string publicKeyHex(const PackagePublicKey& key)
{
    return hexEncode(key.bytes);
}

// False covers a wrong length, a key OpenSSL refuses and its own failures as well as a mismatch,
// so a caller cannot tell them apart.
bool verifyPackageSignature(const PackagePublicKey& key, std::string_view message, std::string_view signature)
{
    if (signature.size() != kSignatureBytes)
        return false;
    const PKey publicKey{
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()), &EVP_PKEY_free};
    const MdContext context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    if (!publicKey || !context)
        return false;
    // The digest argument must stay null: Ed25519 does its own hashing, and OpenSSL refuses a
    // named digest for it.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // Compared with 1 because the call can also return a negative number on error, which a plain
    // truth test would take for a match.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
               reinterpret_cast<const unsigned char*>(message.data()), message.size())
        == 1;
}

PackageSigningKey PackageSigningKey::generate()
{
    std::array<std::uint8_t, 32> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        throw std::runtime_error{"no random bytes"};
    return PackageSigningKey{seed};
}

PackageSigningKey PackageSigningKey::fromSeedHex(std::string_view hex)
{
    const auto seed = bytesFromHex(hex);
    if (!seed)
        throw std::invalid_argument{"a private key seed is 64 hexadecimal digits"};
    return PackageSigningKey{*seed};
}

PackageSigningKey PackageSigningKey::fromPem(std::string_view pem)
{
    // The BIO reads the caller's bytes in place, which works because it is gone before this
    // function returns.
    const Bio bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free};
    const PKey key{bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free};
    // PEM can carry other key types, such as RSA, so the type is settled before the raw bytes are
    // asked for.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument{"not an Ed25519 private key in PEM"};
    std::array<std::uint8_t, 32> seed{};
    // Goes in as the room available and comes back as the bytes written, hence the second length
    // test below.
    std::size_t length = seed.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 || length != seed.size())
        throw std::invalid_argument{"cannot read the private key"};
    return PackageSigningKey{seed};
}

PackagePublicKey PackageSigningKey::publicKey() const
{
    const auto key = privateKeyOf(m_seed);
    PackagePublicKey result;
    std::size_t length = result.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), result.bytes.data(), &length) != 1 || length != result.bytes.size())
        throw std::runtime_error{"cannot derive the public key"};
    return result;
}

std::string PackageSigningKey::sign(std::string_view message) const
{
    const auto key = privateKeyOf(m_seed);
    const MdContext context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
               reinterpret_cast<const unsigned char*>(message.data()), message.size())
            != 1
        || length != kSignatureBytes)
        throw std::runtime_error{"cannot sign"};
    return signature;
}

std::string PackageSigningKey::pem() const
{
    const auto key = privateKeyOf(m_seed);
    const Bio bio{BIO_new(BIO_s_mem()), &BIO_free};
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error{"cannot write the key"};
    char* data = nullptr;
    // The pointer leads into the memory BIO, so the text is copied out before the BIO is freed on
    // return.
    const auto length = BIO_get_mem_data(bio.get(), &data);
    return std::string{data, static_cast<std::size_t>(length)};
}

} // namespace velmora
