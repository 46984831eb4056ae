// Update manifests before anything is extracted: a manifest either decodes, or is refused
// with JsonDecodeError. A decoded one re-encodes to text that decodes equal, and every
// entry is safe to create below the payload folder: plain relative paths, each listed once
// after its folder, symlinks that stay inside the tree, files with a 64-digit digest.

#include <set>

#include "FuzzContract.h"
#include "support/JsonFields.h"
#include "updates/PackageManifest.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PackageManifest manifest;
    try {
        manifest = decodePackageManifest(fuzz::text(data, size));
    } catch (const JsonDecodeError&) {
        return 0;
    }
    try {
        fuzz::expect(decodePackageManifest(encodePackageManifest(manifest)) == manifest,
            "a manifest does not re-encode to itself");
    } catch (const JsonDecodeError&) {
        fuzz::broken("a manifest's own encoding does not decode");
    }

    std::set<std::string> folders;
    std::set<std::string> paths;
    for (const auto& entry : manifest.files) {
        fuzz::expect(isPlainRelativePath(entry.path), "an entry's path is not plain and relative");
        fuzz::expect(paths.insert(entry.path).second, "an entry is listed twice");
        const auto slash = entry.path.rfind('/');
        if (slash != std::string::npos)
            fuzz::expect(folders.contains(entry.path.substr(0, slash)), "an entry comes before its folder");
        fuzz::expect(entry.mode <= 0777, "a mode beyond the permission bits");
        switch (entry.type) {
        case PackageEntryType::directory:
            folders.insert(entry.path);
            break;
        case PackageEntryType::symlink:
            fuzz::expect(symlinkStaysInside(entry.path, entry.target), "a symlink leaves the tree");
            break;
        case PackageEntryType::file:
            fuzz::expect(
                entry.sha256.size() == 64 && entry.sha256.find_first_not_of("0123456789abcdef") == std::string::npos,
                "a file without a 64-digit lower-case digest");
            break;
        }
    }
    return 0;
}
