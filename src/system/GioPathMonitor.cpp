#include "system/GioPathMonitor.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gio/gio.h>
#include <pthread.h>

#include "system/GlibPtr.h"

namespace velmora {

struct GioPathMonitor::State {
    std::string host;
    std::uint16_t port = 443;
    Handler handler;
    GMainContextPtr context;
    GMainLoopPtr loop;
    std::thread thread;
};

namespace {

void report(const GioPathMonitor::State& state, gboolean available) noexcept
{
    try {
        state.handler(available ? PathStatus::satisfied : PathStatus::unsatisfied);
    } catch (...) {
        // Nothing unwinds through GLib; a handler that throws loses only this report.
    }
}

// On the monitor's thread: whether the service can be reached now.
gboolean reachable(GNetworkMonitor* monitor, const GioPathMonitor::State& state, gboolean available)
{
    if (state.host.empty())
        return available;
    if (isLoopbackHost(state.host))
        return TRUE; // a local service needs no network
    if (!available)
        return FALSE;
    const GObjectPtr<GSocketConnectable> address{g_network_address_new(state.host.c_str(), state.port)};
    GError* raw = nullptr;
    const gboolean result = g_network_monitor_can_reach(monitor, address.get(), nullptr, &raw);
    const GErrorPtr error{raw};
    return result;
}

void onNetworkChanged(GNetworkMonitor* monitor, gboolean available, gpointer data)
{
    const auto& state = *static_cast<const GioPathMonitor::State*>(data);
    report(state, reachable(monitor, state, available));
}

gboolean quitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void runMonitor(GioPathMonitor::State* state)
{
    pthread_setname_np(pthread_self(), "velmora-network");
    g_main_context_push_thread_default(state->context.get());
    GNetworkMonitor* monitor = g_network_monitor_get_default(); // borrowed: GIO keeps it
    {
        const SignalConnection changed{
            monitor, g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), state)};
        // Like a path monitor's first update: the state at start, without waiting for a change.
        report(*state, reachable(monitor, *state, g_network_monitor_get_network_available(monitor)));
        g_main_loop_run(state->loop.get());
    }
    g_main_context_pop_thread_default(state->context.get());
}

} // namespace

GioPathMonitor::GioPathMonitor(std::string host, std::uint16_t port) : m_state(std::make_unique<State>())
{
    m_state->host = std::move(host);
    m_state->port = port;
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host.ends_with(".localhost"))
        return true;
    // A bracketed IPv6 literal as a URL writes it.
    const auto bare
        = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    const GObjectPtr<GInetAddress> address{g_inet_address_new_from_string(bare.c_str())};
    return address && g_inet_address_get_is_loopback(address.get());
}

GioPathMonitor::~GioPathMonitor()
{
    if (m_state->thread.joinable()) {
        // Through the loop's own context: a quit that came before the loop ran would be lost.
        g_main_context_invoke(m_state->context.get(), quitLoop, m_state->loop.get());
        m_state->thread.join();
    }
}

void GioPathMonitor::start(Handler onPathUpdate)
{
    if (m_state->thread.joinable())
        throw std::logic_error{"path monitor started twice"};
    m_state->handler = std::move(onPathUpdate);
    m_state->context.reset(g_main_context_new());
    m_state->loop.reset(g_main_loop_new(m_state->context.get(), FALSE));
    m_state->thread = std::thread{runMonitor, m_state.get()};
}

void startSharedNetworkReachability(const std::string& host, std::uint16_t port)
{
    // Never stopped: reachability is watched for the life of the process.
    static const auto* const monitor = [&] {
        auto* started = new GioPathMonitor{host, port};
        followPaths(*started, NetworkReachability::shared());
        return started;
    }();
    (void)monitor;
}

} // namespace velmora
