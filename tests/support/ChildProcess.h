#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing {

// Another program a desktop test starts (an editor, a terminal, a clipboard owner), ended
// with SIGTERM and reaped when the object goes. It sees the test's environment with the
// accessibility bridge allowed, so that toolkits expose it on the accessibility bus even
// when the test keeps its own bridge away.
class ChildProcess {
public:
    // Found on PATH unless `argv[0]` names a path. With `readOutput`, its standard output
    // is a pipe to the test (`readLine`). A program that cannot start is a test failure
    // and leaves pid() at 0.
    explicit ChildProcess(const std::vector<std::string>& argv, bool readOutput = false);
    // A process the test forked itself.
    explicit ChildProcess(pid_t adopted) : m_pid(adopted > 0 ? adopted : 0) { }
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
    // The exit status once the program has ended by itself (-1 for a signal); nothing
    // while it runs.
    [[nodiscard]] std::optional<int> exited();
    // The next line the program writes, without its newline (blocking; empty at its end).
    [[nodiscard]] std::string readLine() const;

private:
    pid_t m_pid = 0;
    int m_out = -1;
};

} // namespace velmora::testing
