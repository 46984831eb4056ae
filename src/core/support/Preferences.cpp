/*
 * Holds preference values as one JSON object in memory and, when a path is set, rewrites the whole
 * file after a change. open loads the object once, and the getters then read memory only. set and
 * remove change memory first and call save afterwards, which records in m_saved whether the disk
 * has caught up.
 */
#include "support/Preferences.h"

#include <chrono>

#include "support/Files.h"
#include "support/JsonFields.h"
#include "support/Log.h"

namespace velmora {

namespace {

std::string stampNow()
{
    // Whole seconds, so two files set aside within one second get the same stamp.
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

} // namespace

Preferences Preferences::inMemory()
{
    return Preferences{std::nullopt};
}

std::filesystem::path Preferences::defaultFile(std::string_view dataDirectory)
{
    return xdgConfigHome() / std::string{dataDirectory} / "preferences.json";
}

Preferences Preferences::open(std::filesystem::path file)
{
    Preferences preferences{file};
    try {
        const auto text = readFileIfExists(file);
        // A missing file is an ordinary first start: nothing is logged, and the path is kept for
        // the first save.
        if (!text)
            return preferences;
        auto parsed = parseJson(*text);
        // Valid JSON such as [1, 2] counts as broken too, because the getters look values up by
        // key.
        if (!parsed.is_object())
            throw JsonDecodeError{"preferences: not an object"};
        // Assigned only after both checks, so a failure leaves the empty object in place.
        preferences.m_values = std::move(parsed);
    } catch (const std::exception& error) {
        // Keep the user's file for inspection and start afresh; a broken file must not
        // stop the application.
        try {
            const auto aside = moveAside(file, stampNow());
            logError(LogCategory::ui,
                "Preferences unreadable (" + std::string{error.what()} + "), moved to " + aside.string());
        } catch (const std::exception& moveError) {
            logError(LogCategory::ui, "Preferences unreadable and not moved aside: " + std::string{moveError.what()});
        }
    }
    return preferences;
}

bool Preferences::contains(std::string_view key) const
{
    return m_values.contains(key);
}

std::vector<std::string> Preferences::keys() const
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_values.items())
        keys.push_back(key);
    return keys;
}

std::optional<bool> Preferences::boolean(std::string_view key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<std::int64_t> Preferences::integer(std::string_view key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    try {
        return jsonInt64(*found, key);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<double> Preferences::number(std::string_view key) const
{
    const auto found = m_values.find(key);
    // True for integers as well as fractions, so a stored 3 reads as 3.0.
    if (found == m_values.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::optional<std::string> Preferences::string(std::string_view key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<nlohmann::json> Preferences::value(std::string_view key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

void Preferences::set(std::string_view key, nlohmann::json value)
{
    // Indexing inserts a null for an absent key. That is why the test below never skips a null: a
    // new key set to null would look unchanged although the file lacks it.
    auto& slot = m_values[std::string{key}];
    // Storing what is already on disk costs a synced write (several at each start) and
    // changes nothing; after a failed write the file is behind, so it is written again.
    if (slot == value && !slot.is_null() && m_saved)
        return;
    slot = std::move(value);
    save();
}

void Preferences::remove(std::string_view key)
{
    // Removing an absent key writes nothing.
    if (m_values.erase(std::string{key}) > 0)
        save();
}

void Preferences::save()
{
    if (!m_file)
        return;
    // Cleared before the write, so that leaving by any exception, even one not caught here, still
    // marks the file as behind.
    m_saved = false;
    try {
        createDirectories(m_file->parent_path(), 0700);
        // With the replace handler, invalid UTF-8 in a value is written as U+FFFD; the strict
        // default would throw a JSON error that the handler below does not catch.
        writeFileAtomically(
            *m_file, m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
        m_saved = true;
    } catch (const FileError& error) {
        logError(LogCategory::ui, std::string{"Preferences not saved: "} + error.what());
    }
}

} // namespace velmora
