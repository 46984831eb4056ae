/*
 * Packs stub payloads into update packages and checks that extractPackage unpacks a correct one
 * exactly and refuses the others with a PackageError, leaving nothing written. The fixture shares
 * a temporary folder, a stub payload and the manifest taken from it. Many cases let buildPackage
 * make the whole package; others change the good members and pass them to writeSigned. The payload
 * must exist before its manifest is made, and the manifest before anything is signed.
 */
#include "updates/PackageArchive.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/Digest.h"
#include "support/Files.h"
#include "support/PackageFixture.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = PackageError::Kind;

constexpr auto kBundle = "app.velmora.consumer.localtest";

// The cases' lambdas build their packages through the fixture: its helpers are public.
class PackageArchiveTest : public ::testing::Test {
public:
    PackageArchiveTest()
    {
        // The manifest is taken from this folder, so the stub has to be written first. Both get
        // build 42, one above the running build in expectation().
        testing::writeStubPayload(m_folder / "payload", 42);
        m_manifest = testing::manifestOf(m_folder / "payload", kBundle, 42);
    }

    [[nodiscard]] fs::path payload() const { return m_folder / "payload"; }
    [[nodiscard]] fs::path package() const { return m_folder / "update.vpkg"; }
    [[nodiscard]] fs::path output() const { return m_folder / "out"; }

    // Describes an installation running build 41, so 42 counts as newer while 41 and 40 do not.
    // The channel keeps its default; the refusal loop sets it for one case.
    [[nodiscard]] PackageExpectation expectation() const
    {
        return {.publicKey = testing::testPublicKey(), .bundleIdentifier = kBundle, .runningBuild = 41};
    }

    // The members of a correct package, to change one by one.
    [[nodiscard]] std::vector<ArchiveMember> goodMembers() const
    {
        auto members = packageMembers(payload(), encodePackageManifest(m_manifest), "");
        // Relies on packageMembers putting the manifest and signature first. If that order
        // changed, this would drop two payload members instead.
        members.erase(members.begin(), members.begin() + 2); // the manifest and signature come from the case
        return members;
    }

    // Signs the manifest it is given and pairs it with members that need not match it. The
    // signature is therefore valid, and a refusal has to come from checking the members.
    void writeSigned(const PackageManifest& manifest, const std::vector<ArchiveMember>& members) const
    {
        const auto text = encodePackageManifest(manifest);
        testing::writeRawPackage(package(), text, testing::testSigningKey().sign(text), members);
    }

    // The good members with the listed file lib/libstub.so written as another type.
    [[nodiscard]] std::vector<ArchiveMember> membersWith(ArchiveMember::Type type) const
    {
        auto members = goodMembers();
        for (auto& member : members) {
            if (member.name == "payload/lib/libstub.so") {
                member.type = type;
                member.source.reset();
            }
        }
        return members;
    }

    // A whole package but for its last `bytes`: the tar's end still lies within it.
    void buildAndCut(std::uintmax_t bytes) const
    {
        buildPackage(payload(), m_manifest, testing::testSigningKey(), package());
        // The sizes are unsigned, so a cut larger than the package would wrap to a huge size
        // instead of shortening it. The cuts used here are 1, 24 and 64 bytes.
        fs::resize_file(package(), fs::file_size(package()) - bytes);
    }

    testing::TempDirectory m_folder;
    PackageManifest m_manifest;
};

TEST_F(PackageArchiveTest, ExtractsTheListedTreeExactly)
{
    buildPackage(payload(), m_manifest, testing::testSigningKey(), package());
    const auto manifest = extractPackage(package(), output(), expectation());
    EXPECT_EQ(manifest.build, 42);
    EXPECT_EQ(testing::describeForComparison(output()), testing::describeForComparison(payload()));
}

