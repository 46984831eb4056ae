#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::bridge {

// The most a piece of page text takes in one log line, in bytes.
inline constexpr std::size_t kLogTextLimit = 256;

// Page text made safe for one log line: control characters (C0, DEL, C1), U+2028/2029
// and the bidirectional controls become "\u{XXXX}", a backslash "\\", invalid UTF-8
// U+FFFD; the result is cut to `kLogTextLimit` bytes at a character boundary, never
// inside an escape.
[[nodiscard]] std::string logSafePageText(std::string_view text);

// The script that hands the page its state: the state's compact JSON (invalid UTF-8
// replaced, never a throw) as the argument of `velmoraReceive`.
[[nodiscard]] std::string stateScript(const nlohmann::json& state);
[[nodiscard]] std::string stateScript(const nlohmann::ordered_json& state);
// The script that hands the page the microphone level (clamped to 0...1; not a number
// reads 0), written the same under every locale.
[[nodiscard]] std::string levelScript(double level);
// The script that hands the page what changed of a recording under way (the running text,
// the seconds): only those keys, as compact JSON, the same way as the state.
[[nodiscard]] std::string recordingScript(const nlohmann::ordered_json& changes);

} // namespace velmora::bridge
