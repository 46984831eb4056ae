#pragma once

#include <optional>
#include <string>

#include "app/model/Login.h"

namespace velmora {

// Puts the login into a state a service check or an earlier step would have left, for a
// test to start from.
struct LoginTesting {
    Login& login;

    [[nodiscard]] Published<bool>& smsAvailable() const { return login.m_smsAvailable; }
    [[nodiscard]] Published<bool>& demoMode() const { return login.m_demoMode; }
    [[nodiscard]] Published<bool>& busy() const { return login.m_busy; }
    [[nodiscard]] Published<int>& trialDays() const { return login.m_trialDays; }
    [[nodiscard]] Published<std::string>& code() const { return login.m_code; }
    [[nodiscard]] Published<std::string>& intent() const { return login.m_intent; }
    [[nodiscard]] Published<std::string>& inviteCode() const { return login.m_inviteCode; }
    [[nodiscard]] Published<std::string>& heardFrom() const { return login.m_heardFrom; }
    [[nodiscard]] Published<std::string>& suggest() const { return login.m_suggest; }
    [[nodiscard]] Published<std::int64_t>& smsRetryAt() const { return login.m_smsRetryAt; }
    [[nodiscard]] Published<LoginNotice>& notice() const { return login.m_notice; }
    [[nodiscard]] Published<std::optional<InviteOutcomeNotice>>& inviteOutcome() const { return login.m_inviteOutcome; }
    [[nodiscard]] std::optional<ConsumerSMSChallenge>& challenge() const { return login.m_challenge; }
    // A challenge that is never sent (it expired long ago), or none.
    void holdChallenge(bool held) const
    {
        login.m_challenge
            = held ? std::optional{ConsumerSMSChallenge{.challengeId = "test", .expiresAt = 0}} : std::nullopt;
    }
};

} // namespace velmora
