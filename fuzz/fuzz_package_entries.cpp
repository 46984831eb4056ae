// Update packages past their signature: the payload's entries as the extraction meets
// them. The input lists archive members (type, mode, name, content or link target; FIFOs,
// devices and sparse files too, and names repeated into deep paths with their folders);
// the target signs a manifest describing them, spoiled on request (a digest, a size, a
// mode, a missing or an extra entry), writes the package and extracts it. Whatever the entries,
// the extraction either refuses with PackageError and leaves nothing behind, or writes a
// tree that is exactly the manifest; nothing is ever written beside the destination.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "FuzzContract.h"
#include "support/Digest.h"
#include "updates/PackageArchive.h"
#include "updates/PackageManifest.h"
#include "updates/PackageSignature.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

const PackageSigningKey& signingKey()
{
    static const auto key = PackageSigningKey::fromSeedHex(std::string(64, '7'));
    return key;
}

// This process's own folder, removed when it ends.
fs::path scratchFolder()
{
    return fs::temp_directory_path() / ("velmora-fuzz-package-" + std::to_string(getpid()));
}

void makeRemovable(const fs::path& folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator{folder, ignored}) {
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            makeRemovable(entry.path());
    }
}

// Entries in path order; a symlink has no mode of its own on Linux.
std::vector<PackageEntry> byPath(std::vector<PackageEntry> entries)
{
    for (auto& entry : entries) {
        if (entry.type == PackageEntryType::symlink)
            entry.mode = 0777;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator{folder})
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto folder = [] {
        std::atexit([] {
            makeRemovable(scratchFolder());
            fs::remove_all(scratchFolder());
        });
        return scratchFolder();
    }();
    fuzz::Input input{data, size};
    const auto spoil = input.byte();
    const auto spoiled = static_cast<std::size_t>(input.byte());

    std::vector<ArchiveMember> payload;
    PackageManifest manifest{
        .bundleIdentifier = "app.velmora.fuzz", .channel = "localTest", .version = "1", .build = 2};
    if (spoil & 0x80)
        payload.push_back(ArchiveMember{.name = "payload/", .type = ArchiveMember::Type::directory, .mode = 0755});
    for (int members = 0; members < 16; ++members) {
        const auto kind = input.byte();
        if (kind == 0)
            break;
        const auto mode
            = static_cast<std::uint32_t>(input.byte()) | static_cast<std::uint32_t>(input.byte() & 0x0f) << 8;
        auto name = std::string{input.piece()};
        const auto content = std::string{input.piece()};
        // Bits 2 and 3: 1 makes the member a kind the manifest cannot list (by the low
        // bits: a sparse file, a FIFO, a character or a block device, each listed as a
        // file); 2 repeats the name into a path 2 to 33 folders deep, listing the folders.
        const auto special = (kind >> 2) & 3;
        if (special == 2 && !name.empty()) {
            const auto depth = static_cast<std::size_t>(mode & 0x1f) + 2;
            std::string path;
            for (std::size_t level = 1; level < depth && payload.size() < 48; ++level) {
                path += (path.empty() ? "" : "/") + name;
                payload.push_back(ArchiveMember{
                    .name = "payload/" + path + "/", .type = ArchiveMember::Type::directory, .mode = 0755});
                manifest.files.push_back(PackageEntry{.path = path, .type = PackageEntryType::directory, .mode = 0755});
            }
            name = path + "/" + name;
        }
        ArchiveMember member{.name = "payload/" + name, .mode = mode}; // set-id bits too
        PackageEntry entry{.path = name, .mode = mode & 0777};
        switch (kind % 4) {
        case 0:
            member.type = ArchiveMember::Type::file;
            member.content = content;
            entry.size = content.size();
            entry.sha256 = sha256Hex(content);
            break;
        case 1:
            member.type = ArchiveMember::Type::directory;
            member.name += "/";
            entry.type = PackageEntryType::directory;
            break;
        case 2:
            member.type = ArchiveMember::Type::symlink;
            member.linkTarget = content;
            entry.type = PackageEntryType::symlink;
            entry.size = content.size();
            entry.target = content;
            break;
        case 3:
            member.type = ArchiveMember::Type::hardlink;
            member.linkTarget = "payload/" + content;
            entry.size = 0;
            entry.sha256 = sha256Hex("");
            break;
        }
        if (special == 1) {
            // Listed as the file it pretends to be.
            entry
                = PackageEntry{.path = name, .size = content.size(), .mode = mode & 0777, .sha256 = sha256Hex(content)};
            member = ArchiveMember{.name = "payload/" + name, .mode = mode};
            switch (kind % 4) {
            case 0: {
                // Data after a hole as long as the content: the hole's zeros are never read.
                member.content = std::string(content.size(), '\0') + content;
                member.dataRegions
                    = {{static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(content.size())}};
                entry.size = member.content.size();
                entry.sha256 = sha256Hex(member.content);
                break;
            }
            case 1:
                member.type = ArchiveMember::Type::fifo;
                break;
            case 2:
                member.type = ArchiveMember::Type::characterDevice;
                break;
            case 3:
                member.type = ArchiveMember::Type::blockDevice;
                break;
            }
        }
        // A member the manifest does not list, or a name outside the payload.
        if (kind & 0x40)
            member.name = name;
        payload.push_back(std::move(member));
        if (!(kind & 0x20))
            manifest.files.push_back(std::move(entry));
    }
    if (!manifest.files.empty()) {
        auto& entry = manifest.files[spoiled % manifest.files.size()];
        switch (spoil & 0x07) {
        case 1:
            entry.sha256 = sha256Hex("another");
            break;
        case 2:
            ++entry.size;
            break;
        case 3:
            entry.mode ^= 0100;
            break;
        case 4:
            manifest.files.push_back(PackageEntry{.path = "extra", .sha256 = sha256Hex("")});
            break;
        default:
            break;
        }
    }

    if (fs::exists(folder))
        makeRemovable(folder);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto archive = folder / "package.tar.xz";
    const auto destination = folder / "tree";
    std::string manifestText;
    try {
        manifestText = encodePackageManifest(manifest);
    } catch (const nlohmann::json::exception&) {
        return 0; // a name that is not UTF-8 makes no manifest
    }
    std::vector<ArchiveMember> members{
        ArchiveMember{.name = std::string{kManifestName}, .content = manifestText},
        ArchiveMember{.name = std::string{kSignatureName}, .content = signingKey().sign(manifestText)},
    };
    members.insert(members.end(), payload.begin(), payload.end());
    try {
        writeArchive(archive, members, 0);
    } catch (const std::runtime_error&) {
        return 0; // not a package one can write
    }

    const PackageExpectation expectation{
        .publicKey = signingKey().publicKey(), .bundleIdentifier = "app.velmora.fuzz", .runningBuild = 1};
    const PackageLimits limits{
        .maxManifestBytes = 1 << 16, .maxEntries = 64, .maxFileBytes = 1 << 16, .maxTotalBytes = 1 << 17};
    try {
        const auto extracted = extractPackage(archive, destination, expectation, limits);
        fuzz::expect(extracted == decodePackageManifest(manifestText), "the extraction returned another manifest");
        fuzz::expect(byPath(describeTree(destination).files) == byPath(extracted.files),
            "the tree is not what the manifest lists");
    } catch (const PackageError&) {
        fuzz::expect(!fs::exists(fs::symlink_status(destination)), "a refused package left its tree");
    }
    fuzz::expect(namesIn(folder) == std::set<std::string>{"package.tar.xz", "tree"}
            || namesIn(folder) == std::set<std::string>{"package.tar.xz"},
        "the extraction wrote beside its destination");
    return 0;
}
