#include "system/X11EventSource.h"

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers.
#include <gtest/gtest.h>

#include <memory>

#include <X11/Xlib.h>
#include <glib.h>

#include "system/X11Connection.h"

namespace velmora {
namespace {

// A connection read by a source on a context of the test's own, and a window of it that
// another client sends client messages to.
struct Reader {
    // Declared first, so that it goes last, after the source attached to it.
    std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> owned{g_main_context_new(), &g_main_context_unref};
    GMainContext* context = owned.get();
    X11Connection connection;
    X11Connection other;
    int received = 0;
    X11EventSource source{
        connection, [this](const XEvent& event) { received += event.type == ClientMessage; }, context};
    unsigned long window = XCreateSimpleWindow(connection.display(), connection.root(), 0, 0, 10, 10, 0, 0, 0);

    Reader() { XSync(connection.display(), False); }
    ~Reader()
    {
        XDestroyWindow(connection.display(), window);
        XSync(connection.display(), False);
    }

    void send() const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = other.atom("VELMORA_TEST_MESSAGE");
        event.xclient.format = 32;
        XSendEvent(other.display(), window, False, NoEventMask, &event);
        XSync(other.display(), False);
    }

    bool turnUntilReceived(int count)
    {
        for (int turns = 0; turns < 200 && received < count; ++turns)
            g_main_context_iteration(context, TRUE);
        return received == count;
    }
};

TEST(X11EventSourceTest, HandsOnEventsFromTheSocketAndFromXlibsQueue)
{
    Reader reader;
    reader.send();
    EXPECT_TRUE(reader.turnUntilReceived(1)) << "an event waiting on the socket";

    // Another call on the connection reads the event into Xlib's queue: the socket then
    // shows nothing, and the event must still come out.
    reader.send();
    XSync(reader.connection.display(), False);
    ASSERT_EQ(XEventsQueued(reader.connection.display(), QueuedAlready), 1);
    g_main_context_iteration(reader.context, FALSE);
    EXPECT_EQ(reader.received, 2);
}

// The loop prepares and checks every source on every turn, and most turns are for other
// sources: a quiet connection must not cost a read of its socket each time.
TEST(X11EventSourceTest, QuietTurnsDoNotReadTheSocket)
{
    Reader reader;
    reader.send();
    ASSERT_TRUE(reader.turnUntilReceived(1));
    const int reads = reader.source.socketReadsForTesting();
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(reader.context, FALSE);
    EXPECT_EQ(reader.source.socketReadsForTesting(), reads);
    EXPECT_EQ(reader.received, 1);
}

} // namespace
} // namespace velmora
