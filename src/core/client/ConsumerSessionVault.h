#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/url.hpp>

#include "client/ConsumerKeychain.h"
#include "client/StoredConsumerSession.h"
#include "runtime/Asio.h"
#include "service/SessionVaultError.h"

namespace velmora {

// The one saved login session of this build and service endpoint, kept in the secret store
// under the service ApplicationIdentity::secretItemService() and the account
// ApplicationIdentity::accountKey(endpoint text). It keeps nothing in memory: every load
// reads the store afresh.
//
// A serialised object: every operation, its checks and its store calls run as one piece of
// work on the vault's strand, so a load, a save and a clear never overlap. The awaiting
// coroutine resumes on its own executor. An operation that has begun runs to its end even
// when its caller is cancelled (the caller then sees Cancelled), and even when the vault
// itself is destroyed meanwhile.
class ConsumerSessionVault {
public:
    // `strand` runs the operations one at a time (BlockingExecutor::makeStrand() in the
    // application). Throws ConsumerServiceError(invalidEndpoint) when a service client
    // without a token would refuse `endpoint`; the store is not touched then.
    ConsumerSessionVault(
        boost::urls::url endpoint, std::shared_ptr<ConsumerKeychain> backend, asio::any_io_executor strand);

    [[nodiscard]] const boost::urls::url& endpoint() const noexcept;
    // The store's account name for this endpoint.
    [[nodiscard]] const std::string& account() const noexcept;

    // The saved session, or nothing when there is none. A stored item that is too large,
    // damaged, for another endpoint, expired at `now` (milliseconds since 1970) or otherwise
    // fails the checks is deleted and reads as nothing. Throws SessionVaultError(unavailable)
    // when the store cannot be read, or cannot delete a rejected item.
    [[nodiscard]] Awaitable<std::optional<StoredConsumerSession>> load(std::int64_t now);

    // Checks `session` against `now` and stores it, replacing any saved one. Throws
    // SessionVaultError(invalidData) for another endpoint, an account identifier that is
    // not 1 to 100 characters or an expired session (checked in that order);
    // ConsumerServiceError(invalidSession) for a token a service client would refuse;
    // SessionVaultError(unavailable) when the store fails. Nothing is written when a check
    // fails.
    [[nodiscard]] Awaitable<void> save(StoredConsumerSession session, std::int64_t now);

    // Deletes the saved session; none saved is not an error. Throws
    // SessionVaultError(unavailable).
    [[nodiscard]] Awaitable<void> clear();

private:
    struct State;
    std::shared_ptr<const State> m_state;
    asio::any_io_executor m_strand;
};

} // namespace velmora
