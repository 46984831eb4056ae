#include "system/X11FrontWindow.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include "system/X11Connection.h"
#include "system/X11Ptr.h"

namespace velmora {

X11FrontWindow::X11FrontWindow() : m_x(std::make_unique<X11Connection>())
{
    int event = 0;
    int error = 0;
    m_hasXRes = XResQueryExtension(m_x->display(), &event, &error) != 0;
}

X11FrontWindow::~X11FrontWindow() = default;

std::optional<FrontApplication> X11FrontWindow::front()
{
    const auto active = m_x->longProperty(m_x->root(), m_x->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active || active->empty() || active->front() == 0)
        return std::nullopt;
    const auto window = active->front();
    // Between a window's end and the manager's next update the property may still name it,
    // and the X server may have handed its number to a window of the next client: only a
    // window the manager lists as managed is the front one.
    const auto clients = m_x->longProperty(m_x->root(), m_x->atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (clients && std::find(clients->begin(), clients->end(), window) == clients->end())
        return std::nullopt;
    const auto pid = processOf(window);
    if (!pid)
        return std::nullopt;
    return FrontApplication{*pid, windowClass(window)};
}

ProcessId X11FrontWindow::ownProcess() const
{
    return static_cast<ProcessId>(getpid());
}

std::optional<std::string> X11FrontWindow::applicationName(ProcessId pid)
{
    const auto clients = m_x->longProperty(m_x->root(), m_x->atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (!clients)
        return std::nullopt;
    for (const auto window : *clients) {
        if (processOf(window) == pid) {
            auto name = windowClass(window);
            if (!name.empty())
                return name;
        }
    }
    return std::nullopt;
}

namespace {

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool onPseudoTerminal(long ttyNumber)
{
    const auto major = (ttyNumber >> 8) & 0xfff;
    return major >= 136 && major <= 143;
}

} // namespace

bool X11FrontWindow::runsTerminal(ProcessId pid)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc", error}) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in{entry.path() / "stat"};
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields{stat.substr(close + 1)};
        char state = 0;
        long parent = 0;
        long group = 0;
        long session = 0;
        long tty = 0;
        if (fields >> state >> parent >> group >> session >> tty && parent == pid && onPseudoTerminal(tty))
            return true;
    }
    return false;
}

std::optional<ProcessId> X11FrontWindow::processOf(unsigned long window) const
{
    // The server knows the process of a local client for sure; _NET_WM_PID is what the
    // client says of itself, the fallback for servers without X-Resource 1.2.
    if (m_hasXRes) {
        XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        std::optional<ProcessId> pid;
        const int error = m_x->trapErrors([&] {
            if (XResQueryClientIds(m_x->display(), 1, &spec, &count, &values) != Success)
                count = 0;
        });
        if (error == 0) {
            for (long i = 0; i < count && !pid; ++i) {
                const pid_t found = XResGetClientPid(&values[i]);
                if (found > 0)
                    pid = static_cast<ProcessId>(found);
            }
        }
        if (values)
            XResClientIdsDestroy(count, values);
        if (pid)
            return pid;
    }
    const auto property = m_x->longProperty(window, m_x->atom("_NET_WM_PID"), XA_CARDINAL);
    if (property && !property->empty() && property->front() > 0)
        return static_cast<ProcessId>(property->front());
    return std::nullopt;
}

std::string X11FrontWindow::windowClass(unsigned long window) const
{
    XClassHint hint{};
    std::string name;
    const int error = m_x->trapErrors([&] {
        if (XGetClassHint(m_x->display(), window, &hint) == 0)
            hint = {};
    });
    const XFreePtr<char> instance{hint.res_name};
    const XFreePtr<char> klass{hint.res_class};
    if (error == 0 && klass)
        name = klass.get();
    return name;
}

} // namespace velmora
