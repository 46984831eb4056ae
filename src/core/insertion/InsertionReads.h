#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "insertion/TextInsertion.h"
#include "runtime/Asio.h"

namespace velmora::insertion {

// The accessibility reads of text insertion, each turned into "unreadable" when it fails
// for any reason, a cancellation under way included: the steps that follow decide what a
// cancelled task does.
[[nodiscard]] Awaitable<std::optional<FocusedField>> focusOf(InsertionDesktop& desktop, ProcessId pid);
[[nodiscard]] Awaitable<std::optional<AccessibleElement>> focusedWindowOf(InsertionDesktop& desktop, ProcessId pid);
[[nodiscard]] Awaitable<ElementShape> shapeOf(InsertionDesktop& desktop, const AccessibleElement& element);
[[nodiscard]] Awaitable<std::optional<std::string>> valueOf(
    InsertionDesktop& desktop, const AccessibleElement& element);
[[nodiscard]] Awaitable<std::optional<TextSelection>> selectionOf(
    InsertionDesktop& desktop, const AccessibleElement& element);

// A wait on the desktop's clock. A cancelled wait ends at once, and one asked for after
// the cancellation does not start: the caller's next cancellation check decides.
[[nodiscard]] Awaitable<void> pause(InsertionDesktop& desktop, Duration delay);

// How long the steps wait for a key the user still holds (the voice shortcut's, whose key
// grab keeps the keyboard and the focus from every window), and for the focus to come back
// to the application once it is released; both are checked every 0.1 s.
inline constexpr auto kKeyReleaseWait = std::chrono::milliseconds{1500};
inline constexpr auto kFocusReturnWait = std::chrono::milliseconds{500};
inline constexpr auto kHeldCheckInterval = std::chrono::milliseconds{100};

// Waits, up to kKeyReleaseWait, until no key is held; true when it had to wait.
[[nodiscard]] Awaitable<bool> untilKeysReleased(InsertionDesktop& desktop);
// The focused field of `pid`, waiting up to kFocusReturnWait for one while `pid` stays in
// front: a grab that just ended gives the focus back a moment later. A dialog that holds
// the input still gives nothing.
[[nodiscard]] Awaitable<std::optional<FocusedField>> focusReturningOf(InsertionDesktop& desktop, ProcessId pid);

// Whether the front application is `pid`.
[[nodiscard]] bool isInFront(InsertionDesktop& desktop, ProcessId pid);

// Whether the task running the caller has been cancelled.
[[nodiscard]] Awaitable<bool> isCancelled();

// Runs `body` with Asio's throw-at-the-next-wait switched off for the task, so that the
// steps after a cancellation still run and end with their own answer, then switches it
// back.
template <typename T> Awaitable<T> withCancellationPoints(Awaitable<T> body)
{
    const bool previous = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        result.emplace(co_await std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(previous);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

} // namespace velmora::insertion
