/*
 * Runs one io_context on several threads, and stops and joins them on destruction.
 */
#include "runtime/ThreadPool.h"

#include <utility>

#include <pthread.h>

namespace velmora {

ThreadPool::ThreadPool(unsigned threads, std::string name)
    : m_context(static_cast<int>(threads)), m_guard(asio::make_work_guard(m_context))
{
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, name] {
            if (!name.empty())
                pthread_setname_np(pthread_self(), name.c_str());
            m_context.run();
        });
    }
}

ThreadPool::~ThreadPool()
{
    m_guard.reset();
    // Without this, run would first work through everything queued; now each thread returns after
    // its current handler.
    m_context.stop();
    for (auto& thread : m_threads)
        thread.join();
}

} // namespace velmora
