#include "vocabulary/VocabularyBook.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDirectory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeep = 100;

// The identifiers after the child's next save: a new word at the front, or, once the
// book holds kKeep words, the oldest word removed. The parent replays the same steps.
void nextSave(std::vector<std::string>& ids, int round, int step)
{
    if (ids.size() >= kKeep)
        ids.pop_back();
    else
        ids.insert(ids.begin(), "w" + std::to_string(round) + "x" + std::to_string(step));
}

std::vector<std::string> idsOf(const VocabularyBook& book)
{
    std::vector<std::string> ids;
    for (const auto& entry : book.entries())
        ids.push_back(entry.id);
    return ids;
}

// A child saves one change after another and reports each finished save with one byte
// on a pipe; it never stops on its own before it is killed.
[[noreturn]] void saveUntilKilled(const fs::path& file, int round, int reportFd)
{
    try {
        VocabularyBook book{file};
        const std::string sentence(300, 's'); // large entries make each write take a while
        for (int step = 0;; ++step) {
            if (book.entries().size() >= kKeep) {
                book.remove(book.entries().back().id);
            } else {
                const auto word = "w" + std::to_string(round) + "x" + std::to_string(step);
                (void)book.add(word, std::nullopt, std::string{"meaning"}, "", word + " " + sentence, "");
            }
            const char done = 1;
            if (::write(reportFd, &done, 1) != 1)
                ::_exit(3);
        }
    } catch (...) {
        ::_exit(2);
    }
}

std::size_t readReports(int fd, std::size_t wanted)
{
    std::size_t got = 0;
    char buffer[64];
    while (got < wanted) {
        const auto n = ::read(fd, buffer, std::min(sizeof buffer, wanted - got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

TEST(VocabularyBookCrashTest, AKilledSaveNeverLeavesAFileThatFailsToLoad)
{
    const testing::TempDirectory folder;
    const auto data = folder / "data";
    const auto file = data / "vocabulary-crash.json";
    std::mt19937 random{20240501};
    std::vector<std::string> ids;
    std::size_t saves = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            saveUntilKilled(file, round, fds[1]);
        }
        ::close(fds[1]);
        // Let a random number of saves finish, then kill at a random point of the next one.
        std::size_t reported = readReports(fds[0], random() % 16);
        [[maybe_unused]] volatile unsigned sink = 0;
        for (unsigned spin = random() % 400'000; spin > 0; --spin)
            sink = spin;
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        reported += readReports(fds[0], std::size_t(-1)); // whatever it reported before dying
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped on its own: " << status;
        saves += reported;

        const VocabularyBook book{file};
        ASSERT_EQ(book.file(), file) << "the file failed to load";
        for (const auto& item : fs::directory_iterator{data})
            ASSERT_EQ(item.path().filename().string().find(".unreadable"), std::string::npos) << item.path();
        // The file holds every reported save, and perhaps the one in flight: nothing older.
        for (std::size_t step = 0; step < reported; ++step)
            nextSave(ids, round, static_cast<int>(step));
        auto withNext = ids;
        nextSave(withNext, round, static_cast<int>(reported));
        const auto loaded = idsOf(book);
        ASSERT_TRUE(loaded == ids || loaded == withNext) << "lost or invented a save";
        ids = loaded;
        if (fs::exists(file)) {
            struct stat info { };
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
    EXPECT_GT(saves, 200u);
    EXPECT_GE(ids.size(), kKeep - 1); // the removals were exercised too
}

} // namespace
} // namespace velmora
