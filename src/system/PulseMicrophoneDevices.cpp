#include "system/PulseMicrophoneDevices.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <pulse/pulseaudio.h>

#include "system/PulseConnection.h"

namespace velmora {

// Touched only with the loop's lock held (the audio thread's callbacks and the UI
// executor's calls both take it).
struct PulseMicrophoneDevices::Cache {
    std::vector<InputSource> sources;
    std::uint64_t loadedConnection = 0; // the connection the list belongs to; 0: none yet
    std::uint64_t reloads = 0; // the newest list request: an older answer is dropped
    bool complete = false;
    int pending = 0; // list requests on their way
    PulseConnection* connection = nullptr;
    std::function<void()> changed; // posts onChange to the UI executor
};

namespace {

struct Reload {
    std::weak_ptr<PulseMicrophoneDevices::Cache> cache;
    std::uint64_t number = 0;
    std::uint64_t connection = 0;
    std::vector<InputSource> sources;
};

} // namespace

PulseMicrophoneDevices::PulseMicrophoneDevices(asio::any_io_executor ui, std::shared_ptr<PulseConnection> connection)
    : m_ui(std::move(ui)), m_connection(std::move(connection)), m_cache(std::make_shared<Cache>())
{
    m_cache->connection = m_connection.get();
    m_cache->changed = [ui = m_ui, alive = std::weak_ptr<Cache>{m_cache}, this] {
        asio::post(ui, [alive, this] {
            if (alive.lock() && onChange)
                onChange();
        });
    };
    const PulseConnection::Lock lock{*m_connection};
    m_listener = m_connection->addListener([this](PulseConnection::Event event) {
        if (event == PulseConnection::Event::connectionLost) {
            m_cache->complete = false;
            m_cache->loadedConnection = 0;
            return;
        }
        if (event == PulseConnection::Event::sourcesChanged)
            reloadLocked();
    });
}

PulseMicrophoneDevices::~PulseMicrophoneDevices()
{
    const PulseConnection::Lock lock{*m_connection};
    m_connection->removeListener(m_listener);
    // A request still on its way owns its answer, which the connection would drop unread if
    // it went first.
    const auto cache = m_cache;
    if (!pa_threaded_mainloop_in_thread(m_connection->loop()))
        m_connection->waitLocked([&] { return cache->pending == 0; });
    m_cache.reset(); // a list still on its way after all finds nothing to fill
}

void PulseMicrophoneDevices::reloadLocked()
{
    auto* context = m_connection->readyContextLocked(); // also called on the audio thread: never connects
    if (!context)
        return;
    auto* reload = new Reload{m_cache, ++m_cache->reloads, m_connection->connectionNumber(), {}};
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
            if (eol > 0) { // a whole list; eol < 0 is a failed one, which leaves the last
                const bool differs = cache->sources != done->sources;
                cache->sources = std::move(done->sources);
                cache->complete = true;
                cache->loadedConnection = done->connection;
                if (differs)
                    cache->changed();
            }
            cache->connection->signal();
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

std::vector<MicrophoneDevice> PulseMicrophoneDevices::available()
{
    const PulseConnection::Lock lock{*m_connection};
    if (!m_connection->contextLocked())
        return {};
    const auto connection = m_connection->connectionNumber();
    if (!m_cache->complete || m_cache->loadedConnection != connection) {
        reloadLocked();
        const auto cache = m_cache;
        m_connection->waitLocked([&] { return cache->complete && cache->loadedConnection == connection; });
    }
    return MicrophoneDevices::sorted(m_cache->sources);
}

} // namespace velmora
