#pragma once

#include <functional>

union _XEvent;
struct _GMainContext;
struct _GSource;

namespace velmora {

class X11Connection;

// Reads one X connection on a GLib main context: every event the connection receives is
// handed to `onEvent` on the thread that iterates that context. Detaches when destroyed.
// The connection must outlive this.
class X11EventSource {
public:
    using Handler = std::function<void(const _XEvent&)>;

    // nullptr: the default main context.
    X11EventSource(const X11Connection& connection, Handler onEvent, _GMainContext* context = nullptr);
    ~X11EventSource();
    X11EventSource(const X11EventSource&) = delete;
    X11EventSource& operator=(const X11EventSource&) = delete;

    // Handles what has arrived so far (the source does this by itself when the context runs).
    void dispatchPending();
    // How many turns of the context read the socket to look for events.
    [[nodiscard]] int socketReadsForTesting() const;

    struct Source;

private:
    const X11Connection& m_connection;
    Handler m_onEvent;
    Source* m_source = nullptr;
};

} // namespace velmora
