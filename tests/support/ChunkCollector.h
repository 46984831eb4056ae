#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/ChunkStream.h"
#include "runtime/Task.h"

namespace velmora::testing {

// Takes everything from a chunk stream on the given executor, as the voice session
// would, and records how the stream ended. Used on the test's thread only; cancelled on
// destruction.
class ChunkCollector {
public:
    ChunkCollector() = default;
    ChunkCollector(const ChunkCollector&) = delete;
    ChunkCollector& operator=(const ChunkCollector&) = delete;
    ~ChunkCollector() { m_task.cancel(); }

    // Starts taking from `stream`, forgetting what an earlier stream gave.
    void consume(asio::any_io_executor executor, std::shared_ptr<ChunkStream> stream)
    {
        m_task.cancel();
        m_state = std::make_shared<State>();
        m_task = Task<>::spawnCallable(std::move(executor), [state = m_state, stream]() -> Awaitable<void> {
            try {
                while (auto chunk = co_await stream->next())
                    state->chunks.push_back(std::move(*chunk));
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                state->error = std::current_exception();
            }
            state->ended = true;
        });
    }
    void cancel() { m_task.cancel(); }

    [[nodiscard]] const std::vector<AudioChunk>& chunks() const { return m_state->chunks; }
    [[nodiscard]] bool ended() const { return m_state->ended; }
    [[nodiscard]] const std::exception_ptr& error() const { return m_state->error; }
    [[nodiscard]] std::size_t bytes() const
    {
        std::size_t total = 0;
        for (const auto& chunk : m_state->chunks)
            total += chunk.size();
        return total;
    }
    // Every chunk's 16-bit samples, in order.
    [[nodiscard]] std::vector<std::int16_t> samples() const
    {
        std::vector<std::int16_t> result;
        for (const auto& chunk : m_state->chunks) {
            for (std::size_t i = 0; i + 1 < chunk.size(); i += 2)
                result.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(chunk[i] | (chunk[i + 1] << 8))));
        }
        return result;
    }

private:
    struct State {
        std::vector<AudioChunk> chunks;
        bool ended = false;
        std::exception_ptr error;
    };
    // Shared with the run: a run cancelled after a new `consume` writes into its own state.
    std::shared_ptr<State> m_state = std::make_shared<State>();
    Task<> m_task;
};

} // namespace velmora::testing
