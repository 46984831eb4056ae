#pragma once

#include <exception>

namespace velmora {

// Thrown into a task whose work was cancelled. It is not a failure: never shown,
// never logged as one, never turned into a service error.
class Cancelled final : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
};

// True when the exception is Cancelled or one of the forms Asio uses for a cancelled
// operation (operation_aborted, a channel's cancelled error).
[[nodiscard]] bool isCancellation(const std::exception_ptr& error) noexcept;

} // namespace velmora
