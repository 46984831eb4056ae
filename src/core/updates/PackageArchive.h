#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "updates/PackageManifest.h"
#include "updates/PackageSignature.h"

namespace velmora {

// Why a package was refused. `noApp`: no manifest, or one for another application;
// `notNewer`: its build is not above the running one; `signature`: the signature, the
// channel or the payload does not hold; `io`: our own disk failed us (full, unwritable).
class PackageError final : public std::runtime_error {
public:
    enum class Kind { noApp, notNewer, signature, io };
    PackageError(Kind kind, const std::string& what) : std::runtime_error{what}, kind(kind) { }
    Kind kind;
};

// What a package must be to be taken.
struct PackageExpectation {
    std::optional<PackagePublicKey> publicKey = {}; // none: nothing verifies
    std::string bundleIdentifier = {};
    std::int64_t runningBuild = 0; // the package's build must be above it
    std::optional<std::string> channel = {}; // when set, the manifest must name it
};

// Bounds on what a package may make us write.
struct PackageLimits {
    std::uint64_t maxManifestBytes = 8u << 20;
    std::uint64_t maxEntries = 20000;
    std::uint64_t maxFileBytes = 512u << 20;
    std::uint64_t maxTotalBytes = 1024u << 20;
};

// Checks a package and writes its payload into `destination`, a folder that must not
// exist yet (its parent must). The archive is an xz-compressed tar whose first two entries
// are MANIFEST.json and MANIFEST.sig; the signature is checked before the manifest is
// read, and every payload entry must match the manifest exactly (path, type, size, mode,
// digest of the bytes as written). Files are created with O_EXCL|O_NOFOLLOW below folder
// descriptors, so no entry can write outside the tree. Returns the manifest. Throws
// PackageError; `destination` is then removed. Blocking: call it off the UI thread.
PackageManifest extractPackage(const std::filesystem::path& archive, const std::filesystem::path& destination,
    const PackageExpectation& expectation, const PackageLimits& limits = {});

// One raw archive member, for writing packages (the tool, and tests that build damaged
// packages on purpose).
struct ArchiveMember {
    // The kinds the extraction refuses but one may still write: FIFOs and devices.
    enum class Type { file, directory, symlink, hardlink, fifo, characterDevice, blockDevice };
    std::string name = {}; // the name in the archive, as written
    Type type = Type::file;
    std::uint32_t mode = 0644;
    std::string content = {}; // a file's bytes (unless `source` is set)
    std::optional<std::filesystem::path> source = {}; // a file's bytes, read from disk
    std::string linkTarget = {}; // symlinks and hard links
    // Files: when set, only these (offset, length) regions hold data and the rest are
    // holes (a sparse entry); `content` is still the whole file.
    std::vector<std::pair<std::int64_t, std::int64_t>> dataRegions = {};
};

// Writes an xz-compressed (pax) tar of `members` in order. Throws std::runtime_error.
void writeArchive(const std::filesystem::path& output, const std::vector<ArchiveMember>& members, int xzLevel = 6);

// The manifest of the tree at `payload` (files, folders and symlinks, sorted so folders
// come first), hashing every file. Throws std::runtime_error for other kinds of files.
[[nodiscard]] PackageManifest describeTree(const std::filesystem::path& payload);

// The archive members of a signed package of `payload` under `manifest`.
[[nodiscard]] std::vector<ArchiveMember> packageMembers(
    const std::filesystem::path& payload, const std::string& manifestText, const std::string& signature);

// Describes, signs and writes a package of `payload`. Returns its manifest.
PackageManifest buildPackage(const std::filesystem::path& payload, PackageManifest identity,
    const PackageSigningKey& key, const std::filesystem::path& output, int xzLevel = 6);

} // namespace velmora
