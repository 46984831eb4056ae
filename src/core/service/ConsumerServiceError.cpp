/*
 * Implements the client's error type and picks the code out of an error reply. The constructor
 * settles kind, code and log text together, so what() and the stream operator only read them.
 * Reading an envelope falls back to kServiceUnavailableCode at each step that finds the wrong
 * shape.
 */
#include "service/ConsumerServiceError.h"

#include <cstddef>
#include <ostream>

#include "support/JsonFields.h"

namespace velmora {

namespace {

using Kind = ConsumerServiceError::Kind;

constexpr std::size_t kMaxServiceCodeLength = 100;

std::string_view kindText(Kind kind) noexcept
{
    switch (kind) {
    case Kind::server:
        return "server";
    case Kind::invalidEndpoint:
        return "invalidEndpoint";
    case Kind::invalidSession:
        return "invalidSession";
    case Kind::invalidResponse:
        return "invalidResponse";
    case Kind::network:
        return "network";
    }
    return "network";
}

} // namespace

ConsumerServiceError::ConsumerServiceError(Kind kind, std::string code)
    : m_kind(kind), m_code(kind == Kind::server ? std::move(code) : std::string{})
{
    // A server error with code "NOT_FOUND" reads "ConsumerServiceError.server(NOT_FOUND)". A
    // network error given the same code reads "ConsumerServiceError.network", and its code() is
    // empty.
    m_what = "ConsumerServiceError." + std::string{kindText(kind)};
    if (kind == Kind::server)
        m_what += "(" + m_code + ")";
}

std::ostream& operator<<(std::ostream& out, const ConsumerServiceError& error)
{
    return out << error.what();
}

bool isServiceCode(std::string_view code) noexcept
{
    // Characters first, then the length, as the service documents its codes.
    for (const char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return code.size() <= kMaxServiceCodeLength;
}

std::string serviceCodeFromEnvelope(std::string_view body)
{
    try {
        const auto json = parseJson(body);
        if (!json.is_object())
            return std::string{kServiceUnavailableCode};
        const auto error = json.find("error");
        if (error == json.end() || !error->is_object())
            return std::string{kServiceUnavailableCode};
        const auto code = error->find("code");
        // The type check has to come before get<std::string>, which throws the JSON library's own
        // type error on a non-string, and the handler below catches only JsonDecodeError.
        if (code == error->end() || !code->is_string())
            return std::string{kServiceUnavailableCode};
        auto text = code->get<std::string>();
        return isServiceCode(text) ? text : std::string{kServiceUnavailableCode};
    } catch (const JsonDecodeError&) {
        return std::string{kServiceUnavailableCode};
    }
}

} // namespace velmora
