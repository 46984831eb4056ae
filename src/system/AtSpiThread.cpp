#include "system/AtSpiThread.h"

#include <future>
#include <string_view>

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib-unix.h>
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

// The AT-SPI thread's own context, known on that thread only.
thread_local GMainContext* t_atSpiContext = nullptr;

// D-Bus connections on a GLib context, written on libdbus's public main-loop interface:
// each enabled watch is a file-descriptor source, each enabled timeout a timer, and one
// source per connection dispatches the messages read. A connection set up again on
// another context moves there whole.
namespace dbusglue {

GIOCondition conditionFor(unsigned int flags)
{
    auto condition = static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR);
    if (flags & DBUS_WATCH_READABLE)
        condition = static_cast<GIOCondition>(condition | G_IO_IN);
    if (flags & DBUS_WATCH_WRITABLE)
        condition = static_cast<GIOCondition>(condition | G_IO_OUT);
    return condition;
}

unsigned int flagsFor(GIOCondition condition)
{
    unsigned int flags = 0;
    if (condition & G_IO_IN)
        flags |= DBUS_WATCH_READABLE;
    if (condition & G_IO_OUT)
        flags |= DBUS_WATCH_WRITABLE;
    if (condition & G_IO_HUP)
        flags |= DBUS_WATCH_HANGUP;
    if (condition & G_IO_ERR)
        flags |= DBUS_WATCH_ERROR;
    return flags;
}

void destroySource(void* source)
{
    g_source_destroy(static_cast<GSource*>(source));
    g_source_unref(static_cast<GSource*>(source));
}

gboolean watchReady(gint, GIOCondition condition, gpointer watch)
{
    dbus_watch_handle(static_cast<DBusWatch*>(watch), flagsFor(condition));
    return G_SOURCE_CONTINUE;
}

gboolean timeoutDue(gpointer timeout)
{
    dbus_timeout_handle(static_cast<DBusTimeout*>(timeout));
    return G_SOURCE_CONTINUE;
}

// The watch's source, replaced (the old one destroyed with the data it was stored as)
// whenever the watch is added, toggled or moved.
void placeWatch(DBusWatch* watch, GMainContext* context)
{
    if (!dbus_watch_get_enabled(watch)) {
        dbus_watch_set_data(watch, nullptr, nullptr);
        return;
    }
    GSource* source = g_unix_fd_source_new(dbus_watch_get_unix_fd(watch), conditionFor(dbus_watch_get_flags(watch)));
    g_source_set_callback(source, G_SOURCE_FUNC(watchReady), watch, nullptr);
    g_source_attach(source, context);
    dbus_watch_set_data(watch, source, destroySource);
}

dbus_bool_t addWatch(DBusWatch* watch, void* context)
{
    placeWatch(watch, static_cast<GMainContext*>(context));
    return TRUE;
}

void removeWatch(DBusWatch* watch, void*)
{
    dbus_watch_set_data(watch, nullptr, nullptr);
}

void toggleWatch(DBusWatch* watch, void* context)
{
    placeWatch(watch, static_cast<GMainContext*>(context));
}

void placeTimeout(DBusTimeout* timeout, GMainContext* context)
{
    if (!dbus_timeout_get_enabled(timeout)) {
        dbus_timeout_set_data(timeout, nullptr, nullptr);
        return;
    }
    GSource* source = g_timeout_source_new(static_cast<guint>(dbus_timeout_get_interval(timeout)));
    g_source_set_callback(source, timeoutDue, timeout, nullptr);
    g_source_attach(source, context);
    dbus_timeout_set_data(timeout, source, destroySource);
}

dbus_bool_t addTimeout(DBusTimeout* timeout, void* context)
{
    placeTimeout(timeout, static_cast<GMainContext*>(context));
    return TRUE;
}

void removeTimeout(DBusTimeout* timeout, void*)
{
    dbus_timeout_set_data(timeout, nullptr, nullptr);
}

void toggleTimeout(DBusTimeout* timeout, void* context)
{
    placeTimeout(timeout, static_cast<GMainContext*>(context));
}

void wakeUp(void* context)
{
    g_main_context_wakeup(static_cast<GMainContext*>(context));
}

void statusChanged(DBusConnection*, DBusDispatchStatus status, void* context)
{
    if (status == DBUS_DISPATCH_DATA_REMAINS)
        g_main_context_wakeup(static_cast<GMainContext*>(context));
}

void* contextRef(GMainContext* context)
{
    return g_main_context_ref(context);
}

void contextUnref(void* context)
{
    g_main_context_unref(static_cast<GMainContext*>(context));
}

