#include "PageMessageGuard.h"

#include "PageAddress.h"

namespace velmora {

std::optional<nlohmann::json> acceptPageMessage(std::string_view pageUri, std::string_view text)
{
    if (pageUri.empty() || !pageFilePath(pageUri))
        return std::nullopt;
    // Measured before parsing, so an oversized body costs no parse.
    if (text.size() > kPageMessageLimit)
        return std::nullopt;
    auto body = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    const auto action = body.find("action");
    if (action == body.end() || !action->is_string())
        return std::nullopt;
    return body;
}

} // namespace velmora
