/*
 * Keeps several versions of the program side by side below one root and switches between them by
 * replacing a symlink. An installation first clears what an earlier one left, writes a journal,
 * fills a ".partial" folder, flushes and renames it, then journals again before it moves the link.
 * The phase in the journal decides what recovery does: "swapping" with the folder present goes
 * forward, everything else is undone. The link itself, not a stored field, tells which version is
 * current, so it is read anew wherever that matters.
 */
#include "updates/InstallRoot.h"

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/Files.h"
#include "support/JsonFields.h"
#include "updates/TreeFiles.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr auto kJournal = "install.journal";
constexpr auto kCurrent = "current";
constexpr auto kNextLink = "current.new";
constexpr auto kVersions = "versions";
constexpr std::string_view kPartial = ".partial";

// Looks at the path itself without following a link, so a dangling symlink still counts as
// present. A path that cannot be examined counts as absent.
bool isPresent(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

fs::path InstallRoot::forBundle(std::string_view bundleIdentifier)
{
    return xdgDataHome() / std::string{bundleIdentifier};
}

std::optional<std::string> InstallRoot::currentName() const
{
    std::error_code error;
    const auto target = fs::read_symlink(m_root / kCurrent, error);
    if (error)
        return std::nullopt;
    const auto text = target.generic_string();
    const std::string prefix = std::string{kVersions} + "/";
    // The target must be one segment below versions/: "versions/120" gives "120", while
    // "versions/", "versions/120/bin" and an absolute path give none.
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.find('/', prefix.size()) != std::string::npos)
        return std::nullopt;
    return text.substr(prefix.size());
}

std::optional<fs::path> InstallRoot::currentVersion() const
{
    const auto name = currentName();
    if (!name)
        return std::nullopt;
    return m_root / kVersions / *name;
}

bool InstallRoot::runsFromCurrent(const fs::path& executable) const
{
    std::error_code error;
    const auto current = fs::canonical(m_root / kCurrent, error);
    if (error)
        return false;
    const auto running = fs::weakly_canonical(executable, error);
    if (error)
        return false;
    // With version 120 current, its bin/velmora gives "bin/velmora" and passes; the same program
    // in version 119 gives "../119/bin/velmora" and fails, as does the version folder itself,
    // which gives ".".
    const auto relative = running.lexically_relative(current);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

void InstallRoot::writeJournal(const Journal& journal) const
{
    nlohmann::json json{{"phase", journal.phase}, {"version", journal.version}};
    if (journal.previous)
        json["previous"] = *journal.previous;
    writeFileAtomically(m_root / kJournal, json.dump(), 0600);
}

std::optional<InstallRoot::Journal> InstallRoot::readJournal() const
{
    const auto text = readFileIfExists(m_root / kJournal);
    if (!text)
        return std::nullopt;
    try {
        const auto json = parseJson(*text);
        const JsonFields fields{json, "InstallJournal"};
        Journal journal{fields.string("phase"), fields.string("version"), fields.optionalString("previous")};
        // The name becomes a path below versions/: it must be one plain segment.
        if (journal.version.empty() || journal.version.find('/') != std::string::npos || journal.version == "."
            || journal.version == "..")
            return Journal{};
        return journal;
    } catch (const JsonDecodeError&) {
        // writeFileAtomically never leaves a torn journal; one damaged by hand is dropped.
        return Journal{};
    }
}

void InstallRoot::clearJournal() const
{
    // A journal already gone counts as cleared. The flush keeps the removal from being lost in a
    // crash.
    if (::unlink((m_root / kJournal).c_str()) != 0 && errno != ENOENT)
        throw FileError{"remove the install journal", errno};
    syncFolderEntries(m_root);
}

void InstallRoot::pointCurrentAt(const std::string& version) const
{
    // A link left by an interrupted swap must go first, since symlink() fails on an existing name.
    const auto next = m_root / kNextLink;
    ::unlink(next.c_str());
    // Relative to the root, which is also the form currentName() accepts.
    const auto target = std::string{kVersions} + "/" + version;
    if (::symlink(target.c_str(), next.c_str()) != 0)
        throw FileError{"link " + next.string(), errno};
    step(InstallStep::linked);
    // rename() replaces the old link in one step: "current" is never missing.
    if (::rename(next.c_str(), (m_root / kCurrent).c_str()) != 0)
        throw FileError{"swap " + (m_root / kCurrent).string(), errno};
    syncFolderEntries(m_root);
}

// Removes every entry below versions/ but the current one and `keep`, stray ".partial" folders
// included. An error while listing ends the loop quietly, leaving the rest for a later
// installation.
void InstallRoot::prune(const std::optional<std::string>& keep) const
{
    const auto current = currentName();
    std::error_code error;
    for (auto it = fs::directory_iterator{m_root / kVersions, error}; !error && it != fs::directory_iterator{};
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name == current || name == keep)
            continue;
        removeTree(it->path());
    }
}

