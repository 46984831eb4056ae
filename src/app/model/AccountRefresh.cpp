// The account: refresh, reset cards, devices and feedback.
#include <algorithm>
#include <utility>

#include "app/model/Account.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

// Rethrowing is how the type behind an exception_ptr is examined. Only these two server codes end
// the session; a connection failure or another server code leaves the user signed in.
bool endsTheSession(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConsumerServiceError& error) {
        return error.kind() == ConsumerServiceError::Kind::server
            && (error.code() == "UNAUTHORIZED" || error.code() == "ACCOUNT_UNAVAILABLE");
    } catch (...) {
        return false;
    }
}

// Anything that is not a server answer becomes checkConnection, including exceptions of other
// types. A server code not named here becomes tryLater.
CardNotice::Kind resetCardNotice(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConsumerServiceError& error) {
        if (error.kind() != ConsumerServiceError::Kind::server)
            return CardNotice::Kind::checkConnection;
        if (error.code() == "CARD_TRIAL_PERIOD")
            return CardNotice::Kind::trialPeriod;
        if (error.code() == "NO_RESET_CARD")
            return CardNotice::Kind::noCard;
        return CardNotice::Kind::tryLater;
    } catch (...) {
        return CardNotice::Kind::checkConnection;
    }
}

bool isServerCode(const std::exception_ptr& failure, std::string_view code)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConsumerServiceError& error) {
        return error.kind() == ConsumerServiceError::Kind::server && error.code() == code;
    } catch (...) {
        return false;
    }
}

} // namespace

Awaitable<void> Account::refresh()
{
    // A copy, because clear() may reset m_client while this run is suspended.
    const auto client = m_client;
    if (!client)
        co_return;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    // The account generation is only read, the refresh generation is moved. A second refresh thus
    // makes the first one stale, while an account change makes both stale.
    const auto account = m_generation.current();
    const auto refresh = m_refreshGeneration.next();

    // Both results are collected in locals first. If the snapshot arrives but the device list
    // fails, neither is published.
    std::optional<ConsumerAccountSnapshot> fresh;
    std::vector<ConsumerDevice> freshDevices;
    std::exception_ptr failure;
    try {
        fresh = co_await client->snapshot();
        freshDevices = co_await client->devices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!m_generation.isCurrent(account) || !m_refreshGeneration.isCurrent(refresh))
        co_return; // a newer refresh or an account change took over
    if (failure) {
        if (isCancellation(failure))
            co_return;
        if (endsTheSession(failure)) {
            if (!m_fixtureSession && m_vault)
                (void)co_await clearVault();
            // Clearing the vault suspends, so the account is checked again. Without this a sign-in
            // made meanwhile would be cleared in place of the ended session.
            if (!m_generation.isCurrent(account))
                co_return;
            clear();
        }
        // Written after clear(), and used both for an ended session and for a failure that leaves
        // the account signed in.
        m_notice = AccountNotice{AccountNoticeKind::refreshFailed};
        co_return;
    }

    m_snapshot = std::move(fresh);
    m_devices = std::move(freshDevices);
    m_notice = AccountNotice{};
    m_lastRefresh = m_services.wall->nowMilliseconds();

    // Cards and service information are extras: their failure does not undo the snapshot published
    // above and shows no notice.
    std::optional<std::vector<ConsumerCard>> cards;
    try {
        cards = co_await client->resetCards();
    } catch (const std::exception&) {
        // The list stays as it was.
    }
    if (cards && m_generation.isCurrent(account))
        m_cardItems = std::move(*cards);

    std::optional<ConsumerServiceInfo> info;
    try {
        info = co_await client->serviceInfo();
    } catch (const std::exception&) {
    }
    // A capability the service does not mention counts as not offered. When the request itself
    // failed the hook is not called, so no new availability is reported.
    if (info && m_generation.isCurrent(account) && m_hooks.availability)
        m_hooks.availability(
            info->capabilities.translate.value_or(false), info->capabilities.dictionary.value_or(false));
    if (m_hooks.syncWords)
        m_hooks.syncWords();
}

