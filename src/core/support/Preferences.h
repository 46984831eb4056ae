#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// Typed preference values by key, kept in one JSON object. A file-backed store writes
// the whole file atomically on every change, so nothing needs flushing at quit; the
// in-memory store stands for "no persistence" (a build that must not touch the user's
// preferences). Used on the UI thread.
class Preferences {
public:
    // Nothing is read or written.
    [[nodiscard]] static Preferences inMemory();
    // Reads `file` now. A file that cannot be read or is not a JSON object is moved aside
    // (never deleted) and the store starts empty; this never throws.
    [[nodiscard]] static Preferences open(std::filesystem::path file);
    // $XDG_CONFIG_HOME/<dataDirectory>/preferences.json
    [[nodiscard]] static std::filesystem::path defaultFile(std::string_view dataDirectory);

    [[nodiscard]] bool isPersistent() const noexcept { return m_file.has_value(); }
    [[nodiscard]] bool contains(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> keys() const;

    // Absent when the key is missing or holds another type.
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const;
    [[nodiscard]] std::optional<double> number(std::string_view key) const; // integers too
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    [[nodiscard]] std::optional<nlohmann::json> value(std::string_view key) const;

    // Changes the value and writes the file. A failed write is logged and the value kept
    // in memory, so the running application still behaves as the user asked.
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

private:
    explicit Preferences(std::optional<std::filesystem::path> file) : m_file(std::move(file)) { }
    void save();

    std::optional<std::filesystem::path> m_file;
    nlohmann::json m_values = nlohmann::json::object();
    bool m_saved = true; // the file holds m_values (the last write did not fail)
};

} // namespace velmora
