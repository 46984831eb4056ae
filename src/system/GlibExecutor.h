#pragma once

#include <atomic>
#include <thread>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/Asio.h"
#include "system/GlibPtr.h"

namespace velmora {

// Owns the UI executor's queue and the GLib source that drains it: work posted from
// any thread runs, in the order it was posted, on the thread that iterates the main
// context the queue is attached to (nullptr: the default main context).
//
// I/O objects (Asio timers, sockets) made with this executor work: the executor names a
// reactor of its own, run by one thread here, as its execution context, so their waits
// happen on that thread and their completions come back through the queue. The runtime's
// own sleeps go through MonotonicClock::sleep, which works the same on every executor.
class GlibExecutorContext {
public:
    explicit GlibExecutorContext(GMainContext* mainContext = nullptr);
    ~GlibExecutorContext();
    GlibExecutorContext(const GlibExecutorContext&) = delete;
    GlibExecutorContext& operator=(const GlibExecutorContext&) = delete;

    [[nodiscard]] asio::any_io_executor executor();

    // Queues `work` and wakes the main context. Work posted by the thread draining the
    // queue runs in the same drain, so that thread does not wake the source again.
    template <typename Work> void post(Work&& work)
    {
        asio::post(m_queue, std::forward<Work>(work));
        if (m_drainer.load(std::memory_order_relaxed) != std::this_thread::get_id())
            wake();
    }

    // Where I/O objects made with the executor wait.
    [[nodiscard]] asio::io_context& reactor() noexcept { return m_reactor; }

    // Runs everything queued; called by the GLib source.
    void drain();
    // Work was posted since the last drain began.
    [[nodiscard]] bool hasWork() const noexcept { return m_pending.load(std::memory_order_acquire); }
    struct Source;

private:
    void wake();

    asio::io_context m_queue{1};
    std::atomic<std::thread::id> m_drainer{}; // the thread inside drain(), if any
    asio::io_context m_reactor{1};
    asio::executor_work_guard<asio::io_context::executor_type> m_reactorWork{m_reactor.get_executor()};
    std::thread m_reactorThread;
    GMainContext* m_mainContext;
    std::atomic<bool> m_pending = false;
    Source* m_source = nullptr; // owned by m_attached
    AttachedSource m_attached;
};

// The executor handle of a GlibExecutorContext, usable wherever Asio takes one.
class GlibUiExecutor {
public:
    explicit GlibUiExecutor(GlibExecutorContext* owner) noexcept : m_owner(owner) { }

    // The reactor, not the queue: an I/O object registers where its waits are really run.
    [[nodiscard]] asio::execution_context& query(asio::execution::context_t) const noexcept
    {
        return m_owner->reactor();
    }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    [[nodiscard]] GlibUiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function> void execute(Function&& function) const
    {
        m_owner->post(std::forward<Function>(function));
    }

    bool operator==(const GlibUiExecutor&) const noexcept = default;

private:
    GlibExecutorContext* m_owner;
};

inline asio::any_io_executor GlibExecutorContext::executor()
{
    return GlibUiExecutor{this};
}

} // namespace velmora
