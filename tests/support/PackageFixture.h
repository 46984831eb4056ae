#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updates/PackageArchive.h"
#include "updates/PackageSignature.h"

namespace velmora::testing {

// The test-only signing key of update packages. The product never trusts it: it reaches
// an updater only through the settings a test builds.
inline constexpr std::string_view kTestPackageSeed = "96f8f04aeb0d574c2374564d42e1dbf89e770c019b27abbd7d7a35c3576fe9d4";
inline constexpr std::string_view kTestPackagePublicKey
    = "1ca38ef99edcb36effbff76bc2ad5d298d281d5ab8d90e5613bff9b679587fbb";

[[nodiscard]] PackageSigningKey testSigningKey();
[[nodiscard]] PackagePublicKey testPublicKey();

// A small install tree: bin/velmora (a shell script that appends "<build> <arguments>" to
// the file named by $VELMORA_STUB_RECORD, when set), lib/, a data file, share/ and a
// symlink inside the tree.
void writeStubPayload(const std::filesystem::path& folder, std::int64_t build);

// The manifest of `payload` with this identity.
[[nodiscard]] PackageManifest manifestOf(const std::filesystem::path& payload, std::string_view bundleIdentifier,
    std::int64_t build, std::string_view channel = "localTest");

// A package written member by member, for packages damaged on purpose: `manifest` as text,
// signed by `key`, then `members` as they are.
void writeRawPackage(const std::filesystem::path& output, const std::string& manifestText, const std::string& signature,
    const std::vector<ArchiveMember>& payloadMembers);

// Every file, folder and symlink of a tree with its type, mode and content (or target),
// one per line, sorted: equal trees give equal texts.
[[nodiscard]] std::string describeForComparison(const std::filesystem::path& tree);

} // namespace velmora::testing
