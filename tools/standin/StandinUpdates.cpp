#include <fstream>
#include <iterator>

#include "StandinService.h"
#include "support/JsonFields.h"

namespace velmora::standin {

namespace {

// A file name under /download/: one segment of plain characters, so a name never
// reaches another path.
bool isDownloadName(std::string_view name)
{
    if (name.empty() || name.size() > 200 || name.front() == '.')
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

StandinResponse controlError(const std::string& message)
{
    return StandinResponse::json(400, {{"error", {{"code", "BAD_CONTROL"}, {"message", message}}}});
}

} // namespace

void registerUpdateRoutes(RouteTable& routes, StandinState& state)
{
    // The newest client build the service information announces: {"version", "build",
    // "downloadUrl", "sha256"?} as the service sends it, or null for none.
    routes.add("POST", "/_standin/latest-client", kControlRoute, [&state](const StandinRequest& request) {
        try {
            const auto json = parseJson(request.body);
            if (json.is_null()) {
                state.latestClient.reset();
                return StandinResponse::json(200, nlohmann::json::object());
            }
            const JsonFields fields{json, "latestClient"};
            (void)fields.string("version");
            (void)fields.int64("build");
            (void)fields.string("downloadUrl");
            (void)fields.optionalString("sha256");
            state.latestClient = json;
            return StandinResponse::json(200, nlohmann::json::object());
        } catch (const JsonDecodeError& problem) {
            return controlError(problem.what());
        }
    });

    // Serves a package: {"name": "velmora-42.vpkg", "file": "/path/of/the/package"}. The
    // file is read now and kept in memory; the control routes are for local tests only.
    routes.add("POST", "/_standin/downloads", kControlRoute, [&state](const StandinRequest& request) {
        try {
            const auto json = parseJson(request.body);
            const JsonFields fields{json, "download"};
            const auto name = fields.string("name");
            if (!isDownloadName(name))
                throw fields.error("name", "is not a plain file name");
            std::ifstream file{fields.string("file"), std::ios::binary};
            if (!file)
                throw fields.error("file", "cannot be read");
            state.downloads.insert_or_assign(
                name, std::string{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}});
            return StandinResponse::json(200, nlohmann::json::object());
        } catch (const JsonDecodeError& problem) {
            return controlError(problem.what());
        }
    });

    // The download itself, without the service's request rules (any header, no JSON):
    // what a plain web server would do. Faults and the request log apply as to a service
    // route, so tests can cut, delay or redirect it.
    constexpr RouteRules kDownload{.authorization = Authorization::optional, .checked = false};
    routes.add("GET", "/download/:name", kDownload, [&state](const StandinRequest& request) {
        const auto found = state.downloads.find(request.parameters.at("name"));
        if (found == state.downloads.end())
            return StandinResponse::error(404, "NOT_FOUND");
        return StandinResponse{
            .status = 200, .body = found->second, .headers = {{"Content-Type", "application/octet-stream"}}};
    });
}

} // namespace velmora::standin