fs::path InstallRoot::install(const fs::path& tree, std::int64_t build, bool mayMove)
{
    // An open journal must be settled before the one written below replaces it.
    recover();
    createDirectories(m_root / kVersions, 0755);
    const auto previous = currentName();
    auto name = std::to_string(build);
    // A build already on disk gets a suffix instead of being overwritten: with "120" taken the
    // next names tried are "120.2" and "120.3". A leftover ".partial" blocks a name too.
    for (int n = 2;
         isPresent(m_root / kVersions / name) || isPresent(m_root / kVersions / (name + std::string{kPartial})); ++n)
        name = std::to_string(build) + "." + std::to_string(n);
    const auto partial = m_root / kVersions / (name + std::string{kPartial});
    const auto sealed = m_root / kVersions / name;

    writeJournal({"staging", name, previous});
    step(InstallStep::journalStaging);
    try {
        bool moved = false;
        if (mayMove) {
            moved = ::rename(tree.c_str(), partial.c_str()) == 0;
            // Only a move across file systems falls back to copying; other rename errors end the
            // installation.
            if (!moved && errno != EXDEV)
                throw FileError{"move " + tree.string(), errno};
        }
        step(InstallStep::copying);
        if (!moved)
            copyTree(tree, partial);
        syncTree(partial);
        step(InstallStep::copied);
        renameNoReplace(partial, sealed);
        syncFolderEntries(m_root / kVersions);
        step(InstallStep::sealed);
    } catch (...) {
        removeTree(partial);
        clearJournal();
        throw;
    }

    // From here the new version is whole on disk: a crash finishes the swap.
    writeJournal({"swapping", name, previous});
    step(InstallStep::journalSwapping);
    try {
        pointCurrentAt(name);
    } catch (const std::exception& error) {
        // A rename done but not flushed counts as done; else the journal finishes it.
        if (currentName() != name)
            throw SwapPending{std::string{"swap left to the next start: "} + error.what()};
    }
    step(InstallStep::swapped);
    try {
        clearJournal();
    } catch (const FileError&) {
        // The new version is current: the next start's recovery finds it so and clears this.
    }
    step(InstallStep::journalCleared);
    prune(previous);
    step(InstallStep::pruned);
    return sealed;
}

void InstallRoot::recover()
{
    const auto journal = readJournal();
    if (!journal)
        return;
    ::unlink((m_root / kNextLink).c_str());
    if (!journal->version.empty()) {
        const auto sealed = m_root / kVersions / journal->version;
        // Phase "swapping" is written only after the folder was flushed and sealed, so the link
        // can move forward. Running this again after another crash gives the same result.
        if (journal->phase == "swapping" && isPresent(sealed)) {
            pointCurrentAt(journal->version);
            clearJournal();
            prune(journal->previous);
            return;
        }
        removeTree(m_root / kVersions / (journal->version + std::string{kPartial}));
        // A crash in staging may fall after the final rename, so the sealed name goes as well,
        // unless "current" already points at it.
        if (currentName() != journal->version)
            removeTree(sealed);
    }
    clearJournal();
}

} // namespace velmora
