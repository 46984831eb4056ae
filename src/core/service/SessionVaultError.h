#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace velmora {

// The error of the saved login session: its store could not be used, or a session or a
// stored item failed the vault's checks. `noStore`: this desktop has no store at all (no
// Secret Service, or one without a default collection), so nothing was or can be saved
// there; `unavailable`: a store that exists failed or stayed locked. Two errors are equal when their kinds are; the
// detail is for the log only and never reaches the user.
class SessionVaultError final : public std::exception {
public:
    enum class Kind { unavailable, invalidData, noStore };

    explicit SessionVaultError(Kind kind, std::string detail = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const SessionVaultError& left, const SessionVaultError& right) noexcept
    {
        return left.m_kind == right.m_kind;
    }

private:
    Kind m_kind;
    std::string m_what;
};

} // namespace velmora

template <> struct std::hash<velmora::SessionVaultError> {
    std::size_t operator()(const velmora::SessionVaultError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
