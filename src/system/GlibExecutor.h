#pragma once

#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/Asio.h"

struct _GMainContext;

namespace velmora {

// Owns the UI executor's queue and the GLib source that drains it: work posted from
// any thread runs, in the order it was posted, on the thread that iterates the main
// context the queue is attached to (nullptr: the default main context).
class GlibExecutorContext {
public:
    explicit GlibExecutorContext(_GMainContext* mainContext = nullptr);
    ~GlibExecutorContext();
    GlibExecutorContext(const GlibExecutorContext&) = delete;
    GlibExecutorContext& operator=(const GlibExecutorContext&) = delete;

    [[nodiscard]] asio::any_io_executor executor();

    // Queues `work` and wakes the main context.
    template <typename Work>
    void post(Work&& work)
    {
        asio::post(m_queue, std::forward<Work>(work));
        wake();
    }

    [[nodiscard]] asio::io_context& queue() noexcept { return m_queue; }

    // Runs everything queued; called by the GLib source.
    void drain();
    struct Source;

private:
    void wake();

    asio::io_context m_queue{1};
    Source* m_source = nullptr;
    int m_wakeFd = -1;
};

// The executor handle of a GlibExecutorContext, usable wherever Asio takes one.
class GlibUiExecutor {
public:
    explicit GlibUiExecutor(GlibExecutorContext* owner) noexcept : m_owner(owner) {}

    [[nodiscard]] asio::execution_context& query(asio::execution::context_t) const noexcept { return m_owner->queue(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    [[nodiscard]] GlibUiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function>
    void execute(Function&& function) const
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
