/*
 * Turns JSON descriptions of faults into Fault values, picks the one that applies to a request,
 * and keeps a bounded log of requests. parseFault checks the object key by key and throws at the
 * first problem, so a caller gets a complete fault or none. FaultScript::take then matches by
 * method and path and uses up the fault's count, and Fault::response builds the status, headers
 * and body; delay, drop, interim and chunked are only carried in the Fault. The log is independent
 * of the faults: record returns a number, and the mark methods use it later to find the entry
 * again.
 */
#include "StandinFaults.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::standin {

namespace {

[[noreturn]] void refuse(const std::string& problem)
{
    throw std::invalid_argument{"fault: " + problem};
}

// The key must be present: at() throws nlohmann's own exception for a missing one, so optional
// keys are tested with contains first. The range is checked on the 64-bit value, before it is
// narrowed to int. A number written as 3.0 is refused, since it is stored as floating point.
int integer(const nlohmann::json& json, const char* key, int min, int max)
{
    const auto& value = json.at(key);
    if (!value.is_number_integer() || value.get<std::int64_t>() < min || value.get<std::int64_t>() > max)
        refuse(std::string{key} + " must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    return value.get<int>();
}

std::string text(const nlohmann::json& json, const char* key)
{
    const auto& value = json.at(key);
    if (!value.is_string())
        refuse(std::string{key} + " must be a string");
    return value.get<std::string>();
}

} // namespace

StandinResponse Fault::response() const
{
    // An explicit status wins even with a redirect; without one, a redirect gives 302 and anything
    // else 200.
    StandinResponse response{.status = status.value_or(redirect ? 302 : 200), .body = body.value_or("")};
    if (redirect) {
        response.headers.push_back({"Location", *redirect});
        // A body that was given, even an empty one, is kept as it is and gets no Content-Type; the
        // HTML page stands in only when there is none.
        if (!body) {
            response.headers.push_back({"Content-Type", "text/html"});
            response.body = "<html><body>Moved to <a href=\"" + *redirect + "\">here</a></body></html>";
        }
    }
    return response;
}

Fault parseFault(const nlohmann::json& json)
{
    if (!json.is_object())
        refuse("not an object");
    static const std::vector<std::string> known = {"method", "path", "times", "always", "delayMs", "drop", "status",
        "body", "json", "bodyBytes", "redirect", "interim", "chunked"};
    // Refusing unknown keys makes a misspelt option fail here instead of being silently ignored. A
    // new option must therefore be added to the list above as well as parsed below.
    for (const auto& [key, value] : json.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            refuse("unknown key " + key);
    }
    Fault fault;
    fault.path = text(json, "path");
    if (fault.path.empty() || fault.path.front() != '/')
        refuse("path must start with /");
    if (json.contains("method"))
        fault.method = text(json, "method");
    if (json.contains("times"))
        fault.times = integer(json, "times", 1, 1'000'000);
    if (json.contains("always")) {
        if (!json["always"].is_boolean())
            refuse("always must be true or false");
        fault.always = json["always"].get<bool>();
    }
    if (json.contains("delayMs"))
        fault.delay = std::chrono::milliseconds{integer(json, "delayMs", 0, 600'000)};
    if (json.contains("drop")) {
        const auto drop = text(json, "drop");
        if (drop == "beforeReply")
            fault.drop = Drop::beforeReply;
        else if (drop == "midReply")
            fault.drop = Drop::midReply;
        else
            refuse("drop must be beforeReply or midReply");
    }
    if (json.contains("status"))
        fault.status = integer(json, "status", 100, 999);
    // All three keys fill the same fault.body, so without this count a later one would overwrite
    // an earlier one.
    const int bodies = static_cast<int>(json.contains("body")) + static_cast<int>(json.contains("json"))
        + static_cast<int>(json.contains("bodyBytes"));
    if (bodies > 1)
        refuse("give one of body, json and bodyBytes");
    if (json.contains("body"))
        fault.body = text(json, "body");
    // The value is serialized again, so the string "a" becomes a body of three characters, quotes
    // included.
    if (json.contains("json"))
        fault.body = json["json"].dump();
    if (json.contains("bodyBytes"))
        fault.body = paddedJson(static_cast<std::size_t>(integer(json, "bodyBytes", 0, 16 * 1024 * 1024)));
    if (json.contains("redirect"))
        fault.redirect = text(json, "redirect");
    if (json.contains("interim")) {
        if (!json["interim"].is_array())
            refuse("interim must be an array of 1xx statuses");
        for (const auto& status : json["interim"]) {
            if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 199)
                refuse("interim must be an array of 1xx statuses");
            fault.interim.push_back(status.get<int>());
        }
    }
    if (json.contains("chunked")) {
        if (!json["chunked"].is_boolean())
            refuse("chunked must be true or false");
        fault.chunked = json["chunked"].get<bool>();
    }
    return fault;
}

// Returns exactly `bytes` characters. The frame takes 10, so 20 gives ten x's inside the JSON
// object, and 11 is the smallest size that yields JSON. Below that the result is plain x's, and 0
// gives an empty string.
std::string paddedJson(std::size_t bytes)
{
    constexpr std::string_view head = R"({"pad":")";
    constexpr std::string_view tail = R"("})";
    if (bytes < head.size() + tail.size() + 1)
        return std::string(bytes, 'x');
    return std::string{head} + std::string(bytes - head.size() - tail.size(), 'x') + std::string{tail};
}

