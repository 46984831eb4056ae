/*
 * Holds secrets in a map behind one mutex. The interface calls read, write and deleteItem first
 * pass through record, which logs the call and throws if that operation is set to fail; only then
 * do they touch the items. The test's own put, item and itemCount skip that step, so they leave no
 * trace and work during a scripted failure.
 */
#include "support/FakeConsumerKeychain.h"

#include "service/SessionVaultError.h"

namespace velmora {

void FakeConsumerKeychain::put(std::string_view service, std::string_view account, std::string data)
{
    const std::lock_guard lock{m_mutex};
    m_items.insert_or_assign(Key{service, account}, std::move(data));
}

std::optional<std::string> FakeConsumerKeychain::item(std::string_view service, std::string_view account) const
{
    const std::lock_guard lock{m_mutex};
    const auto found = m_items.find(Key{service, account});
    return found == m_items.end() ? std::nullopt : std::optional{found->second};
}

std::size_t FakeConsumerKeychain::itemCount() const
{
    const std::lock_guard lock{m_mutex};
    return m_items.size();
}

void FakeConsumerKeychain::fail(Operation operation, SessionVaultError::Kind kind)
{
    const std::lock_guard lock{m_mutex};
    // Each operation has its own entry, and a second call replaces the kind: failing writes leaves
    // reads working.
    m_failing.insert_or_assign(operation, kind);
}

void FakeConsumerKeychain::succeed(Operation operation)
{
    const std::lock_guard lock{m_mutex};
    m_failing.erase(operation);
}

std::vector<FakeConsumerKeychain::Call> FakeConsumerKeychain::calls() const
{
    const std::lock_guard lock{m_mutex};
    // A copy made under the lock, so the test can examine it while other threads keep calling.
    return m_calls;
}

void FakeConsumerKeychain::clearCalls()
{
    // Forgets only the record; items and scripted failures stay.
    const std::lock_guard lock{m_mutex};
    m_calls.clear();
}

// The caller must already hold m_mutex: it is not recursive, so locking here again would be an
// error.
void FakeConsumerKeychain::record(Operation operation, std::string_view service, std::string_view account)
{
    // Logged before the throw, so a failed call is in the record as well.
    m_calls.push_back(Call{operation, std::string{service}, std::string{account}});
    if (const auto failing = m_failing.find(operation); failing != m_failing.end())
        throw SessionVaultError{failing->second, "scripted failure"};
}

std::optional<std::string> FakeConsumerKeychain::read(std::string_view service, std::string_view account)
{
    const std::lock_guard lock{m_mutex};
    record(Operation::read, service, account);
    const auto found = m_items.find(Key{service, account});
    return found == m_items.end() ? std::nullopt : std::optional{found->second};
}

void FakeConsumerKeychain::write(std::string_view data, std::string_view service, std::string_view account)
{
    const std::lock_guard lock{m_mutex};
    // Must come before the map changes: a throw here leaves the old item in place, and the guard
    // releases the lock.
    record(Operation::write, service, account);
    m_items.insert_or_assign(Key{service, account}, std::string{data});
}

void FakeConsumerKeychain::deleteItem(std::string_view service, std::string_view account)
{
    const std::lock_guard lock{m_mutex};
    record(Operation::deleteItem, service, account);
    // Erasing a missing item does nothing and raises no error.
    m_items.erase(Key{service, account});
}

} // namespace velmora
