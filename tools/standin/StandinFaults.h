#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "RouteTable.h"

namespace velmora::standin {

enum class Drop {
    none,
    beforeReply, // read the request, then close without a byte of reply
    midReply, // send the first half of the reply's bytes, then close
};

// A scripted misbehaviour for the requests to one path (README.md lists the JSON keys).
struct Fault {
    std::optional<std::string> method = {}; // none: any method
    std::string path; // exact path, without query
    int times = 1; // how many requests it applies to
    bool always = false; // until the faults are cleared
    std::chrono::milliseconds delay{0}; // before anything is sent
    Drop drop = Drop::none;
    std::optional<int> status = {};
    std::optional<std::string> body = {};
    std::optional<std::string> redirect = {}; // a Location; the status defaults to 302
    std::vector<int> interim = {}; // 1xx replies sent before the final one
    bool chunked = false; // the body in chunks, without Content-Length

    // Whether the fault brings its own reply instead of the route's.
    [[nodiscard]] bool replaces() const noexcept { return status || body || redirect; }
    [[nodiscard]] StandinResponse response() const;
};

// Throws std::invalid_argument naming what is wrong.
[[nodiscard]] Fault parseFault(const nlohmann::json& json);

// A JSON object text of exactly `bytes` bytes (at least 12), or that many "x" for fewer.
[[nodiscard]] std::string paddedJson(std::size_t bytes);

// The scripted faults, in the order they were added. Used on the server's one thread.
class FaultScript {
public:
    void add(Fault fault) { m_faults.push_back(std::move(fault)); }
    void clear() { m_faults.clear(); }
    // The first fault for this request, counted as used.
    [[nodiscard]] std::optional<Fault> take(std::string_view method, std::string_view path);

private:
    std::vector<Fault> m_faults;
};

// The newest service requests received (control requests excluded), so tests can count
// sends. Bounded, since `make run` keeps the stand-in up for hours: past `capacity` the
// oldest entry goes.
class RequestLog {
public:
    static constexpr std::size_t kDefaultCapacity = 10'000;

    struct Entry {
        std::string method;
        std::string path;
        std::vector<StandinHeader> headers;
        std::string body;
        bool abandoned = false; // the client closed the connection before the reply
        bool replyCut = false; // the client closed it before the whole reply was written
    };

    explicit RequestLog(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity == 0 ? 1 : capacity) { }

    // The entry's number, for the marks below; numbers are never reused, so marking an
    // entry that has since left the log does nothing.
    std::uint64_t record(const StandinRequest& request);
    void markAbandoned(std::uint64_t number);
    void markReplyCut(std::uint64_t number);
    void clear();
    [[nodiscard]] std::size_t size() const noexcept { return m_entries.size(); }
    [[nodiscard]] nlohmann::json json() const;

private:
    Entry* find(std::uint64_t number);

    std::size_t m_capacity;
    std::deque<Entry> m_entries;
    std::uint64_t m_first = 0; // the number of m_entries.front()
};

} // namespace velmora::standin
