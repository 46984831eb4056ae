#include "system/PulseMicrophoneDevices.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <pulse/pulseaudio.h>

#include "runtime/RunOn.h"
#include "system/PulseConnection.h"

namespace velmora {

// Touched only with the loop's lock held (the audio thread's callbacks and the calls made
// here both take it).
struct PulseMicrophoneDevices::Cache {
    std::uint64_t reloads = 0; // the newest list request: an older answer is dropped
    int pending = 0; // list requests on their way
    PulseConnection* connection = nullptr;
    // Posts the server's list (nullopt: none known) to the UI executor.
    std::function<void(std::optional<std::vector<InputSource>>)> publish;
};

namespace {

struct Reload {
    std::weak_ptr<PulseMicrophoneDevices::Cache> cache;
    std::uint64_t number = 0;
    std::vector<InputSource> sources;
};

} // namespace

PulseMicrophoneDevices::PulseMicrophoneDevices(asio::any_io_executor ui, asio::any_io_executor blocking,
    MonotonicClock& clock, std::shared_ptr<PulseConnection> connection)
    : m_ui(std::move(ui)), m_blocking(std::move(blocking)), m_clock(clock), m_connection(std::move(connection)),
      m_cache(std::make_shared<Cache>())
{
    m_cache->connection = m_connection.get();
    m_cache->publish
        = [ui = m_ui, alive = std::weak_ptr<Cache>{m_cache}, this](std::optional<std::vector<InputSource>> sources) {
              // Sorted here, not on the audio thread, which must not wait for the collator.
              asio::post(ui, [alive, this, sources = std::move(sources)] {
                  if (!alive.lock())
                      return;
                  if (!sources) {
                      publish(std::nullopt);
                      keepConnected();
                      return;
                  }
                  publish(MicrophoneDevices::sorted(*sources));
              });
          };
    {
        const PulseConnection::Lock lock{*m_connection};
        m_listener = m_connection->addListener([this](PulseConnection::Event event) {
            switch (event) {
            case PulseConnection::Event::connected:
            case PulseConnection::Event::sourcesChanged:
                reloadLocked();
                break;
            case PulseConnection::Event::connectionLost:
                ++m_cache->reloads; // an answer of the lost connection is no longer the list
                m_cache->publish(std::nullopt);
                break;
            default:
                break;
            }
        });
        // A connection some other user already made: its ready event has passed.
        reloadLocked();
    }
    keepConnected();
}

PulseMicrophoneDevices::~PulseMicrophoneDevices()
{
    m_connecting.cancel();
    const PulseConnection::Lock lock{*m_connection};
    m_connection->removeListener(m_listener);
    // A request still on its way owns its answer, which the connection would drop unread if
    // it went first.
    const auto cache = m_cache;
    if (!pa_threaded_mainloop_in_thread(m_connection->loop()))
        m_connection->waitLocked([&] { return cache->pending == 0; });
    m_cache.reset(); // a list still on its way after all finds nothing to fill
}

void PulseMicrophoneDevices::keepConnected()
{
    if (m_connecting.isValid() && !m_connecting.isDone())
        return;
    // Connecting waits for the server's answer (up to PulseConnection::kAnswerLimit): never on
    // the UI thread. A ready connection tells the listener, which asks for the list.
    auto run = [connection = m_connection, blocking = m_blocking, clock = &m_clock]() -> Awaitable<void> {
        const auto connect = [connection] {
            const PulseConnection::Lock lock{*connection};
            return connection->contextLocked() != nullptr;
        };
        for (;;) {
            if (co_await runOn(blocking, connect))
                co_return;
            co_await clock->sleep(std::chrono::duration_cast<Duration>(kReconnectInterval));
        }
    };
    m_connecting = Task<void>::spawnCallable(m_ui, std::move(run));
}

void PulseMicrophoneDevices::reloadLocked()
{
    auto* context = m_connection->readyContextLocked(); // also called on the audio thread: never connects
    if (!context)
        return;
    auto* reload = new Reload{m_cache, ++m_cache->reloads, {}};
    auto* operation = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* reload = static_cast<Reload*>(data);
            if (eol == 0 && info) {
                reload->sources.push_back(InputSource{.index = info->index,
                    .name = info->name ? info->name : "",
                    .description = info->description ? info->description : "",
                    .monitor = info->monitor_of_sink != PA_INVALID_INDEX});
                return;
            }
            const std::unique_ptr<Reload> done{reload};
            const auto cache = done->cache.lock();
            if (!cache)
                return;
            --cache->pending;
            cache->connection->signal();
            if (done->number != cache->reloads)
                return;
            // A whole list; eol < 0 is a failed one, which leaves the last.
            if (eol > 0)
                cache->publish(std::move(done->sources));
        },
        reload);
    if (operation) {
        ++m_cache->pending;
        // A request the connection drops (the server went away) never answers: its state
        // says so, and the request is released there.
        pa_operation_set_state_callback(
            operation,
            [](pa_operation* dropped, void* data) {
                if (pa_operation_get_state(dropped) != PA_OPERATION_CANCELLED)
                    return;
                const std::unique_ptr<Reload> reload{static_cast<Reload*>(data)};
                if (const auto cache = reload->cache.lock()) {
                    --cache->pending;
                    cache->connection->signal();
                }
            },
            reload);
        pa_operation_unref(operation);
    } else {
        delete reload;
    }
}

} // namespace velmora
