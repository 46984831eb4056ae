#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace velmora {

namespace asio = boost::asio;

// The awaitable every asynchronous operation returns. It runs on the executor it was
// spawned on (the UI executor, a strand) and resumes there after every co_await.
template <typename T = void> using Awaitable = asio::awaitable<T, asio::any_io_executor>;

} // namespace velmora
