#pragma once

#include <filesystem>
#include <string_view>

namespace velmora::standin {

struct StandinState;

// The stand-in's world kept across runs (--state): the accounts with their cards, devices
// and words, and the sessions it issued, so a client's saved session still works after a
// restart. SMS challenges, voice tasks, faults and logs are not kept.

// Replaces the world with the one in `path`. False when there is no such file; throws
// std::runtime_error naming the file when it cannot be read or is not a world this
// stand-in wrote.
bool loadWorld(StandinState& state, const std::filesystem::path& path);
// Writes the world to `path`, mode 0600, whole or not at all.
void saveWorld(const StandinState& state, const std::filesystem::path& path);

// Writes `text` to `path`, mode 0600, through a temporary file beside it that is renamed:
// readers see the old file or the new one, never a part.
void writeFileAtomically(const std::filesystem::path& path, std::string_view text);

} // namespace velmora::standin
