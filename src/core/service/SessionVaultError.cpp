/*
 * Builds the text of a session store error once, in the constructor, so that what() only has to
 * return a pointer, valid as long as the error object is unchanged.
 */
#include "service/SessionVaultError.h"

#include <utility>

namespace velmora {

namespace {

std::string describe(SessionVaultError::Kind kind, const std::string& detail)
{
    std::string text;
    switch (kind) {
    case SessionVaultError::Kind::unavailable:
        text = "session store unavailable";
        break;
    case SessionVaultError::Kind::invalidData:
        text = "invalid session data";
        break;
    case SessionVaultError::Kind::noStore:
        text = "no session store on this desktop";
        break;
    }
    // For invalidData with the detail "bad token" the text is "invalid session data: bad token";
    // an empty detail leaves no trailing colon.
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

} // namespace

SessionVaultError::SessionVaultError(Kind kind, std::string detail) : m_kind(kind), m_what(describe(kind, detail))
{
}

} // namespace velmora
