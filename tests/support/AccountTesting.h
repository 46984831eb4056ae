#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/Account.h"

namespace velmora {

// Puts the account into a state a refresh, a sign-in or an earlier step would have left,
// for a test to start from.
struct AccountTesting {
    Account& account;

    [[nodiscard]] Published<std::optional<ConsumerAccountSnapshot>>& snapshot() const { return account.m_snapshot; }
    [[nodiscard]] Published<std::vector<ConsumerDevice>>& devices() const { return account.m_devices; }
    [[nodiscard]] Published<bool>& deviceBusy() const { return account.m_deviceBusy; }
    [[nodiscard]] Published<bool>& cardBusy() const { return account.m_cardBusy; }
    [[nodiscard]] Published<AccountNotice>& notice() const { return account.m_notice; }
    [[nodiscard]] Published<bool>& fixtureSession() const { return account.m_fixtureSession; }
    [[nodiscard]] Published<std::vector<ConsumerCard>>& cardItems() const { return account.m_cardItems; }
    [[nodiscard]] Published<CardNotice>& cardNotice() const { return account.m_cardNotice; }
    [[nodiscard]] std::int64_t& lastRefresh() const { return account.m_lastRefresh; }
};

// A line carrying a text of the test's own: the service's sentence in a failed deletion's line.
inline AccountNotice accountLine(std::string text)
{
    return AccountNotice{AccountNoticeKind::deletionFailed, std::move(text)};
}

} // namespace velmora
