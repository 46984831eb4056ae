#include "system/AtSpiThread.h"

#include <future>
#include <string_view>

#include <atspi/atspi.h>
#include <glib.h>

#include "support/Log.h"
#include "system/GlibPtr.h"

namespace velmora {

namespace {

// Every call to another application gives up after this long; the same bound holds for
// an application that is still starting, so a fresh window cannot stall a read either.
constexpr gint kCallTimeoutMilliseconds = 150;

void logFailure(std::string_view what, const std::exception& error)
{
    logError(LogCategory::insertion, std::string{"AT-SPI thread: "} + std::string{what} + ": " + error.what());
}

// libatspi aborts the process when it finds no accessibility bus, so look for one first,
// the way it does: an address given in the environment, else the bus launcher on the
// session bus.
bool accessibilityBusReachable()
{
    if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return true;
    if (const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS"); !session || !*session)
        return false; // never let D-Bus start a session bus of its own
    GError* rawError = nullptr;
    const GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError)};
    if (const GErrorPtr error{rawError}; error || !bus)
        return false;
    const GVariantPtr reply{g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
        "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &rawError)};
    if (const GErrorPtr error{rawError}; error || !reply)
        return false;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    return address && *address;
}

gboolean runPosted(gpointer data)
{
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (const std::exception& error) {
        logFailure("posted work failed", error);
    } catch (...) {
        logError(LogCategory::insertion, "AT-SPI thread: posted work failed");
    }
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

struct AtSpiThread::Loop {
    GMainContextPtr context{g_main_context_new()};
    GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
};

struct AtSpiThread::Subscription::State {
    AtSpiThread* thread = nullptr;
    std::string eventType;
    EventHandler handler;
    AtspiEventListener* listener = nullptr; // owned; touched only on the thread
};

namespace {

void freeEvent(AtspiEvent* event) noexcept
{
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void deliverEvent(AtspiEvent* event, void* data)
{
    // The event comes with a reference of its own ("transfer full").
    const std::unique_ptr<AtspiEvent, FreeWith<freeEvent>> owned{event};
    auto* state = static_cast<AtSpiThread::Subscription::State*>(data);
    try {
        if (state->handler)
            state->handler(*owned);
    } catch (const std::exception& error) {
        logFailure("event handler failed", error);
    } catch (...) {
        logError(LogCategory::insertion, "AT-SPI thread: event handler failed");
    }
}

} // namespace

AtSpiThread& AtSpiThread::shared()
{
    static AtSpiThread thread;
    return thread;
}

AtSpiThread::AtSpiThread() : m_loop(std::make_unique<Loop>())
{
    std::promise<bool> started;
    auto connected = started.get_future();
    m_thread = std::thread{[this, &started] {
        g_main_context_push_thread_default(m_loop->context.get());
        // Both libatspi calls abort without a bus. The context must be set before init:
        // init attaches the bus connection to it.
        bool ok = accessibilityBusReachable();
        if (ok) {
            atspi_set_main_context(m_loop->context.get());
            ok = atspi_init() <= 1; // 1: initialised before
        }
        if (ok)
            atspi_set_timeout(kCallTimeoutMilliseconds, kCallTimeoutMilliseconds);
        started.set_value(ok);
        run();
    }};
    m_connected = connected.get();
    if (!m_connected)
        logError(LogCategory::insertion, "AT-SPI thread: no accessibility bus; other applications cannot be read");
}

AtSpiThread::~AtSpiThread()
{
    post([this] {
        if (m_connected)
            atspi_exit();
        g_main_loop_quit(m_loop->loop.get());
    });
    m_thread.join();
}

void AtSpiThread::run()
{
    g_main_loop_run(m_loop->loop.get());
    g_main_context_pop_thread_default(m_loop->context.get());
}

void AtSpiThread::post(std::function<void()> work)
{
    g_main_context_invoke_full(m_loop->context.get(), G_PRIORITY_DEFAULT, runPosted,
        new std::function<void()>(std::move(work)), deletePosted);
}

void AtSpiThread::runAndWait(const std::function<void()>& work)
{
    if (isCurrentThread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

AtSpiThread::Subscription AtSpiThread::listen(std::string eventType, EventHandler handler)
{
    auto state = std::make_shared<Subscription::State>();
    state->thread = this;
    state->eventType = std::move(eventType);
    state->handler = std::move(handler);
    if (!m_connected)
        return Subscription{state};
    runAndWait([raw = state.get()] {
        raw->listener = atspi_event_listener_new(deliverEvent, raw, nullptr);
        GError* rawError = nullptr;
        atspi_event_listener_register(raw->listener, raw->eventType.c_str(), &rawError);
        if (const GErrorPtr error{rawError})
            logError(LogCategory::insertion, "AT-SPI thread: cannot listen to " + raw->eventType + ": " + error->message);
    });
    return Subscription{std::move(state)};
}

AtSpiThread::Subscription::~Subscription()
{
    reset();
}

AtSpiThread::Subscription& AtSpiThread::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void AtSpiThread::Subscription::reset()
{
    const auto state = std::exchange(m_state, nullptr);
    if (!state || !state->listener)
        return;
    // Deregistered on the thread, and waited for, so that no delivery reaches a handler
    // whose owner is going away.
    state->thread->runAndWait([raw = state.get()] {
        atspi_event_listener_deregister(raw->listener, raw->eventType.c_str(), nullptr);
        g_object_unref(raw->listener);
        raw->listener = nullptr;
        raw->handler = nullptr;
    });
}

} // namespace velmora
