#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// One word of the user's own list as the service sees it.
struct WireWord {
    std::string id = {}; // unique within the list
    std::optional<std::string> text = {};
    std::optional<std::string> kind = {}; // opaque category
    std::int64_t updatedAt = 0; // milliseconds since 1970
    std::optional<bool> deleted = {}; // true for a deletion record

    [[nodiscard]] bool isDeleted() const noexcept { return deleted.value_or(false); }
    // Not deleted, with both text and kind.
    [[nodiscard]] bool isLive() const noexcept { return !isDeleted() && text && kind; }

    bool operator==(const WireWord&) const = default;
};

// The service's whole list after a merge.
struct WireWordList {
    std::int64_t revision = 0;
    std::vector<WireWord> words = {};

    bool operator==(const WireWordList&) const = default;
};

// Throw JsonDecodeError; absent or null "text", "kind" and "deleted" read as absent.
[[nodiscard]] WireWord decodeWireWord(const nlohmann::json& json);
[[nodiscard]] WireWordList decodeWireWordList(const nlohmann::json& json);

// Absent fields are left out: a deletion record is exactly {"id","updatedAt","deleted":true}.
[[nodiscard]] nlohmann::json wireWordJson(const WireWord& word);

} // namespace velmora
