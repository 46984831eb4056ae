/*
 * Feeds small JSON texts to the manifest decoder and checks which file lists it accepts, then
 * checks package signatures and the parsing of public keys. The string helpers each write one
 * entry, and manifestWith wraps the joined entries into a whole manifest. No files are needed on
 * disk, since the decoder judges the text alone. A refused list must throw JsonDecodeError, while
 * a bad signature or key is reported through the return value.
 */
#include "updates/PackageManifest.h"

#include <gtest/gtest.h>

#include "support/JsonFields.h"
#include "support/PackageFixture.h"
#include "updates/PackageSignature.h"

namespace velmora {
namespace {

// Has the form of a SHA-256 digest, 64 lower-case hexadecimal digits, which is what the decoder
// can check without the file.
const std::string kDigest(64, 'a');

// Entries are joined by the caller with commas and inserted unescaped, so paths must not contain
// quotes or backslashes.
std::string manifestWith(const std::string& files)
{
    return R"({"bundleIdentifier":"app.velmora.consumer","channel":"online","version":"1.2","build":42,"files":[)"
        + files + "]}";
}

// JSON has no octal numbers, so the mode is written in decimal: 0644 becomes 420. The folder and
// symlink helpers write 493 for 0755 and 511 for 0777.
std::string file(const std::string& path, int mode = 0644)
{
    return R"({"path":")" + path + R"(","type":"file","size":1,"mode":)" + std::to_string(mode) + R"(,"sha256":")"
        + kDigest + R"("})";
}

std::string folder(const std::string& path)
{
    return R"({"path":")" + path + R"(","type":"directory","size":0,"mode":493})";
}

// A symlink's size is the length of its target, so "velmora" gives 7; another size is refused.
std::string symlink(const std::string& path, const std::string& target)
{
    return R"({"path":")" + path + R"(","type":"symlink","size":)" + std::to_string(target.size())
        + R"(,"mode":511,"target":")" + target + R"("})";
}

TEST(PackageManifestTest, ReadsBackWhatItWrites)
{
    const PackageManifest manifest{.bundleIdentifier = "app.velmora.consumer",
        .channel = "online",
        .version = "1.2",
        .build = 42,
        .files = {{.path = "bin", .type = PackageEntryType::directory, .mode = 0755},
            {.path = "bin/velmora", .size = 3, .mode = 0755, .sha256 = kDigest},
            {.path = "bin/link", .type = PackageEntryType::symlink, .size = 7, .mode = 0777, .target = "velmora"}}};
    EXPECT_EQ(decodePackageManifest(encodePackageManifest(manifest)), manifest);
}