Awaitable<void> Account::refreshIfAlive(std::weak_ptr<Account> weak)
{
    std::optional<Awaitable<void>> run;
    if (const auto self = weak.lock())
        run.emplace(self->refresh());
    if (run)
        co_await std::move(*run);
}

Awaitable<void> Account::useResetCard()
{
    // m_cardBusy keeps a second request from starting while the first is under way.
    if (!m_client || m_cardBusy || !m_snapshot.get())
        co_return;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    const auto client = m_client;
    const auto generation = m_generation.current();
    m_cardBusy = true;
    m_cardNotice.modify([](CardNotice& notice) { notice.kind = CardNotice::Kind::none; });

    std::exception_ptr failure;
    try {
        co_await client->useResetCard(randomUuid());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!m_generation.isCurrent(generation)) {
        m_cardBusy = false;
        co_return;
    }
    if (!failure) {
        // Refreshed before the notice is set, so the page says the card was used only after the
        // reload has been tried.
        co_await refresh();
        m_cardNotice = CardNotice{.kind = CardNotice::Kind::used, .isError = false};
        m_cardBusy = false;
        co_return;
    }
    m_cardNotice = CardNotice{.kind = resetCardNotice(failure), .isError = true};
    // The service has no card left, so the list on the page is out of date and is loaded again. An
    // ordinary refresh writes the account line, not the card line, so the notice above stays.
    if (isServerCode(failure, "NO_RESET_CARD"))
        co_await refresh();
    m_cardBusy = false;
}

Awaitable<void> Account::revoke(ConsumerDevice device)
{
    if (!m_client || m_deviceBusy)
        co_return;
    // Only a device in the published list can be revoked. The reference is used before the first
    // suspension, while the list cannot change underneath it.
    const auto& listed = m_devices.get();
    if (std::none_of(listed.begin(), listed.end(), [&](const ConsumerDevice& entry) { return entry.id == device.id; }))
        co_return;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    const auto client = m_client;
    const auto generation = m_generation.current();
    m_deviceBusy = true;

    // This device goes through signOut(), which also clears the local account and the saved
    // session. If a sign-in is busy, signOut() returns without a change, the generation stays
    // current and the flag is released at the end.
    if (device.current.value_or(false)) {
        co_await signOut();
    } else {
        bool revoked = false;
        try {
            co_await client->revokeDevice(device.id);
            revoked = true;
        } catch (const std::exception&) {
        }
        // After an account change neither a refresh nor a failure line is due, since both would
        // concern the new account.
        if (m_generation.isCurrent(generation)) {
            if (revoked)
                co_await refresh();
            else
                m_notice = AccountNotice{AccountNoticeKind::revokeFailed};
        }
    }
    // After an account change the clear has already reset it.
    if (m_generation.isCurrent(generation))
        m_deviceBusy = false;
}

Awaitable<bool> Account::sendFeedback(std::string category, std::string description)
{
    // The category must match a listed one exactly: "asr" is accepted, "ASR" is turned down before
    // anything is sent.
    if (!m_client || !m_snapshot.get() || demoMode()
        || std::find(kFeedbackCategories.begin(), kFeedbackCategories.end(), category) == kFeedbackCategories.end())
        co_return false;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    const auto client = m_client;
    // Stays empty when there is no installed info or its version is not a string; the feedback is
    // sent all the same.
    std::string version;
    if (m_services.installedInfo) {
        const auto info = m_services.installedInfo();
        if (const auto found = info.find("version"); info.is_object() && found != info.end() && found->is_string())
            version = graphemePrefix(found->get<std::string>(), 50);
    }
    const auto report = FeedbackReport{
        .category = std::move(category), .description = std::move(description), .clientVersion = std::move(version)};
    try {
        co_await client->sendFeedback(report);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

} // namespace velmora
