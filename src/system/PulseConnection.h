#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace velmora {

// The process's one connection to the sound server: a PulseAudio threaded main loop,
// whose thread is the audio thread, and its context. Every stream and query of the
// process goes through it. After the server went away (restarted, say), the next use
// connects again.
//
// Everything that touches the context or a stream holds the loop's lock (`Lock`). The
// callbacks PulseAudio makes run on the audio thread with the lock held: they never wait.
// The waits below are bounded: a local server answers in milliseconds, and one that does
// not answer within `kAnswerLimit` counts as absent.
class PulseConnection {
public:
    static constexpr auto kAnswerLimit = std::chrono::milliseconds{2'000};

    enum class Event { connected, sourcesChanged, serverChanged, connectionLost };
    using Listener = std::function<void(Event)>; // audio thread, lock held

    // The process's connection, made (and its thread started) on first use.
    [[nodiscard]] static std::shared_ptr<PulseConnection> shared();

    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseConnection& m_connection;
    };

    // Lock held, never on the audio thread: the connected context, connecting first when
    // there is none or the last one failed; nullptr when no server answers.
    [[nodiscard]] pa_context* contextLocked();
    // Lock held, any thread: the context when it is connected; never connects or waits.
    [[nodiscard]] pa_context* readyContextLocked() const;
    // Lock held, never on the audio thread: waits until `done` holds (checked after every
    // callback that signals) or `limit` passes. Whether `done` held.
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit = kAnswerLimit);
    // Lock held: waits for `operation` to end (cancelling it at the limit) and releases it.
    // Whether it completed.
    bool awaitLocked(pa_operation* operation);
    // From a callback: wakes every wait, which then checks its condition again.
    void signal();

    // Lock held. How many times a context became ready: a cache made on an earlier
    // connection is stale.
    [[nodiscard]] std::uint64_t connectionNumber() const noexcept { return m_connectionNumber; }
    // Lock held.
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t id);

    [[nodiscard]] pa_threaded_mainloop* loop() const noexcept { return m_loop; }

private:
    void connectLocked();
    void notify(Event event);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::uint64_t m_connectionNumber = 0;
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_nextListener = 0;
};

} // namespace velmora
