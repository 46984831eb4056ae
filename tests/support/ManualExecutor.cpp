/*
 * Turns an io_context on the calling thread, until its queue is empty or until a condition holds
 * within a real-time limit.
 */
#include "support/ManualExecutor.h"

#include <boost/asio/executor_work_guard.hpp>

namespace velmora {

std::size_t ManualExecutor::runUntilIdle()
{
    std::size_t total = 0;
    for (;;) {
        // An io_context that ran out of work is stopped until restarted.
        m_context.restart();
        const auto ran = m_context.poll();
        if (ran == 0)
            return total;
        total += ran;
    }
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Without this guard an idle context would stop and run_one_for return at once, making the
    // wait a busy loop.
    auto guard = asio::make_work_guard(m_context);
    m_context.restart();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The 50 ms cap has done checked again even when no handler arrives.
        m_context.run_one_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds{50}));
    }
    runUntilIdle();
    return true;
}

} // namespace velmora
