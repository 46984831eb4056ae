#include "app/move/GDBusRunningCopies.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/GlibPtr.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMilliseconds(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

GVariantPtr busCall(
    GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType, Clock::time_point deadline)
{
    GError* error = nullptr;
    GVariantPtr reply{g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        std::max(remainingMilliseconds(deadline), 1), nullptr, &error)};
    GErrorPtr owned{error};
    return reply;
}

// A zombie has ended too: only its parent can reap it.
bool hasEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] == 'Z';
}

// Waits for the process to end: on its pidfd where the kernel has one, else by looking
// every 50 ms.
void waitForEnd(pid_t pid, Clock::time_point deadline)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    while (!hasEnded(pid) && remainingMilliseconds(deadline) > 0) {
        if (pidfd >= 0) {
            pollfd descriptor{.fd = pidfd, .events = POLLIN, .revents = 0};
            if (::poll(&descriptor, 1, std::min(remainingMilliseconds(deadline), 50)) < 0 && errno != EINTR)
                break;
        } else {
            ::poll(nullptr, 0, std::min(remainingMilliseconds(deadline), 50));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
}

} // namespace

GDBusRunningCopies::GDBusRunningCopies(std::string applicationID) : m_applicationID(std::move(applicationID))
{
}

std::string GDBusRunningCopies::objectPath(const std::string& applicationID)
{
    std::string path = "/" + applicationID;
    for (auto& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

void GDBusRunningCopies::quitOthers(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)};
    GErrorPtr busError{error};
    if (!bus)
        return;
    const auto owner
        = busCall(bus.get(), "GetNameOwner", g_variant_new("(s)", m_applicationID.c_str()), "(s)", deadline);
    if (!owner)
        return; // nobody holds the name: no copy runs
    const gchar* unique = nullptr;
    g_variant_get(owner.get(), "(&s)", &unique);
    const std::string uniqueName{unique};
    const auto process
        = busCall(bus.get(), "GetConnectionUnixProcessID", g_variant_new("(s)", uniqueName.c_str()), "(u)", deadline);
    guint32 pid = 0;
    if (process)
        g_variant_get(process.get(), "(u)", &pid);
    if (pid == static_cast<guint32>(::getpid()))
        return;

    // GApplication's action group: Activate(name, parameter, platform data). Sent to the
    // unique name, so a copy that takes the name meanwhile is not the one asked.
    GVariantBuilder noParameter;
    g_variant_builder_init(&noParameter, G_VARIANT_TYPE("av"));
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    GError* callError = nullptr;
    GVariantPtr reply{g_dbus_connection_call_sync(bus.get(), uniqueName.c_str(), objectPath(m_applicationID).c_str(),
        "org.gtk.Actions", "Activate", g_variant_new("(sava{sv})", "quit", &noParameter, &platformData), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, std::max(remainingMilliseconds(deadline), 1), nullptr, &callError)};
    GErrorPtr callFailure{callError};
    // A copy that quits at once may drop the call unanswered: wait for its end either way.
    if (pid > 0)
        waitForEnd(static_cast<pid_t>(pid), deadline);
}

} // namespace velmora
