#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "runtime/Asio.h"

namespace velmora {

// The UI executor of tests: a FIFO queue that runs only when the test turns it, on the
// test's own thread, so every interleaving is chosen by the test.
class ManualExecutor {
public:
    ManualExecutor() = default;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return m_context.get_executor(); }
    operator asio::any_io_executor() { return executor(); } // NOLINT: used wherever a UI executor is due

    // Runs queued work, and the work it queues, until nothing is left. Returns how many
    // handlers ran.
    std::size_t runUntilIdle();

    // For tests whose work completes on real background threads (sockets, files): runs
    // handlers as they arrive until `done` holds or the real-time limit passes. Returns
    // whether `done` held. The limit guards a broken test; it is never the thing measured.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds{20});

    [[nodiscard]] asio::io_context& context() { return m_context; }

private:
    asio::io_context m_context{1};
};

} // namespace velmora
