/*
 * Makes the material for update package tests: a fixed key pair, a small install tree, its
 * manifest, raw archives and a text form of a tree for comparing. A test usually writes the tree
 * first and derives the manifest from it, so later edits to the tree no longer match that
 * manifest.
 */
#include "support/PackageFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/Files.h"

namespace velmora::testing {

namespace fs = std::filesystem;

PackageSigningKey testSigningKey()
{
    return PackageSigningKey::fromSeedHex(kTestPackageSeed);
}

PackagePublicKey testPublicKey()
{
    // Dereferenced unchecked, so the constant must parse; it must also stay the partner of the
    // seed above.
    return *parsePublicKey(kTestPackagePublicKey);
}

namespace {

void writeFile(const fs::path& path, const std::string& content, fs::perms mode)
{
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode is set. Setting the mode explicitly keeps the umask from changing it.
    std::ofstream{path, std::ios::binary} << content;
    fs::permissions(path, mode);
}

} // namespace

void writeStubPayload(const fs::path& folder, std::int64_t build)
{
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "lib");
    fs::create_directories(folder / "share" / "velmora");
    writeFile(folder / "bin" / "velmora",
        "#!/bin/sh\n[ -n \"$VELMORA_STUB_RECORD\" ] && echo \"" + std::to_string(build)
            + " $*\" >> \"$VELMORA_STUB_RECORD\"\nexit 0\n",
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    // The fill byte is the low seven bits of the build: 200 gives 72. Builds 128 apart share this
    // file but still differ in the script and build.txt.
    writeFile(folder / "lib" / "libstub.so", std::string(4096, static_cast<char>(build & 0x7f)),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    writeFile(folder / "share" / "velmora" / "build.txt", "build " + std::to_string(build) + "\n",
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The target is relative to bin, so the link still resolves inside the tree after it is moved.
    fs::create_symlink("../share/velmora", folder / "bin" / "resources");
}

PackageManifest manifestOf(
    const fs::path& payload, std::string_view bundleIdentifier, std::int64_t build, std::string_view channel)
{
    // The file list comes from the tree and the identity is laid over it; build 7 becomes version
    // 1.7.
    auto manifest = describeTree(payload);
    manifest.bundleIdentifier = bundleIdentifier;
    manifest.channel = channel;
    manifest.version = "1." + std::to_string(build);
    manifest.build = build;
    return manifest;
}

void writeRawPackage(const fs::path& output, const std::string& manifestText, const std::string& signature,
    const std::vector<ArchiveMember>& payloadMembers)
{
    // Manifest and signature go in first and exactly as given; nothing is checked, so mismatched
    // ones can be written.
    std::vector<ArchiveMember> members{
        {.name = std::string{kManifestName}, .content = manifestText},
        {.name = std::string{kSignatureName}, .content = signature},
    };
    members.insert(members.end(), payloadMembers.begin(), payloadMembers.end());
    writeArchive(output, members, 1);
}

std::string describeForComparison(const fs::path& tree)
{
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator{tree}; it != fs::recursive_directory_iterator{}; ++it) {
        const auto relative = it->path().lexically_relative(tree).generic_string();
        // Reads the link itself, and the symlink branch comes first, so a link to a folder is not
        // described as a folder.
        const auto status = fs::symlink_status(it->path());
        std::ostringstream line;
        // The octal setting stays on for the line, so a size of 4096 prints as 10000. Compare
        // texts within one run, as std::hash values need not match between runs.
        line << relative << " " << std::oct << static_cast<unsigned>(status.permissions()) << " ";
        if (fs::is_symlink(status)) {
            line << "-> " << fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            line << "dir";
        } else {
            const auto content = readFileIfExists(it->path()).value_or("");
            line << "file " << content.size() << " " << std::hash<std::string>{}(content);
        }
        lines.push_back(line.str());
    }
    // Directory iteration has no fixed order.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

} // namespace velmora::testing
