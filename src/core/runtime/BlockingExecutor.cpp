/*
 * Runs blocking work on named threads that share one Asio context, held open by a work guard while
 * idle.
 */
#include "runtime/BlockingExecutor.h"

#include <pthread.h>

namespace velmora {

BlockingExecutor::BlockingExecutor(unsigned threads)
    : m_context(static_cast<int>(threads)), m_guard(asio::make_work_guard(m_context))
{
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] {
            // Linux limits a thread name to 15 characters; this has 13.
            pthread_setname_np(pthread_self(), "velmora-block");
            m_context.run();
        });
    }
}

BlockingExecutor::~BlockingExecutor()
{
    m_guard.reset();
    m_context.stop();
    for (auto& thread : m_threads)
        thread.join();
}

} // namespace velmora
