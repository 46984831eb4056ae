#pragma once

#include <map>
#include <optional>
#include <string>

#include "voice/TextRecord.h"

namespace velmora {

// The signed-in account's texts, in memory only: the latest finished text and a cache of
// lookup results. One store lives as long as the application model, which switches it at
// every account change, so nothing of one account is ever shown to the next. Nothing
// survives a switch or the process. UI thread only; no lock.
class SessionTextStore {
public:
    // Drops the current record and the lookup cache, then belongs to `accountID` (nothing
    // when signed out). Switching to the same account empties the store all the same.
    void switchAccount(std::optional<std::string> accountID);
    // Makes `record` the current text, replacing any earlier one. The store keeps its own
    // copy.
    void receive(TextRecord record);
    // Stores `result` under `key`, replacing an earlier entry.
    void cacheLookup(std::string key, std::string result);
    // Empties the store and keeps the account.
    void clear();

    [[nodiscard]] const std::optional<std::string>& accountID() const noexcept { return m_accountID; }
    [[nodiscard]] const std::optional<TextRecord>& current() const noexcept { return m_current; }
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& lookupCache() const noexcept
    {
        return m_lookupCache;
    }

private:
    std::optional<std::string> m_accountID;
    std::optional<TextRecord> m_current;
    std::map<std::string, std::string, std::less<>> m_lookupCache;
};

} // namespace velmora
