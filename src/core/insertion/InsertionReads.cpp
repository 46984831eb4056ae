/*
 * Wraps the desktop's accessibility reads so that failures come back as empty results, and builds
 * the bounded waits on top of them. Both polling loops share one pattern: test the condition,
 * check for cancellation, pause, try again. Cancellation shows up here as an early return with
 * whatever is known so far, so callers check `isCancelled` themselves.
 */
#include "insertion/InsertionReads.h"

#include <boost/asio/this_coro.hpp>

#include "runtime/Cancelled.h"

namespace velmora::insertion {

namespace {

// Awaits a read; any failure, Cancelled included, is "not readable".
template <typename T> Awaitable<std::optional<T>> readOrNothing(Awaitable<std::optional<T>> read)
{
    // The await has to stand inside the try: an exception from the read surfaces here, not where
    // the awaitable was created.
    try {
        co_return co_await std::move(read);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

Awaitable<std::optional<FocusedField>> focusOf(InsertionDesktop& desktop, ProcessId pid)
{
    if (!isInFront(desktop, pid))
        co_return std::nullopt;
    auto read = desktop.accessibility.focus(pid);
    co_return co_await readOrNothing(std::move(read));
}

Awaitable<std::optional<AccessibleElement>> focusedWindowOf(InsertionDesktop& desktop, ProcessId pid)
{
    auto read = desktop.accessibility.focusedWindow(pid);
    co_return co_await readOrNothing(std::move(read));
}

Awaitable<ElementShape> shapeOf(InsertionDesktop& desktop, const AccessibleElement& element)
{
    try {
        co_return co_await desktop.accessibility.shape(element);
    } catch (...) {
        // A shape is not optional, so failure is expressed as one whose parts are all absent.
        co_return ElementShape{};
    }
}

Awaitable<std::optional<std::string>> valueOf(InsertionDesktop& desktop, const AccessibleElement& element)
{
    auto read = desktop.accessibility.value(element);
    co_return co_await readOrNothing(std::move(read));
}

Awaitable<std::optional<TextSelection>> selectionOf(InsertionDesktop& desktop, const AccessibleElement& element)
{
    auto read = desktop.accessibility.selection(element);
    co_return co_await readOrNothing(std::move(read));
}

Awaitable<void> pause(InsertionDesktop& desktop, Duration delay)
{
    // With throwing switched off by `withCancellationPoints`, an earlier cancellation would not
    // stop a new sleep, which would then run its full delay.
    if (co_await isCancelled())
        co_return;
    try {
        co_await desktop.clock.sleep(delay);
    } catch (const Cancelled&) {
    }
}

Awaitable<bool> untilKeysReleased(InsertionDesktop& desktop)
{
    bool waited = false;
    // `spent` adds up nominal intervals, not measured time: 1500 ms in steps of 100 ms allows at
    // most 15 pauses.
    for (auto spent = Duration::zero(); desktop.keys.keysHeld() && spent < kKeyReleaseWait;
         spent += kHeldCheckInterval) {
        // Since `pause` returns at once after a cancellation, the loop would otherwise race
        // through its remaining rounds.
        if (co_await isCancelled())
            break;
        waited = true;
        co_await pause(desktop, kHeldCheckInterval);
    }
    co_return waited;
}

Awaitable<std::optional<FocusedField>> focusReturningOf(InsertionDesktop& desktop, ProcessId pid)
{
    auto focused = co_await focusOf(desktop, pid);
    // At most 5 further reads (500 ms / 100 ms); the time the reads themselves take is not
    // counted. Losing the front ends the wait early.
    for (auto spent = Duration::zero(); !focused && spent < kFocusReturnWait && isInFront(desktop, pid);
         spent += kHeldCheckInterval) {
        if (co_await isCancelled())
            break;
        co_await pause(desktop, kHeldCheckInterval);
        focused = co_await focusOf(desktop, pid);
    }
    co_return focused;
}

bool isInFront(InsertionDesktop& desktop, ProcessId pid)
{
    const auto front = desktop.frontWindow.front();
    return front && front->pid == pid;
}

Awaitable<bool> isCancelled()
{
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace velmora::insertion