// The symlink through a symlink shows why text alone misleads. Read as text, a/b/up/../../x is
// a/x. On disk a/b/up leads to a, the first ".." to the root of the tree and the second above it.
TEST(PackageManifestTest, RefusesEntriesThatCouldReachOutsideTheTreeOrAreMalformed)
{
    const struct {
        const char* why;
        std::string files;
    } cases[] = {
        {"parent segment", folder("bin") + "," + file("bin/../../evil")},
        {"absolute path", file("/etc/evil")},
        {"empty segment", folder("bin") + "," + file("bin//x")},
        {"dot segment", file("./x")},
        {"symlink out of the tree", folder("bin") + "," + symlink("bin/out", "../../etc/passwd")},
        {"absolute symlink", symlink("out", "/etc/passwd")},
        {"symlink to nothing listed", symlink("dangling", "nowhere")},
        {"symlink through a symlink",
            folder("a") + "," + folder("a/b") + "," + symlink("a/b/up", "..") + ","
                + symlink("escape", "a/b/up/../../x")},
        {"symlink to a symlink", file("x") + "," + symlink("one", "x") + "," + symlink("two", "one")},
        {"file before its folder", file("bin/velmora") + "," + folder("bin")},
        {"file inside a file", file("bin") + "," + file("bin/velmora")},
        {"listed twice", file("x") + "," + file("x")},
        {"setuid mode", file("x", 04755)},
        {"unknown type", R"({"path":"x","type":"device","size":0,"mode":420})"},
        {"short digest", R"({"path":"x","type":"file","size":1,"mode":420,"sha256":"abc"})"},
        {"upper-case digest",
            R"({"path":"x","type":"file","size":1,"mode":420,"sha256":")" + std::string(64, 'A') + R"("})"},
        {"negative size", R"({"path":"x","type":"file","size":-1,"mode":420,"sha256":")" + kDigest + R"("})"},
        {"symlink size other than its target's", R"({"path":"x","type":"symlink","size":9,"mode":511,"target":"y"})"},
        {"a name longer than a file name may be", file(std::string(256, 'n'))},
        {"a path too deep to remove by its absolute name",
            [] {
                // Six folders of 200 bytes: each name is fine, the whole path is not.
                std::string files;
                std::string path;
                for (int depth = 0; depth < 6; ++depth) {
                    // Five folders make 1,004 bytes with their slashes, and the sixth makes 1,205,
                    // past the limit of 1,024. Parents are listed before children, so the order is
                    // no reason to refuse.
                    path += (path.empty() ? "" : "/") + std::string(200, static_cast<char>('a' + depth));
                    files += folder(path) + ",";
                }
                return files + file(path + "/x");
            }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW((void)decodePackageManifest(manifestWith(c.files)), JsonDecodeError);
    }
}

TEST(PackageManifestTest, AcceptsSymlinksThatStayInside)
{
    // Targets are resolved from the link's own folder: from bin, ../share/data is share/data,
    // which is listed. A link to a listed folder is accepted as well.
    const auto manifest = decodePackageManifest(manifestWith(folder("bin") + "," + folder("share") + ","
        + file("share/data") + "," + symlink("bin/data", "../share/data") + "," + symlink("bin/share", "../share")));
    EXPECT_EQ(manifest.files.size(), 5U);
}

TEST(PackageManifestTest, AcceptsNamesAndPathsUpToTheirLimits)
{
    // Folders of 255, 255, 255 and 254 bytes, then "x": 1,024 bytes in all.
    std::string files;
    std::string path;
    for (const std::size_t length : {255, 255, 255, 254}) {
        path += (path.empty() ? "" : "/") + std::string(length, 'd');
        files += folder(path) + ",";
    }
    const auto manifest = decodePackageManifest(manifestWith(files + file(path + "/x")));
    EXPECT_EQ(manifest.files.back().path.size(), 1024U);
    // One byte more, 1,025 in all, is refused, so 1,024 is the exact limit.
    EXPECT_FALSE(isPlainRelativePath(path + "/xy"));
}

TEST(PackageSignatureTest, VerifiesOnlyTheExactBytesUnderTheSigningKey)
{
    const auto key = testing::testSigningKey();
    const std::string message = manifestWith(file("x"));
    const auto signature = key.sign(message);
    EXPECT_TRUE(verifyPackageSignature(key.publicKey(), message, signature));
    // Ties the fixture's signing key to its fixed public key; the archive tests rely on the two
    // matching.
    EXPECT_EQ(key.publicKey(), testing::testPublicKey());

    auto changed = message;
    changed[10] ^= 1;
    EXPECT_FALSE(verifyPackageSignature(key.publicKey(), changed, signature));
    EXPECT_FALSE(verifyPackageSignature(PackageSigningKey::generate().publicKey(), message, signature));
    // A signature one byte short must give false, not an exception.
    EXPECT_FALSE(verifyPackageSignature(key.publicKey(), message, signature.substr(1)));
    EXPECT_EQ(PackageSigningKey::fromPem(key.pem()).publicKey(), key.publicKey());
}

TEST(PackageSignatureTest, ParsesOnlyWholeHexadecimalKeys)
{
    EXPECT_EQ(parsePublicKey(""), std::nullopt); // a build without a key
    EXPECT_EQ(parsePublicKey(std::string(63, 'a')), std::nullopt);
    EXPECT_EQ(parsePublicKey(std::string(63, 'a') + "g"), std::nullopt);
    // Upper-case digits are accepted in a key, unlike in a manifest's digest.
    const auto upper = parsePublicKey("1CA38EF99EDCB36EFFBFF76BC2AD5D298D281D5AB8D90E5613BFF9B679587FBB");
    ASSERT_TRUE(upper);
    EXPECT_EQ(publicKeyHex(*upper), testing::kTestPackagePublicKey);
}

} // namespace
} // namespace velmora
