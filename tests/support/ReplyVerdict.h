#pragma once

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/ServiceCheckError.h"
#include "support/JsonFields.h"

namespace velmora {

// How a record check ended, so a table can name the outcome it expects: the client turns
// `undecodable` and `invalidResponse` alike into ConsumerServiceError::invalidResponse,
// but a test should still see which rule caught the reply.
enum class ReplyVerdict { accepted, undecodable, invalidResponse, invalidSession, invalidEndpoint };

inline std::ostream& operator<<(std::ostream& out, ReplyVerdict verdict)
{
    switch (verdict) {
    case ReplyVerdict::accepted:
        return out << "accepted";
    case ReplyVerdict::undecodable:
        return out << "undecodable";
    case ReplyVerdict::invalidResponse:
        return out << "invalidResponse";
    case ReplyVerdict::invalidSession:
        return out << "invalidSession";
    case ReplyVerdict::invalidEndpoint:
        return out << "invalidEndpoint";
    }
    return out;
}

template <typename Check> ReplyVerdict verdictOf(Check&& check)
{
    try {
        std::forward<Check>(check)();
        return ReplyVerdict::accepted;
    } catch (const JsonDecodeError&) {
        return ReplyVerdict::undecodable;
    } catch (const ServiceCheckError& error) {
        switch (error.kind()) {
        case ServiceCheckError::Kind::invalidResponse:
            return ReplyVerdict::invalidResponse;
        case ServiceCheckError::Kind::invalidSession:
            return ReplyVerdict::invalidSession;
        case ServiceCheckError::Kind::invalidEndpoint:
            return ReplyVerdict::invalidEndpoint;
        }
        throw;
    }
}

// One row of a reply table: how to spoil a good reply, and what the check must say.
struct ReplyCase {
    const char* why;
    std::function<void(nlohmann::json&)> change;
    ReplyVerdict expected;
};

// Runs `check` on `good` changed by each case.
template <typename Check>
void expectVerdicts(const nlohmann::json& good, std::initializer_list<ReplyCase> cases, Check&& check)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = good;
        c.change(reply);
        EXPECT_EQ(verdictOf([&] { (void)check(reply); }), c.expected) << reply.dump();
    }
}

// A string of `count` copies of `unit` (a character, possibly several code points).
inline std::string repeated(std::string_view unit, std::size_t count)
{
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

} // namespace velmora
