#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// The points of an installation a crash may fall between, in order.
enum class InstallStep {
    journalStaging, // the intent is on disk: the next start undoes a half-made copy
    copying, // the new version's folder is being filled
    copied, // filled and flushed
    sealed, // renamed from ".partial" to its final name
    journalSwapping, // the next start finishes the swap
    linked, // "current.new" points at the new version
    swapped, // "current" points at the new version
    journalCleared,
    pruned, // versions other than the current and the previous one are gone
};

// The new version is whole and the journal says to make it current, but the swap itself
// failed: the running version stays current until the next start's recover() finishes it.
class SwapPending final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user installation: <root>/versions/<build>/ holds each version's tree and the
// symlink <root>/current points at the one that runs. A new version is copied beside the
// others under a ".partial" name, flushed, renamed, and only then made current by
// replacing the symlink in one rename; a journal written before each phase lets the next
// start undo a copy left half-made or finish a swap left open, so a crash at any point
// leaves the old or the new version whole. The previous version is kept.
// Blocking; one process installs at a time.
class InstallRoot {
public:
    explicit InstallRoot(std::filesystem::path root) : m_root(std::move(root)) { }

    // $XDG_DATA_HOME/<bundle identifier>.
    [[nodiscard]] static std::filesystem::path forBundle(std::string_view bundleIdentifier);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_root; }
    // The stable path of the program: through "current", so it follows every swap.
    [[nodiscard]] std::filesystem::path executable() const { return m_root / "current" / "bin" / "velmora"; }

    // Installs the tree at `tree` as the version `build` and makes it current. With
    // `mayMove` the tree may be renamed into place instead of copied (it is then gone).
    // Returns the new version's folder. Throws FileError, the current version staying, or
    // SwapPending once the new version only waits for the next start.
    std::filesystem::path install(const std::filesystem::path& tree, std::int64_t build, bool mayMove = false);

    // Finishes or undoes an installation a crash left open. Call before the root is used.
    // Throws FileError when the disk refuses.
    void recover();

    // The version folder "current" points at, when it points at one.
    [[nodiscard]] std::optional<std::filesystem::path> currentVersion() const;

    // Whether `executable` (as the kernel reports it, symlinks resolved) lies inside the
    // version "current" points at.
    [[nodiscard]] bool runsFromCurrent(const std::filesystem::path& executable) const;

    // Tests: called at each step, to stop the process there.
    void setStepObserverForTesting(std::function<void(InstallStep)> observer) { m_observer = std::move(observer); }

private:
    struct Journal {
        std::string phase; // "staging" or "swapping"
        std::string version; // the new version's folder name
        std::optional<std::string> previous; // the folder current pointed at before
    };

    void step(InstallStep reached) const
    {
        if (m_observer)
            m_observer(reached);
    }
    void writeJournal(const Journal& journal) const;
    [[nodiscard]] std::optional<Journal> readJournal() const;
    void clearJournal() const;
    void pointCurrentAt(const std::string& version) const;
    void prune(const std::optional<std::string>& keep) const;
    [[nodiscard]] std::optional<std::string> currentName() const;

    std::filesystem::path m_root;
    std::function<void(InstallStep)> m_observer;
};

} // namespace velmora
