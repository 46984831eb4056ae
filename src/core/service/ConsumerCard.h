#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// One reset card, which refills the allowance. Its source, state, reason and event kinds
// are the service's vocabulary; the page relies only on the event kind "used".
struct ConsumerCard {
    struct Units {
        std::int64_t voice = 0;
        std::int64_t lookup = 0;

        bool operator==(const Units&) const = default;
    };

    struct Event {
        std::string kind = {}; // "used" marks the card's use
        std::int64_t at = 0;
        std::optional<Units> before = {};
        std::optional<Units> after = {};

        bool operator==(const Event&) const = default;
    };

    std::string id = {};
    std::string source = {};
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    std::string state = {};
    std::optional<std::int64_t> usedAt = {};
    std::string reason = {};
    std::optional<std::string> invitee = {};
    std::vector<Event> history = {}; // required, may be empty

    bool operator==(const ConsumerCard&) const = default;
};

// Throws JsonDecodeError.
[[nodiscard]] ConsumerCard decodeConsumerCard(const nlohmann::json& json);

// The reply of resetCards, {"items": [card...]}: the cards in the service's order. Decoding
// is its only check; one bad card fails the whole list. Throws JsonDecodeError.
[[nodiscard]] std::vector<ConsumerCard> decodeCardList(const nlohmann::json& json);

// {"requestId"}: the body of spending a reset card (POST "v1/reset-cards/use"); the request
// identifier (a new UUID per use) goes through the identifier rule first.
[[nodiscard]] nlohmann::json encodeResetCardUse(std::string_view requestId);

} // namespace velmora
