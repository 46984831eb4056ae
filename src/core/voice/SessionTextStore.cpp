/*
 * Holds one account's latest text and lookup results; `switchAccount` goes through `clear`, so
 * both are dropped before the new account is set.
 */
#include "voice/SessionTextStore.h"

#include <utility>

namespace velmora {

void SessionTextStore::switchAccount(std::optional<std::string> accountID)
{
    clear();
    m_accountID = std::move(accountID);
}

void SessionTextStore::receive(TextRecord record)
{
    m_current = std::move(record);
}

void SessionTextStore::cacheLookup(std::string key, std::string result)
{
    m_lookupCache.insert_or_assign(std::move(key), std::move(result));
}

void SessionTextStore::clear()
{
    m_current.reset();
    m_lookupCache.clear();
}

} // namespace velmora
