#pragma once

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
