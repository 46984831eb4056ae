/*
 * Spawns a program through GLib and holds its pid and optional output pipe. The spawn flags leave
 * reaping to this class: exited() does it without blocking, otherwise the destructor waits. A pid
 * of 0 means nothing is left to signal.
 */
#include "support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "system/AtSpiThread.h"

namespace velmora::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool readOutput)
{
    // These pointers borrow from argv and environment, which must outlive the spawn call; a null
    // ends each array.
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const auto environment = AtSpiThread::environmentForChildren();
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    GError* error = nullptr;
    GPid pid = 0;
    gint out = -1;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async_with_pipes(nullptr, arguments.data(), envp.data(), flags, nullptr, nullptr, &pid, nullptr,
            readOutput ? &out : nullptr, nullptr, &error)) {
        ADD_FAILURE() << "cannot start " << (argv.empty() ? std::string{} : argv.front()) << ": " << error->message;
        g_error_free(error);
        return;
    }
    m_pid = pid;
    m_out = out;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

std::optional<int> ChildProcess::exited()
{
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) != m_pid)
        return std::nullopt;
    // A reaped pid can be reused, so clearing it keeps the destructor from signalling a stranger;
    // later calls return nullopt.
    m_pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ChildProcess::readLine() const
{
    std::string line;
    char c = 0;
    // Reading single bytes leaves everything after the newline in the pipe for the next call.
    while (m_out >= 0 && ::read(m_out, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace velmora::testing
