#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A reply that decoded but says what the protocol does not allow, a local argument refused
// before anything is sent, or an endpoint no stream address can be formed from. The kinds
// match the client's error cases one to one; the client turns this error into
// ConsumerServiceError of the same kind (and JsonDecodeError into invalidResponse).
// The text names the record and the check, for the log; it never reaches the user.
class ServiceCheckError final : public std::runtime_error {
public:
    enum class Kind { invalidEndpoint, invalidSession, invalidResponse };

    ServiceCheckError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) { }

    // The usual case: rejected service data or rejected local input.
    [[nodiscard]] static ServiceCheckError invalidResponse(const std::string& what)
    {
        return ServiceCheckError{Kind::invalidResponse, what};
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

} // namespace velmora
