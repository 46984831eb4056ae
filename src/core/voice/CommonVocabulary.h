#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The user's own words (names, terms) in the form the service may receive as vocabulary.
namespace CommonVocabulary {

inline constexpr std::size_t kMaxEntries = 200;
inline constexpr std::size_t kMaxCharacters = 40; // user-perceived characters

// The words to send, in the order they first appear: each trimmed of white space and line
// breaks, kept when 1 to 40 characters long, when the word as given holds no control or
// format character anywhere (a trailing tab or line feed drops it, although trimming would
// remove it) and when no canonically equivalent word was kept before. A list of more
// than 200 entries gives the empty list: it is refused, never shortened. An entry that is
// not well-formed UTF-8 is dropped rather than sent altered. Pure; any thread.
[[nodiscard]] std::vector<std::string> cleaned(std::span<const std::string> words);

} // namespace CommonVocabulary

} // namespace velmora