// Dispatches the connection's queued messages, one per turn. It never recurses: a
// handler that turns the loop again must not re-enter libdbus's dispatch.
struct Dispatcher {
    GSource source;
    DBusConnection* connection; // borrowed: the connection owns this source through its data slot
};

bool dataRemains(GSource* source)
{
    return dbus_connection_get_dispatch_status(reinterpret_cast<Dispatcher*>(source)->connection)
        == DBUS_DISPATCH_DATA_REMAINS;
}

gboolean dispatcherPrepare(GSource* source, gint* timeout)
{
    *timeout = -1;
    return dataRemains(source);
}

gboolean dispatcherCheck(GSource* source)
{
    return dataRemains(source);
}

gboolean dispatcherDispatch(GSource* source, GSourceFunc, gpointer)
{
    dbus_connection_dispatch(reinterpret_cast<Dispatcher*>(source)->connection);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs dispatcherFuncs{dispatcherPrepare, dispatcherCheck, dispatcherDispatch, nullptr, nullptr, nullptr};

// What a connection's data slot holds: the context it is on and its dispatcher.
struct Placement {
    GMainContext* context; // a reference
    GSource* dispatcher;
};

void freePlacement(void* data)
{
    auto* placement = static_cast<Placement*>(data);
    destroySource(placement->dispatcher);
    g_main_context_unref(placement->context);
    delete placement;
}

dbus_int32_t placementSlot()
{
    static dbus_int32_t slot = [] {
        dbus_int32_t allocated = -1;
        dbus_connection_allocate_data_slot(&allocated);
        return allocated;
    }();
    return slot;
}

void place(DBusConnection* connection, GMainContext* context)
{
    const auto slot = placementSlot();
    if (slot < 0)
        return;
    if (const auto* current = static_cast<Placement*>(dbus_connection_get_data(connection, slot));
        current && current->context == context)
        return;
    // Watches and timeouts are re-added with the new context; each one's old source goes
    // with the data it replaces.
    dbus_connection_set_watch_functions(
        connection, addWatch, removeWatch, toggleWatch, contextRef(context), contextUnref);
    dbus_connection_set_timeout_functions(
        connection, addTimeout, removeTimeout, toggleTimeout, contextRef(context), contextUnref);
    dbus_connection_set_wakeup_main_function(connection, wakeUp, contextRef(context), contextUnref);
    dbus_connection_set_dispatch_status_function(connection, statusChanged, contextRef(context), contextUnref);

    GSource* dispatcher = g_source_new(&dispatcherFuncs, sizeof(Dispatcher));
    reinterpret_cast<Dispatcher*>(dispatcher)->connection = connection;
    g_source_attach(dispatcher, context);
    auto* placement = new Placement{g_main_context_ref(context), dispatcher};
    dbus_connection_set_data(connection, slot, placement, freePlacement); // frees the old placement
    g_main_context_wakeup(context);
}

} // namespace dbusglue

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

void AtSpiThread::keepToolkitBridgeAway()
{
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

std::vector<std::string> AtSpiThread::environmentForChildren()
{
    const GStrvPtr environment{g_environ_unsetenv(g_get_environ(), "NO_AT_BRIDGE")};
    std::vector<std::string> result;
    for (auto** entry = environment.get(); entry && *entry; ++entry)
        result.emplace_back(*entry);
    return result;
}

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
        t_atSpiContext = m_loop->context.get();
        // Both libatspi calls abort without a bus. Every connection libatspi sets up from
        // this thread lands on our context (see atspi_dbus_connection_setup_with_g_main
        // below); its own timers and idle work follow atspi_set_main_context.
        bool ok = accessibilityBusReachable();
        if (ok) {
            ok = atspi_init() <= 1; // 1: initialised before
            atspi_set_main_context(m_loop->context.get());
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
    g_main_context_invoke_full(
        m_loop->context.get(), G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(work)), deletePosted);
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
            logError(
                LogCategory::insertion, "AT-SPI thread: cannot listen to " + raw->eventType + ": " + error->message);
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

// libatspi opens its bus connection and a direct connection to each application it meets,
// and hands each to this function (its own definition is replaced by this one, the symbol
// libatspi calls). Its own placed them on GLib's default context whatever
// atspi_set_main_context said, where GTK's loop would read replies meant for the AT-SPI
// thread. A set-up made on the AT-SPI thread therefore always lands on that thread's
// context; any other keeps the context it names (none: the default).
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context)
{
    if (!connection)
        return;
    GMainContext* target = velmora::t_atSpiContext;
    if (!target)
        target = context ? context : g_main_context_default();
    velmora::dbusglue::place(connection, target);
}