// Runs one refusal per row: make writes the package, then the loop extracts it and checks the
// error kind and that no output remains. A wrong identifier or an archive without a manifest gives
// noApp, a build not above 41 gives notNewer, and the other rows give signature, including damaged
// archives and exceeded limits.
TEST_F(PackageArchiveTest, ARefusedPackageLeavesNothingBehind)
{
    const auto entry = [](const std::string& path) { return "payload/" + path; };
    const struct {
        const char* why;
        Kind kind;
        std::function<void(PackageArchiveTest&)> make;
        PackageLimits limits = {};
    } cases[] = {
        {"tampered content, same length", Kind::signature,
            [](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                for (auto& member : members) {
                    if (member.name.ends_with("build.txt")) {
                        // The content now comes from memory. It is meant to keep the listed
                        // length, so that the size matches and the digest has to tell the
                        // difference.
                        member.source.reset();
                        member.content = "build 66\n";
                    }
                }
                t.writeSigned(t.m_manifest, members);
            }},
        {"tampered manifest", Kind::signature,
            [](PackageArchiveTest& t) {
                auto text = encodePackageManifest(t.m_manifest);
                const auto signature = testing::testSigningKey().sign(text);
                // The search text is 11 characters long, the length replaced here. It depends on
                // the encoder's spacing: if it were not found, find would return npos and replace
                // would throw std::out_of_range, failing the test. The signature above still
                // belongs to the text with 42.
                text.replace(text.find("\"build\": 42"), 11, "\"build\": 43");
                testing::writeRawPackage(t.package(), text, signature, t.goodMembers());
            }},
        {"bad signature", Kind::signature,
            [](PackageArchiveTest& t) {
                const auto text = encodePackageManifest(t.m_manifest);
                auto signature = testing::testSigningKey().sign(text);
                signature[5] ^= 0x20;
                testing::writeRawPackage(t.package(), text, signature, t.goodMembers());
            }},
        {"another key", Kind::signature,
            [](PackageArchiveTest& t) {
                // The signature is valid under its own new key, but expectation() names the
                // fixture's public key.
                buildPackage(t.payload(), t.m_manifest, PackageSigningKey::generate(), t.package());
            }},
        {"no signature", Kind::signature,
            [](PackageArchiveTest& t) {
                writeArchive(t.package(), {{.name = "MANIFEST.json", .content = encodePackageManifest(t.m_manifest)}});
            }},
        {"no manifest", Kind::noApp, [](PackageArchiveTest& t) { writeArchive(t.package(), t.goodMembers()); }},
        {"not an archive", Kind::noApp, [](PackageArchiveTest& t) { std::ofstream{t.package()} << "not a package"; }},
        {"another identifier", Kind::noApp,
            [](PackageArchiveTest& t) {
                auto manifest = t.m_manifest;
                manifest.bundleIdentifier = "app.velmora.consumer";
                buildPackage(t.payload(), manifest, testing::testSigningKey(), t.package());
            }},
        {"a downgrade", Kind::notNewer,
            [](PackageArchiveTest& t) {
                auto manifest = t.m_manifest;
                manifest.build = 40;
                buildPackage(t.payload(), manifest, testing::testSigningKey(), t.package());
            }},
        {"an equal build", Kind::notNewer,
            [](PackageArchiveTest& t) {
                auto manifest = t.m_manifest;
                // 41 against 41: the comparison with the running build has to be strict.
                manifest.build = 41;
                buildPackage(t.payload(), manifest, testing::testSigningKey(), t.package());
            }},
        {"a path-traversal entry", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                // The name becomes payload/../escaped. Taken literally below the output folder,
                // out/../escaped would land beside it in m_folder, which is where the loop looks.
                members.push_back({.name = entry("../escaped"), .content = "x"});
                t.writeSigned(t.m_manifest, members);
            }},
        {"an absolute path", Kind::signature,
            [](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                members.push_back({.name = (t.m_folder / "absolute").string(), .content = "x"});
                t.writeSigned(t.m_manifest, members);
            }},
        {"a symlink out, unlisted", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                members.push_back({.name = entry("bin/out"),
                    .type = ArchiveMember::Type::symlink,
                    .mode = 0777,
                    .linkTarget = "../../../.."});
                t.writeSigned(t.m_manifest, members);
            }},
        {"a listed symlink pointing elsewhere in the archive", Kind::signature,
            [](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                for (auto& member : members) {
                    // The manifest keeps the original targets, so the name is listed but the
                    // target differs. The stub payload needs a symlink, or this package would be
                    // correct and accepted.
                    if (member.type == ArchiveMember::Type::symlink)
                        member.linkTarget = "/etc";
                }
                t.writeSigned(t.m_manifest, members);
            }},
        {"a hard link", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                for (auto& member : members) {
                    if (member.name == entry("lib/libstub.so")) {
                        member.type = ArchiveMember::Type::hardlink;
                        member.linkTarget = entry("bin/velmora");
                    }
                }
                t.writeSigned(t.m_manifest, members);
            }},
        {"an oversize entry", Kind::signature,
            [](PackageArchiveTest& t) {
                // The package itself is correct; the limit of 1,024 bytes per file makes it fail,
                // as the total size and entry count do in the next two rows. The stub payload has
                // to exceed each of these limits.
                buildPackage(t.payload(), t.m_manifest, testing::testSigningKey(), t.package());
            },
            PackageLimits{.maxFileBytes = 1024}},
        {"too much in all", Kind::signature,
            [](PackageArchiveTest& t) {
                buildPackage(t.payload(), t.m_manifest, testing::testSigningKey(), t.package());
            },
            PackageLimits{.maxTotalBytes = 4096}},
        {"too many entries", Kind::signature,
            [](PackageArchiveTest& t) {
                buildPackage(t.payload(), t.m_manifest, testing::testSigningKey(), t.package());
            },
            PackageLimits{.maxEntries = 3}},
        {"an extra file", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                members.push_back({.name = entry("lib/extra.so"), .content = "x"});
                t.writeSigned(t.m_manifest, members);
            }},
        {"a missing file", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                std::erase_if(members, [&](const ArchiveMember& m) { return m.name == entry("lib/libstub.so"); });
                t.writeSigned(t.m_manifest, members);
            }},
        {"a file repeated", Kind::signature,
            [](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                // The copy has a listed name and the listed content, so the repetition alone must
                // be refused.
                members.push_back(members.back());
                t.writeSigned(t.m_manifest, members);
            }},
        {"another mode", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                for (auto& member : members) {
                    // 04755 is 0755 with the set-user-ID bit added, while the manifest still lists
                    // the payload's own mode.
                    if (member.name == entry("bin/velmora"))
                        member.mode = 04755;
                }
                t.writeSigned(t.m_manifest, members);
            }},
        {"a folder where a file is listed", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                for (auto& member : members) {
                    if (member.name == entry("lib/libstub.so")) {
                        // The new member is built in full before it is assigned, so member.mode is
                        // still the old file's mode. The trailing slash is how tar names a folder.
                        member = {.name = entry("lib/libstub.so/"),
                            .type = ArchiveMember::Type::directory,
                            .mode = member.mode};
                    }
                }
                t.writeSigned(t.m_manifest, members);
            }},
        {"a truncated archive", Kind::signature,
            [](PackageArchiveTest& t) {
                // Incompressible content, so the cut falls inside the payload's bytes.
                std::string noise(200000, '\0');
                std::uint32_t state = 12345;
                for (auto& c : noise) {
                    // Unsigned arithmetic wraps at 32 bits. The top byte is used because the low
                    // bits of such a generator repeat quickly. From 12345 the first state is
                    // 3554416254, which gives the byte 211.
                    state = state * 1103515245 + 12345;
                    c = static_cast<char>(state >> 24);
                }
                std::ofstream{t.payload() / "lib" / "libstub.so", std::ios::binary} << noise;
                // m_manifest still describes the old stub file. Without a new manifest the digest
                // would be wrong and hide the effect of the cut.
                auto manifest = testing::manifestOf(t.payload(), kBundle, 42);
                buildPackage(t.payload(), manifest, testing::testSigningKey(), t.package());
                fs::resize_file(t.package(), fs::file_size(t.package()) * 2 / 3);
            }},
        {"a FIFO where a file is listed", Kind::signature,
            [](PackageArchiveTest& t) { t.writeSigned(t.m_manifest, t.membersWith(ArchiveMember::Type::fifo)); }},
        {"a device where a file is listed", Kind::signature,
            [](PackageArchiveTest& t) {
                t.writeSigned(t.m_manifest, t.membersWith(ArchiveMember::Type::characterDevice));
            }},
        {"a sparse file whose holes were never hashed", Kind::signature,
            [entry](PackageArchiveTest& t) {
                auto members = t.goodMembers();
                for (auto& member : members) {
                    if (member.name == entry("lib/libstub.so")) {
                        // Bytes 0 to 8191 become a hole, and the 3 bytes at offset 8192 are the
                        // data region, 8,195 bytes in all.
                        member.content = std::string(8192, '\0') + "end";
                        member.source.reset();
                        member.dataRegions = {{8192, 3}};
                    }
                }
                auto manifest = t.m_manifest;
                for (auto& listed : manifest.files) {
                    if (listed.path == "lib/libstub.so") {
                        // Size and digest describe the expanded file, zeros included, so neither
                        // gives a reason to refuse it; the sparse form has to.
                        listed.size = 8195;
                        listed.sha256 = sha256Hex(std::string(8192, '\0') + "end");
                    }
                }
                t.writeSigned(manifest, members);
            }},
        {"a package cut one byte before its end", Kind::signature, [](PackageArchiveTest& t) { t.buildAndCut(1); }},
        {"a package cut within the xz stream's index", Kind::signature,
            [](PackageArchiveTest& t) { t.buildAndCut(24); }},
        {"a package cut 64 bytes before its end", Kind::signature, [](PackageArchiveTest& t) { t.buildAndCut(64); }},
        {"the online channel's package of another channel", Kind::signature,
            [](PackageArchiveTest& t) {
                buildPackage(t.payload(), t.m_manifest, testing::testSigningKey(), t.package());
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The rows share one folder. Package, payload and manifest are made anew because a row may
        // have changed them, as the truncated archive overwrites a payload file.
        fs::remove(package());
        testing::writeStubPayload(m_folder / "fresh", 42);
        fs::remove_all(payload());
        fs::rename(m_folder / "fresh", payload());
        m_manifest = testing::manifestOf(payload(), kBundle, 42);
        c.make(*this);
        auto expected = expectation();
        // The row is found by the start of its text. Rewording that text would leave the channel
        // unset and its correct package would be accepted.
        if (std::string_view{c.why}.starts_with("the online channel"))
            expected.channel = "online";
        try {
            (void)extractPackage(package(), output(), expected, c.limits);
            // Non-fatal, so the remaining rows still run. An exception of another type is not
            // caught here and ends the test.
            ADD_FAILURE() << "accepted";
        } catch (const PackageError& error) {
            EXPECT_EQ(error.kind, c.kind) << error.what();
        }
        // symlink_status does not follow links, so a dangling symlink left behind counts as
        // existing too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(output())));
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_folder / "escaped")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_folder / "absolute")));
    }
}

// The package is correctly signed, but without a public key there is nothing to check it against,
// so it must be refused as a signature error.
TEST_F(PackageArchiveTest, ABuildWithoutAKeyRefusesEveryPackage)
{
    buildPackage(payload(), m_manifest, testing::testSigningKey(), package());
    auto expected = expectation();
    expected.publicKey.reset();
    try {
        (void)extractPackage(package(), output(), expected);
        ADD_FAILURE() << "accepted";
    } catch (const PackageError& error) {
        EXPECT_EQ(error.kind, Kind::signature);
    }
}

TEST_F(PackageArchiveTest, NeverWritesThroughAnExistingDestination)
{
    buildPackage(payload(), m_manifest, testing::testSigningKey(), package());
    // The link dangles, so if extraction followed it, elsewhere would appear.
    fs::create_symlink(m_folder / "elsewhere", output());
    EXPECT_THROW((void)extractPackage(package(), output(), expectation()), PackageError);
    EXPECT_FALSE(fs::exists(m_folder / "elsewhere"));
}

} // namespace
} // namespace velmora
