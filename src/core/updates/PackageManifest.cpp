/*
 * Turns the JSON text of a package manifest into a checked PackageManifest and back, and holds the
 * path rules both directions' callers can use by themselves. Decoding goes in two passes: the
 * first decodes each entry and records its path and type in a map, the second resolves the
 * symlinks against that finished map. Paths are judged purely as text, split at slashes, and the
 * disk is never touched. A broken rule ends decoding with an exception, so a caller gets a whole
 * manifest or none. Encoding writes the fields as they stand and applies none of these checks.
 */
#include "updates/PackageManifest.h"

#include <climits>
#include <map>
#include <set>

#include "support/JsonFields.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxPathBytes = 4096; // a symlink's target
// An entry's path is created below the install root's own long path, and every absolute
// path under it must stay well within PATH_MAX; each segment is one file name.
constexpr std::size_t kMaxEntryPathBytes = 1024;
constexpr std::size_t kMaxSegmentBytes = NAME_MAX;

// Keeps empty segments, which the callers rely on: "a//b" gives "a", "", "b", "/a" starts with an
// empty one, and an empty path gives a single empty segment. The views point into `path`, so its
// storage must outlive the result.
std::vector<std::string_view> segmentsOf(std::string_view path)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        segments.push_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return segments;
        start = slash + 1;
    }
}

// "a/b/c" gives "a/b"; a top-level name such as "c" gives an empty string, which stands for the
// tree's root.
std::string parentOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string{} : std::string{path.substr(0, slash)};
}

// True for empty text too, so a caller that needs a digest must check the length as well.
bool isLowerHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The target's lexical resolution from the link's folder, as the list of segments from the
// tree's root; none when it climbs above the root.
std::optional<std::vector<std::string>> resolveLexically(std::string_view linkPath, std::string_view target)
{
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos
        || target.size() > kMaxPathBytes)
        return std::nullopt;
    // Works as a stack that starts at the link's folder. For the link "a/b/l" and the target
    // "../c" it goes from [a, b] to [a] to [a, c]. An empty result is valid here and means the
    // root itself.
    std::vector<std::string> resolved;
    const auto parent = parentOf(linkPath); // the views below point into it
    for (const auto segment : segmentsOf(parent)) {
        if (!segment.empty())
            resolved.emplace_back(segment);
    }
    for (const auto segment : segmentsOf(target)) {
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // Checked at each step, not only at the end: from a top-level link, "../x/y" is
            // refused although later segments would add depth again.
            if (resolved.empty())
                return std::nullopt;
            resolved.pop_back();
            continue;
        }
        resolved.emplace_back(segment);
    }
    return resolved;
}

// Joins the first `count` segments; `count` must not exceed the number of segments, and 0 gives an
// empty path.
std::string join(const std::vector<std::string>& segments, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += segments[i];
    }
    return path;
}

PackageEntryType typeFrom(const JsonFields& fields)
{
    const auto text = fields.string("type");
    if (text == "file")
        return PackageEntryType::file;
    if (text == "directory")
        return PackageEntryType::directory;
    if (text == "symlink")
        return PackageEntryType::symlink;
    throw fields.error("type", "is not file, directory or symlink");
}

PackageEntry decodeEntry(const nlohmann::json& json)
{
    const JsonFields fields{json, "PackageEntry"};
    PackageEntry entry{.path = fields.string("path"), .type = typeFrom(fields)};
    if (!isPlainRelativePath(entry.path))
        throw fields.error("path", "is not a plain relative path");
    const auto size = fields.int64("size");
    const auto mode = fields.int64("mode");
    // The sign is checked before the cast below, which would turn -1 into a huge unsigned size.
    if (size < 0)
        throw fields.error("size", "is negative");
    // Only the nine rwx bits pass. A mode with setuid, setgid or sticky bits is refused: 04755 is
    // 2541 in the JSON's decimal, above 0777, which is 511.
    if (mode < 0 || mode > 0777)
        throw fields.error("mode", "is not a permission mode");
    entry.size = static_cast<std::uint64_t>(size);
    entry.mode = static_cast<std::uint32_t>(mode);
    switch (entry.type) {
    case PackageEntryType::file:
        entry.sha256 = fields.string("sha256");
        if (entry.sha256.size() != 64 || !isLowerHex(entry.sha256))
            throw fields.error("sha256", "is not 64 lower-case hexadecimal digits");
        break;
    case PackageEntryType::directory:
        if (entry.size != 0)
            throw fields.error("size", "of a folder is not 0");
        break;
    // A symlink's size is the byte length of its target text, so "../c" needs size 4. Whether the
    // target leads anywhere is checked later, once all entries are known.
    case PackageEntryType::symlink:
        entry.target = fields.string("target");
        if (entry.size != entry.target.size())
            throw fields.error("size", "is not the target's length");
        break;
    }
    return entry;
}

} // namespace

