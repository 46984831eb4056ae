#include "system/AppRelaunch.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::AppRelaunch {

namespace {

// Polls in 50 ms steps, up to 200 of them: a zombie (ended, not yet reaped by its parent)
// counts as ended, and so does an id that no longer names a process.
constexpr const char* kScript = R"sh(pid=$1; program=$2; shift 2
tries=0
while [ "$tries" -lt 200 ] && kill -0 "$pid" 2>/dev/null; do
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$pid/stat" 2>/dev/null)
  [ "$state" = Z ] && break
  tries=$((tries + 1))
  sleep 0.05
done
exec "$program" "$@"
)sh";

} // namespace

const char* waitScript() noexcept
{
    return kScript;
}

std::vector<std::string> currentArguments()
{
    std::ifstream file{"/proc/self/cmdline", std::ios::binary};
    const std::string all{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    bool first = true;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        std::string argument = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? all.size() : end + 1;
        if (std::exchange(first, false))
            continue;
        if (argument != "--autostart")
            arguments.push_back(std::move(argument));
    }
    return arguments;
}

bool now()
{
    char path[4096];
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    return start(std::filesystem::path{std::string{path, static_cast<std::size_t>(length)}}, currentArguments());
}

bool start(const std::filesystem::path& executable, const std::vector<std::string>& arguments)
{
    return startWith("/bin/sh", executable, arguments);
}

bool startWith(const std::filesystem::path& shell, const std::filesystem::path& executable,
    const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{
        shell.string(), "-c", kScript, "velmora-relaunch", std::to_string(::getpid()), executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    posix_spawn_file_actions_init(&actions);
    // Its own session: the shell outlives us and is not part of our process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int result = posix_spawn(&child, shell.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return false;
    // Reap it if we are still here when it execs the new program and that ends.
    std::thread{[child] { ::waitpid(child, nullptr, 0); }}.detach();
    return true;
}

} // namespace velmora::AppRelaunch
