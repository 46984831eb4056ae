#pragma once

// Waiting on this thread's default GLib main context, for the desktop tests and benchmarks
// that drive GTK, D-Bus or X11 clients: every wait ends at a condition, and its deadline
// only guards a broken desktop.

#include <chrono>
#include <functional>

#include <glib.h>

namespace velmora::testing {

// Turns the default main context until `done` holds; false when the deadline passes first.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds{30})
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short timer keeps the blocking iteration from waiting past the deadline.
    const guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// Runs what is ready on the default main context, and what that queues, until nothing is.
inline void pumpIdle()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

} // namespace velmora::testing
