#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

// The largest message body the page may post, in UTF-8 bytes of its compact JSON text.
inline constexpr std::size_t kPageMessageLimit = 32768;

// The checks every message from the page passes before it is dispatched. The host
// delivers only what the page's top frame posted; this checks the rest:
// - the view still shows a file of the page folder (`pageUri`: the host's current address);
// - the text is at most `kPageMessageLimit` bytes;
// - it parses as JSON (valid UTF-8), is an object, and its "action" is a string.
// Returns the body, or nothing: a refused message is dropped with one error line naming
// the rule it broke (never its text).
[[nodiscard]] std::optional<nlohmann::json> acceptPageMessage(std::string_view pageUri, std::string_view text);

} // namespace velmora