bool isPlainRelativePath(std::string_view path) noexcept
{
    if (path.empty() || path.size() > kMaxEntryPathBytes || path.find('\0') != std::string_view::npos)
        return false;
    // Refusing empty segments also rules out absolute paths, trailing slashes and doubled slashes.
    // Without "." and ".." an entry has one spelling, which the lookups by path text in
    // decodePackageManifest depend on.
    for (const auto segment : segmentsOf(path)) {
        if (segment.empty() || segment == "." || segment == ".." || segment.size() > kMaxSegmentBytes)
            return false;
    }
    return true;
}

// Answers only whether the target climbs above the root, not whether it exists; a target that
// resolves to the root itself passes. An exception, such as a failed allocation, counts as "no".
bool symlinkStaysInside(std::string_view linkPath, std::string_view target) noexcept
{
    try {
        return resolveLexically(linkPath, target).has_value();
    } catch (...) {
        return false;
    }
}

// These names must stay the same as those typeFrom accepts, or an encoded manifest could not be
// decoded again.
std::string_view entryTypeName(PackageEntryType type) noexcept
{
    switch (type) {
    case PackageEntryType::file:
        return "file";
    case PackageEntryType::directory:
        return "directory";
    case PackageEntryType::symlink:
        return "symlink";
    }
    return "file";
}

PackageManifest decodePackageManifest(std::string_view text)
{
    const auto json = parseJson(text);
    const JsonFields fields{json, "PackageManifest"};
    PackageManifest manifest{
        .bundleIdentifier = fields.string("bundleIdentifier"),
        .channel = fields.string("channel"),
        .version = fields.string("version"),
        .build = fields.int64("build"),
    };
    // Filled completely before symlinks are looked at, since a link may point to an entry listed
    // after it.
    std::map<std::string, PackageEntryType, std::less<>> types;
    for (const auto& item : fields.array("files")) {
        auto entry = decodeEntry(item);
        // Folders come before what they hold, so the tree is built in the listed order.
        const auto parent = parentOf(entry.path);
        if (!parent.empty()) {
            // One level is enough: the parent was itself accepted only after its own parent, so
            // the whole chain of folders is listed.
            const auto found = types.find(parent);
            if (found == types.end() || found->second != PackageEntryType::directory)
                throw fields.error("files", "lists " + entry.path + " before its folder");
        }
        if (!types.emplace(entry.path, entry.type).second)
            throw fields.error("files", "lists " + entry.path + " twice");
        manifest.files.push_back(std::move(entry));
    }
    // A symlink must land on a listed file or folder without passing through another
    // symlink: resolved by text alone, it then resolves the same on disk.
    for (const auto& entry : manifest.files) {
        if (entry.type != PackageEntryType::symlink)
            continue;
        const auto resolved = resolveLexically(entry.path, entry.target);
        // An empty result is a link to the tree's root, such as "a/l" with target "..", and is
        // refused here along with those that climb out.
        if (!resolved || resolved->empty())
            throw fields.error("files", "has a symlink leaving the tree: " + entry.path);
        // Tests each prefix, so [a, c] looks up "a" and then "a/c". The last one is included, so a
        // link to another link, or to itself, is refused.
        for (std::size_t count = 1; count <= resolved->size(); ++count) {
            const auto found = types.find(join(*resolved, count));
            if (found == types.end() || found->second == PackageEntryType::symlink)
                throw fields.error("files", "has a symlink to nothing listed: " + entry.path);
        }
        // Its own walk must not climb through a symlink either: "a/.." where a is a link.
        std::vector<std::string> walked;
        const auto parent = parentOf(entry.path);
        for (const auto segment : segmentsOf(parent)) {
            if (!segment.empty())
                walked.emplace_back(segment);
        }
        // The check above sees only the final path. With the target "a/../b" it sees just "b", but
        // on disk ".." would apply to wherever the link "a" leads; this walk looks "a" up before
        // leaving it.
        for (const auto segment : segmentsOf(entry.target)) {
            if (segment.empty() || segment == ".")
                continue;
            if (segment == "..") {
                // Never pops an empty list: resolveLexically has already taken the same steps from
                // the same folder and refused any that climbed too far.
                walked.pop_back();
                continue;
            }
            walked.emplace_back(segment);
            const auto found = types.find(join(walked, walked.size()));
            if (found == types.end() || found->second == PackageEntryType::symlink)
                throw fields.error("files", "has a symlink through another: " + entry.path);
        }
    }
    return manifest;
}

std::string encodePackageManifest(const PackageManifest& manifest)
{
    auto files = nlohmann::json::array();
    // Keeps the order of the list, so folders must already precede their contents for the result
    // to decode.
    for (const auto& entry : manifest.files) {
        nlohmann::json item{
            {"path", entry.path}, {"type", entryTypeName(entry.type)}, {"size", entry.size}, {"mode", entry.mode}};
        if (entry.type == PackageEntryType::file)
            item["sha256"] = entry.sha256;
        if (entry.type == PackageEntryType::symlink)
            item["target"] = entry.target;
        files.push_back(std::move(item));
    }
    const nlohmann::json json{{"bundleIdentifier", manifest.bundleIdentifier}, {"channel", manifest.channel},
        {"version", manifest.version}, {"build", manifest.build}, {"files", std::move(files)}};
    // Indents by one space per level. The JSON library throws here if a string is not valid UTF-8.
    return json.dump(1);
}

} // namespace velmora
