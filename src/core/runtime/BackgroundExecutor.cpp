/*
 * Runs one Asio context on a fixed set of threads; the work guard keeps them waiting while no work
 * is queued.
 */
#include "runtime/BackgroundExecutor.h"

namespace velmora {

BackgroundExecutor::BackgroundExecutor(unsigned threads)
    : m_context(static_cast<int>(threads)), m_guard(asio::make_work_guard(m_context))
{
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { m_context.run(); });
}

BackgroundExecutor::~BackgroundExecutor()
{
    m_guard.reset();
    // Makes run() return, without which the joins could hang.
    m_context.stop();
    for (auto& thread : m_threads)
        thread.join();
}

} // namespace velmora
