#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The page is served from the installed "Interface" folder under an address scheme of
// its own, so it has an origin of its own and nothing outside the folder can be named.
inline constexpr std::string_view kPageScheme = "velmora-page";
inline constexpr std::string_view kPageAuthority = "interface";

// "velmora-page://interface/index.html", with "?lookupPanel=1" for the lookup panel.
[[nodiscard]] std::string pageEntryUri(bool lookupPanel);

// The file an address names, relative to the page folder ("index.html", "js/app.js"), or
// nothing when the address is not a page address: another scheme or host, user
// information or a port, a path that is not valid percent-encoding, holds a NUL or a
// backslash once decoded, names the folder itself, or climbs out of it (after decoding,
// so "%2e%2e" and "..%2f" climb as ".." does). Query and fragment are ignored.
[[nodiscard]] std::optional<std::string> pageFilePath(std::string_view uri);

} // namespace velmora
