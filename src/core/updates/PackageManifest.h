#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The package's entries live under this folder of the archive.
inline constexpr std::string_view kPayloadFolder = "payload";
inline constexpr std::string_view kManifestName = "MANIFEST.json";
inline constexpr std::string_view kSignatureName = "MANIFEST.sig";

enum class PackageEntryType { file, directory, symlink };

// One item of the installed tree, relative to the payload folder.
struct PackageEntry {
    std::string path = {}; // "bin/velmora": segments joined by "/", no ".", "..", or empty ones
    PackageEntryType type = PackageEntryType::file;
    std::uint64_t size = 0; // files: bytes; symlinks: the target's length; folders: 0
    std::uint32_t mode = 0; // permission bits only (0 to 0777)
    std::string sha256 = {}; // files: lower-case hexadecimal digest of the content
    std::string target = {}; // symlinks: the relative target, inside the tree

    bool operator==(const PackageEntry&) const = default;
};

// MANIFEST.json: what the package is and exactly what its payload holds. Signed over its
// exact bytes, so it is decoded only after the signature held.
struct PackageManifest {
    std::string bundleIdentifier = {};
    std::string channel = {}; // "online" or "localTest"
    std::string version = {}; // for display
    std::int64_t build = 0;
    std::vector<PackageEntry> files = {};

    bool operator==(const PackageManifest&) const = default;
};

// Throws JsonDecodeError for anything but a well-formed manifest: unknown entry types,
// unsafe or repeated paths, a symlink leaving the tree, a mode beyond 0777, a file
// without a 64-digit digest, an entry whose folder is not listed before it.
[[nodiscard]] PackageManifest decodePackageManifest(std::string_view text);
[[nodiscard]] std::string encodePackageManifest(const PackageManifest& manifest);

// A relative path of plain segments: not empty, not absolute, no "", "." or ".." segment,
// no NUL, at most 1024 bytes and 255 (NAME_MAX) a segment.
[[nodiscard]] bool isPlainRelativePath(std::string_view path) noexcept;
// Whether a symlink at `linkPath` pointing to `target` stays inside the tree when resolved
// by its text alone (the tree holds no other symlink it could pass through).
[[nodiscard]] bool symlinkStaysInside(std::string_view linkPath, std::string_view target) noexcept;

[[nodiscard]] std::string_view entryTypeName(PackageEntryType type) noexcept;

} // namespace velmora
