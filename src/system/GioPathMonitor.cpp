#include "system/GioPathMonitor.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include <gio/gio.h>
#include <pthread.h>

namespace velmora {

struct GioPathMonitor::State {
    Handler handler;
    GMainContext* context = nullptr; // owned
    GMainLoop* loop = nullptr; // owned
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

void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data)
{
    report(*static_cast<const GioPathMonitor::State*>(data), available);
}

gboolean quitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void runMonitor(GioPathMonitor::State* state)
{
    pthread_setname_np(pthread_self(), "velmora-network");
    g_main_context_push_thread_default(state->context);
    GNetworkMonitor* monitor = g_network_monitor_get_default(); // borrowed: GIO keeps it
    const gulong handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), state);
    // Like a path monitor's first update: the state at start, without waiting for a change.
    report(*state, g_network_monitor_get_network_available(monitor));
    g_main_loop_run(state->loop);
    g_signal_handler_disconnect(monitor, handler);
    g_main_context_pop_thread_default(state->context);
}

} // namespace

GioPathMonitor::GioPathMonitor() : m_state(std::make_unique<State>())
{
}

GioPathMonitor::~GioPathMonitor()
{
    if (m_state->thread.joinable()) {
        // Through the loop's own context: a quit that came before the loop ran would be lost.
        g_main_context_invoke(m_state->context, quitLoop, m_state->loop);
        m_state->thread.join();
    }
    if (m_state->loop)
        g_main_loop_unref(m_state->loop);
    if (m_state->context)
        g_main_context_unref(m_state->context);
}

void GioPathMonitor::start(Handler onPathUpdate)
{
    if (m_state->thread.joinable())
        throw std::logic_error{"path monitor started twice"};
    m_state->handler = std::move(onPathUpdate);
    m_state->context = g_main_context_new();
    m_state->loop = g_main_loop_new(m_state->context, FALSE);
    m_state->thread = std::thread{runMonitor, m_state.get()};
}

void startSharedNetworkReachability()
{
    // Never stopped: reachability is watched for the life of the process.
    static const auto* const monitor = [] {
        auto* started = new GioPathMonitor;
        followPaths(*started, NetworkReachability::shared());
        return started;
    }();
    (void)monitor;
}

} // namespace velmora
