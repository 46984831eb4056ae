#include "system/GlibExecutor.h"

#include <glib.h>
#include <pthread.h>

namespace velmora {

// A GSource without a descriptor: ready while work is queued, woken through its main
// context's own wake-up. GLib 2.74 takes a source's descriptors out of the poll set while it
// dispatches and puts them back after, and each change wakes the context: a descriptor of
// its own made every turn that ran posted work cost a second, empty turn.
struct GlibExecutorContext::Source {
    GSource base;
    GlibExecutorContext* owner;
};

namespace {

GlibExecutorContext::Source* asSource(GSource* source)
{
    return reinterpret_cast<GlibExecutorContext::Source*>(source); // NOLINT: GSource layout
}

gboolean prepareQueue(GSource* source, gint* timeout)
{
    *timeout = -1;
    return asSource(source)->owner->hasWork();
}

gboolean checkQueue(GSource* source)
{
    return asSource(source)->owner->hasWork();
}

gboolean dispatchQueue(GSource* source, GSourceFunc, gpointer)
{
    asSource(source)->owner->drain();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueFuncs = {prepareQueue, checkQueue, dispatchQueue, nullptr, nullptr, nullptr};

} // namespace

GlibExecutorContext::GlibExecutorContext(GMainContext* mainContext)
    : m_mainContext(mainContext ? mainContext : g_main_context_default())
{
    auto* source = g_source_new(&kQueueFuncs, sizeof(Source));
    m_attached = AttachedSource{source};
    m_source = asSource(source);
    m_source->owner = this;
    g_source_set_name(source, "velmora-ui-executor");
    g_source_attach(source, m_mainContext);
    m_reactorThread = std::thread{[this] {
        pthread_setname_np(pthread_self(), "velmora-ui-io");
        m_reactor.run();
    }};
}

GlibExecutorContext::~GlibExecutorContext()
{
    m_reactorWork.reset();
    m_reactor.stop();
    m_reactorThread.join();
    m_attached.reset();
}

void GlibExecutorContext::wake()
{
    // Only the first post after a drain wakes the context; the rest find it woken.
    if (!m_pending.exchange(true, std::memory_order_acq_rel))
        g_main_context_wakeup(m_mainContext);
}

void GlibExecutorContext::drain()
{
    // Cleared first: a post from here on wakes the context again, whether or not this
    // turn runs its work.
    m_pending.store(false, std::memory_order_release);
    // Work posted while draining runs in this turn too, after what was queued before it.
    struct Draining {
        std::atomic<std::thread::id>& drainer;
        std::thread::id outer = drainer.exchange(std::this_thread::get_id());
        ~Draining() { drainer.store(outer); } // also when a handler throws
    } const draining{m_drainer};
    m_queue.restart();
    m_queue.poll();
}

} // namespace velmora
