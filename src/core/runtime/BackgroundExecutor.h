#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/Asio.h"
#include "runtime/RunOn.h" // most users of the pool hand it work with runOn

namespace velmora {

// The shared background executor: an io_context on a small pool of threads for
// sockets, timers, file and database work. Every I/O object lives here; the coroutines
// that await them run on the UI executor and resume there.
class BackgroundExecutor {
public:
    explicit BackgroundExecutor(unsigned threads = 2);
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return m_context.get_executor(); }
    // A strand over the pool, for a serialised object: one operation at a time.
    [[nodiscard]] asio::any_io_executor makeStrand() { return asio::make_strand(m_context); }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

} // namespace velmora
