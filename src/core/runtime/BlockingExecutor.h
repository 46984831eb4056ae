#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/Asio.h"
#include "runtime/RunOn.h" // its work is always handed over with runOn

namespace velmora {

// Threads for calls that block: SQLite, libsecret, AT-SPI, Tesseract, libarchive, speech.
// Kept apart from the background executor so a slow call never holds up a socket or a
// timer. Work reaches it only through `runOn`, whose caller resumes at once when it is
// cancelled; the call itself cannot be interrupted and finishes here, its result dropped.
class BlockingExecutor {
public:
    explicit BlockingExecutor(unsigned threads = 4);
    // Waits for the work under way to end; work still queued is dropped unrun.
    ~BlockingExecutor();
    BlockingExecutor(const BlockingExecutor&) = delete;
    BlockingExecutor& operator=(const BlockingExecutor&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return m_context.get_executor(); }
    // A strand for a serialised object (the session vault, the dictionary): one call at a
    // time, and the next begins only after the one before has really finished, even when
    // its caller stopped waiting.
    [[nodiscard]] asio::any_io_executor makeStrand() { return asio::make_strand(m_context); }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

} // namespace velmora
