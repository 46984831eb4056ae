#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>

#include "runtime/Asio.h"

namespace velmora::detail {

struct Unit { };

// What a completion carries for a result of type T: Unit stands in for void.
template <typename T> using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// Hands a stored completion handler its result on `home`, the executor the awaiting
// coroutine runs on, never inline, so the completing code may hold locks or be on
// another thread.
template <typename Signature, typename... Args>
void postCompletion(asio::any_completion_handler<Signature> handler, const asio::any_io_executor& home, Args&&... args)
{
    asio::post(home, [handler = std::move(handler), ... args = std::forward<Args>(args)]() mutable {
        std::move(handler)(std::move(args)...);
    });
}

// The completion token of our own asynchronous operations; Asio wants an lvalue.
inline asio::use_awaitable_t<asio::any_io_executor> awaitableToken()
{
    return {};
}

} // namespace velmora::detail
