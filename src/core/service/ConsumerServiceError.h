#pragma once

#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// The one error of the service client. Only `server` carries something: the service's
// code, never a user text.
class ConsumerServiceError final : public std::exception {
public:
    enum class Kind {
        server, // a reply outside 200 to 299; code() is the envelope's code
        invalidEndpoint, // the endpoint breaks the endpoint rule
        invalidSession, // the bearer token breaks the token rule
        invalidResponse, // a reply we cannot take, or a local argument refused before sending
        network, // the transfer failed
    };

    // `code` belongs to `server` only; it is dropped for the other kinds.
    explicit ConsumerServiceError(Kind kind, std::string code = {});
    [[nodiscard]] static ConsumerServiceError server(std::string code)
    {
        return ConsumerServiceError{Kind::server, std::move(code)};
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const std::string& code() const noexcept { return m_code; } // empty unless server
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); } // for the log

    friend bool operator==(const ConsumerServiceError& a, const ConsumerServiceError& b) noexcept
    {
        return a.m_kind == b.m_kind && a.m_code == b.m_code;
    }

private:
    Kind m_kind;
    std::string m_code;
    std::string m_what;
};

std::ostream& operator<<(std::ostream& out, const ConsumerServiceError& error);

inline constexpr std::string_view kServiceUnavailableCode = "SERVICE_UNAVAILABLE";

// The service-code rule: at most 100 characters, each an ASCII upper-case letter, digit
// or "_". The empty code passes.
[[nodiscard]] bool isServiceCode(std::string_view code) noexcept;

// The code of an error reply: the envelope's {"error":{"code":…}} when it passes the
// service-code rule, else "SERVICE_UNAVAILABLE" (also for a body that is no envelope).
[[nodiscard]] std::string serviceCodeFromEnvelope(std::string_view body);

} // namespace velmora