// The first match in script order wins, so an `always` fault hides later ones for the same
// requests. A fault without a method matches any method; the path must be equal in full.
std::optional<Fault> FaultScript::take(std::string_view method, std::string_view path)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->path != path || (it->method && *it->method != method))
            continue;
        // Copied first, because the erase below destroys the element.
        auto fault = *it;
        // An `always` fault skips the countdown. With times 2, the first take leaves 1 and the
        // second reaches 0 and removes the fault.
        if (!it->always && --it->times == 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

std::uint64_t RequestLog::record(const StandinRequest& request)
{
    // At capacity the oldest entry makes room, and m_first moves with it so that the remaining
    // entries keep their numbers.
    if (m_entries.size() == m_capacity) {
        m_entries.pop_front();
        ++m_first;
    }
    m_entries.push_back({request.method, request.path, request.headers, request.body});
    return m_first + m_entries.size() - 1;
}

RequestLog::Entry* RequestLog::find(std::uint64_t number)
{
    // m_first is the number of the oldest entry held: with m_first 5 and three entries, 5 to 7 are
    // found. The first test must come first, as the unsigned subtraction would wrap for a smaller
    // number.
    if (number < m_first || number - m_first >= m_entries.size())
        return nullptr;
    return &m_entries[static_cast<std::size_t>(number - m_first)];
}

void RequestLog::markAbandoned(std::uint64_t number)
{
    // The entry may have been dropped or cleared since it was recorded; the mark is then ignored.
    if (auto* entry = find(number))
        entry->abandoned = true;
}

void RequestLog::markReplyCut(std::uint64_t number)
{
    if (auto* entry = find(number))
        entry->replyCut = true;
}

void RequestLog::clear()
{
    // Numbering continues past the cleared entries, so a number handed out earlier finds nothing
    // rather than a newer request. The size must be added before the entries are cleared.
    m_first += m_entries.size();
    m_entries.clear();
}

nlohmann::json RequestLog::json() const
{
    auto entries = nlohmann::json::array();
    for (const auto& entry : m_entries) {
        // An array of name and value pairs, not an object keyed by name, keeps repeated headers
        // and their order.
        auto headers = nlohmann::json::array();
        for (const auto& header : entry.headers)
            headers.push_back({{"name", header.name}, {"value", header.value}});
        entries.push_back({{"method", entry.method}, {"path", entry.path}, {"headers", headers}, {"body", entry.body},
            {"abandoned", entry.abandoned}, {"replyCut", entry.replyCut}});
    }
    return entries;
}

} // namespace velmora::standin
