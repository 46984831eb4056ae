#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ConsumerKeychain.h"
#include "service/SessionVaultError.h"

namespace velmora {

// An in-memory secret store driven by the test: items by service and account, scripted
// failures per operation, and a record of every call. Thread-safe, since the vault calls
// it from its strand.
class FakeConsumerKeychain final : public ConsumerKeychain {
public:
    enum class Operation { read, write, deleteItem };

    struct Call {
        Operation operation = Operation::read;
        std::string service = {};
        std::string account = {};
        bool operator==(const Call&) const = default;
    };

    void put(std::string_view service, std::string_view account, std::string data);
    [[nodiscard]] std::optional<std::string> item(std::string_view service, std::string_view account) const;
    [[nodiscard]] std::size_t itemCount() const;

    // Every later call of `operation` throws SessionVaultError(kind), until `succeed` is
    // called; the item stays as it was.
    void fail(Operation operation, SessionVaultError::Kind kind = SessionVaultError::Kind::unavailable);
    void succeed(Operation operation);

    [[nodiscard]] std::vector<Call> calls() const;
    void clearCalls();

    [[nodiscard]] std::optional<std::string> read(std::string_view service, std::string_view account) override;
    void write(std::string_view data, std::string_view service, std::string_view account) override;
    void deleteItem(std::string_view service, std::string_view account) override;

private:
    using Key = std::pair<std::string, std::string>;

    void record(Operation operation, std::string_view service, std::string_view account);

    mutable std::mutex m_mutex;
    std::map<Key, std::string> m_items;
    std::map<Operation, SessionVaultError::Kind> m_failing;
    std::vector<Call> m_calls;
};

} // namespace velmora
