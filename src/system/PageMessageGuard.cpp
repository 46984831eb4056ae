#include "PageMessageGuard.h"

#include <string>

#include "PageAddress.h"
#include "support/Log.h"

namespace velmora {

namespace {

// Every refusal leaves a line naming the rule, never the page's text: a message the page
// believed sent must not vanish without a trace.
std::nullopt_t drop(std::string_view why)
{
    logError(LogCategory::ui, "A message from the page was dropped: " + std::string{why});
    return std::nullopt;
}

} // namespace

std::optional<nlohmann::json> acceptPageMessage(std::string_view pageUri, std::string_view text)
{
    if (pageUri.empty() || !pageFilePath(pageUri))
        return drop("the view is not on a page address");
    // Measured before parsing, so an oversized body costs no parse.
    if (text.size() > kPageMessageLimit)
        return drop("it is over " + std::to_string(kPageMessageLimit) + " bytes");
    auto body = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded())
        return drop("it is not well-formed JSON in UTF-8");
    if (!body.is_object())
        return drop("it is not a JSON object");
    const auto action = body.find("action");
    if (action == body.end() || !action->is_string())
        return drop("it has no string \"action\"");
    return body;
}

} // namespace velmora
