/*
 * Runs a PulseAudio threaded main loop and keeps one context on it, made when a caller first asks
 * for it and replaced once it has failed. Callers take the lock, ask for the context and wait on a
 * condition. Callbacks on the loop's thread change the state and signal, which makes the waiters
 * test their conditions again. Context and subscription events also go to the registered listeners
 * on that thread.
 */
#include "system/PulseConnection.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include <pulse/pulseaudio.h>

#include "support/Log.h"

namespace velmora {

namespace {

constexpr const char* kApplicationName = "Velmora";

// An unconnected, failed or terminated context counts as settled too, so a wait for readiness ends
// at once on failure instead of running to its limit.
bool settled(pa_context_state_t state)
{
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

} // namespace

std::shared_ptr<PulseConnection> PulseConnection::shared()
{
    static std::mutex mutex;
    // Held weakly, so the connection and its thread end with the last user and a later call builds
    // a new one.
    static std::weak_ptr<PulseConnection> current;
    const std::lock_guard lock{mutex};
    auto connection = current.lock();
    if (!connection) {
        connection = std::make_shared<PulseConnection>();
        current = connection;
    }
    return connection;
}

PulseConnection::PulseConnection()
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        throw std::runtime_error{"no PulseAudio main loop"};
    pa_threaded_mainloop_set_name(m_loop, "velmora-audio");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        // The destructor does not run when a constructor throws, so the loop is freed here.
        pa_threaded_mainloop_free(m_loop);
        throw std::runtime_error{"the PulseAudio main loop did not start"};
    }
}

PulseConnection::~PulseConnection()
{
    {
        // The lock's scope ends before the loop is stopped: stopping joins the loop's thread,
        // which needs the lock to finish.
        const Lock lock{*this};
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : m_connection(connection)
{
    pa_threaded_mainloop_lock(m_connection.m_loop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_connection.m_loop);
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

bool PulseConnection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    if (pa_threaded_mainloop_in_thread(m_loop))
        throw std::logic_error{"a wait on the audio thread would never end"};
    // Lives on this stack frame and is written by the timer's callback, so the timer must be freed
    // before returning.
    struct Deadline {
        PulseConnection* connection;
        bool passed = false;
    } deadline{this};
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
    auto* api = pa_threaded_mainloop_get_api(m_loop);
    auto* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* deadline = static_cast<Deadline*>(data);
            deadline->passed = true;
            deadline->connection->signal();
        },
        &deadline);
    // Any signal wakes every waiter, whatever it was meant for, hence the loop. Waiting releases
    // the lock, which lets the callbacks run.
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop);
    api->time_free(timer);
    // Asked once more, so a condition met just as the limit passed still counts.
    return done();
}

bool PulseConnection::awaitLocked(pa_operation* operation)
{
    if (!operation)
        return false;
    // The wait also ends when the operation is cancelled, as when the connection is lost; only a
    // finished one counts as completed.
    const bool completed = waitLocked([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; })
        && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // After the limit a late answer must not reach the callback, whose data may be on the caller's
    // stack, as in a source query.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return completed;
}

pa_context* PulseConnection::contextLocked()
{
    // An attempt still under way from a call that timed out is good, so it is waited for again
    // rather than restarted.
    if (!m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        connectLocked();
    if (!m_context)
        return nullptr;
    waitLocked([this] { return settled(pa_context_get_state(m_context)); });
    return pa_context_get_state(m_context) == PA_CONTEXT_READY ? m_context : nullptr;
}

pa_context* PulseConnection::readyContextLocked() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY ? m_context : nullptr;
}

void PulseConnection::connectLocked()
{
    if (m_context) {
        // Callbacks go first: disconnecting changes the state, which would otherwise be told to
        // listeners as another loss.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), kApplicationName);
    if (!m_context)
        return;
    pa_context_set_state_callback(
        m_context,
        [](pa_context* context, void* data) {
            auto* self = static_cast<PulseConnection*>(data);
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                // Raised before listeners are told, so they already see the new number.
                ++self->m_connectionNumber;
                pa_operation* subscription = pa_context_subscribe(context,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr);
                // Gives up only this reference; the request itself goes on.
                if (subscription)
                    pa_operation_unref(subscription);
                self->notify(Event::connected);
            } else if (!PA_CONTEXT_IS_GOOD(state)) {
                self->notify(Event::connectionLost);
            }
            self->signal();
        },
        this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
            // The type also says whether the object is new, changed or removed; the mask leaves
            // just what it concerns.
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            auto* self = static_cast<PulseConnection*>(data);
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
                self->notify(Event::sourcesChanged);
            else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
                self->notify(Event::serverChanged);
        },
        this);
    // The server named by PULSE_SERVER or the session's own; never one started for us.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        logDefault(
            LogCategory::voice, std::string{"Sound server unreachable: "} + pa_strerror(pa_context_errno(m_context)));
}

void PulseConnection::notify(Event event)
{
    // Listeners may remove themselves while told.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        try {
            listener(event);
        } catch (...) {
            // Nothing unwinds into PulseAudio.
        }
    }
}

std::uint64_t PulseConnection::addListener(Listener listener)
{
    // Numbers start at 1 and are not reused, so a stale one cannot remove a later listener.
    const auto id = ++m_nextListener;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void PulseConnection::removeListener(std::uint64_t id)
{
    m_listeners.erase(id);
}

} // namespace velmora
