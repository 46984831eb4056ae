#include "service/SessionVaultError.h"

#include <utility>

namespace velmora {

namespace {

std::string describe(SessionVaultError::Kind kind, const std::string& detail)
{
    std::string text
        = kind == SessionVaultError::Kind::unavailable ? "session store unavailable" : "invalid session data";
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

} // namespace

SessionVaultError::SessionVaultError(Kind kind, std::string detail) : m_kind(kind), m_what(describe(kind, detail))
{
}

} // namespace velmora
