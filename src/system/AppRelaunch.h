#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// Starts the application again once this process has ended. A detached /bin/sh waits (at
// most 10 s) for this process id to be gone, then execs the program with the arguments;
// the path and the arguments reach the script as positional parameters, never as script
// text. Waiting for the end, not a fixed pause: a new instance started while the old one
// still holds the application's identifier would hand itself to the dying one. Each
// returns false when the shell could not be started: nothing will start the program
// again, so the caller keeps running instead of quitting.
namespace AppRelaunch {

// This program (/proc/self/exe) with this process's arguments less "--autostart".
[[nodiscard]] bool now();

// `executable` with `arguments` (without the program name).
[[nodiscard]] bool start(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// The same through the shell `shell` (tests: one that cannot start).
[[nodiscard]] bool startWith(const std::filesystem::path& shell, const std::filesystem::path& executable,
    const std::vector<std::string>& arguments);

// This process's arguments after the program name, less "--autostart".
[[nodiscard]] std::vector<std::string> currentArguments();

// The script the shell runs: $1 the process id to wait for, $2 the program, then its arguments.
[[nodiscard]] const char* waitScript() noexcept;

} // namespace AppRelaunch

} // namespace velmora
