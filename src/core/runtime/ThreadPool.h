#pragma once

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/Asio.h"

namespace velmora {

// An io_context run by a fixed number of threads: what the background and the blocking
// executors are made of. Destroying it waits for the work under way to end; work still
// queued is dropped unrun.
class ThreadPool {
public:
    // `name` (at most 15 bytes) names the threads as the system shows them; empty: unnamed.
    ThreadPool(unsigned threads, std::string name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return m_context.get_executor(); }
    // A strand over the pool: one operation at a time, the next begun only after the one
    // before has returned.
    [[nodiscard]] asio::any_io_executor makeStrand() { return asio::make_strand(m_context); }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

} // namespace velmora
