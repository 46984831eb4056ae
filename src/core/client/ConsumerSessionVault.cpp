#include "client/ConsumerSessionVault.h"

#include <utility>

#include "client/ConsumerServiceClient.h"
#include "identity/ApplicationIdentity.h"
#include "runtime/BackgroundExecutor.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

// Larger items are never ours: a session is a URL, an identifier of at most 100
// characters, a token of at most 128 and a number.
constexpr std::size_t kMaxItemBytes = 4096;
constexpr std::size_t kMaxAccountIDCharacters = 100;

} // namespace

struct ConsumerSessionVault::State {
    boost::urls::url endpoint;
    std::string account;
    std::shared_ptr<ConsumerKeychain> backend;

    void validate(const StoredConsumerSession& session, std::int64_t now) const
    {
        if (session.endpoint.buffer() != endpoint.buffer())
            throw SessionVaultError{SessionVaultError::Kind::invalidData, "session of another endpoint"};
        // The JSON writer would replace malformed bytes, storing an identifier other than the
        // one given.
        const auto characters = isValidUtf8(session.accountID) ? graphemeCount(session.accountID) : 0;
        if (characters < 1 || characters > kMaxAccountIDCharacters)
            throw SessionVaultError{SessionVaultError::Kind::invalidData, "account identifier"};
        if (now >= session.expiresAt)
            throw SessionVaultError{SessionVaultError::Kind::invalidData, "session expired"};
        // The token must be one a client of this endpoint would take; its own error passes
        // through.
        ConsumerServiceClient::validate(endpoint, session.token);
    }

    std::optional<StoredConsumerSession> load(std::int64_t now) const
    {
        const auto& service = ApplicationIdentity::secretItemService();
        const auto data = backend->read(service, account);
        if (!data)
            return std::nullopt;
        if (data->size() <= kMaxItemBytes) {
            try {
                auto session = decodeStoredConsumerSession(*data);
                validate(session, now);
                return session;
            } catch (const JsonDecodeError&) {
            } catch (const SessionVaultError&) {
            } catch (const ConsumerServiceError&) {
            }
        }
        // Rejected for whatever reason: remove it so it is not read again. The reason is not
        // reported; the caller simply has no saved session.
        backend->deleteItem(service, account);
        return std::nullopt;
    }

    void save(const StoredConsumerSession& session, std::int64_t now) const
    {
        validate(session, now);
        backend->write(encodeStoredConsumerSession(session), ApplicationIdentity::secretItemService(), account);
    }

    void clear() const { backend->deleteItem(ApplicationIdentity::secretItemService(), account); }
};

ConsumerSessionVault::ConsumerSessionVault(
    boost::urls::url endpoint, std::shared_ptr<ConsumerKeychain> backend, asio::any_io_executor strand)
    : m_strand(std::move(strand))
{
    // A vault exists only for an endpoint a client without a token would take.
    ConsumerServiceClient::validate(endpoint, std::nullopt);
    auto account = ApplicationIdentity::accountKey(endpoint.buffer());
    m_state = std::make_shared<const State>(State{std::move(endpoint), std::move(account), std::move(backend)});
}

const boost::urls::url& ConsumerSessionVault::endpoint() const noexcept
{
    return m_state->endpoint;
}

const std::string& ConsumerSessionVault::account() const noexcept
{
    return m_state->account;
}

// Not coroutines themselves: the work takes the vault's state when the operation is made, so
// the operation never reaches back into the vault, which may be gone by the time it runs.

Awaitable<std::optional<StoredConsumerSession>> ConsumerSessionVault::load(std::int64_t now)
{
    auto work = [state = m_state, now] { return state->load(now); };
    return runOn(m_strand, std::move(work));
}

Awaitable<void> ConsumerSessionVault::save(StoredConsumerSession session, std::int64_t now)
{
    auto work = [state = m_state, session = std::move(session), now] { state->save(session, now); };
    return runOn(m_strand, std::move(work));
}

Awaitable<void> ConsumerSessionVault::clear()
{
    auto work = [state = m_state] { state->clear(); };
    return runOn(m_strand, std::move(work));
}

} // namespace velmora
