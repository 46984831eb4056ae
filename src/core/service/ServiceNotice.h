#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Turns the error of a service call into the one sentence shown when the cause is the
// network or an unavailable service, and into nothing otherwise, so that each caller can
// fall back to its own wording. Pure; callable from any thread.
namespace ServiceNotice {

// Contains the product's name directly followed by "服务": the login-service check swaps
// that pair for "登录服务".
inline constexpr std::string_view unavailable
    = "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。";

// `online` false: an offline text whatever the error (the plain one when `plain`, else
// NetworkReachability::offlineNotice, which adds that no quota was used). A TransportError
// notConnected: the same. Any other TransportError, ConsumerServiceError network or server
// "SERVICE_UNAVAILABLE": `unavailable`. Everything else, Cancelled included: nothing.
[[nodiscard]] std::optional<std::string> notice(const std::exception& error, bool online, bool plain);
[[nodiscard]] std::optional<std::string> notice(const std::exception_ptr& error, bool online, bool plain);

// True for any TransportError, ConsumerServiceError network, or server "SERVICE_UNAVAILABLE".
[[nodiscard]] bool isUnreachable(const std::exception& error);

} // namespace ServiceNotice

} // namespace velmora
