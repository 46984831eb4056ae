#include "system/GlibExecutor.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <glib.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora {

// A GSource that wakes on an eventfd written by every post, then runs all queued work.
struct GlibExecutorContext::Source {
    GSource base;
    GlibExecutorContext* owner;
    gpointer tag;
};

namespace {

gboolean dispatchQueue(GSource* source, GSourceFunc, gpointer)
{
    auto* self = reinterpret_cast<GlibExecutorContext::Source*>(source); // NOLINT: GSource layout
    self->owner->drain();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueFuncs = {nullptr, nullptr, dispatchQueue, nullptr, nullptr, nullptr};

} // namespace

GlibExecutorContext::GlibExecutorContext(GMainContext* mainContext)
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        throw std::system_error{errno, std::generic_category(), "eventfd"};
    auto* source = g_source_new(&kQueueFuncs, sizeof(Source));
    m_attached = AttachedSource{source};
    m_source = reinterpret_cast<Source*>(source); // NOLINT: GSource layout
    m_source->owner = this;
    m_source->tag = g_source_add_unix_fd(source, m_wakeFd, G_IO_IN);
    g_source_set_name(source, "velmora-ui-executor");
    g_source_attach(source, mainContext);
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
    // The source polls the eventfd: detach it before the descriptor is closed.
    m_attached.reset();
    close(m_wakeFd);
}

void GlibExecutorContext::wake()
{
    const std::uint64_t one = 1;
    // A full counter still wakes the source; nothing to do on EAGAIN.
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
}

void GlibExecutorContext::drain()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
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
