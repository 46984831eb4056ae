// The account in the model: refresh, reset cards, devices and feedback.
#include <algorithm>
#include <utility>

#include "app/model/AppModel.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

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

std::string resetCardNotice(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConsumerServiceError& error) {
        if (error.kind() != ConsumerServiceError::Kind::server)
            return "重置卡没能使用，请检查连接后再试。";
        if (error.code() == "CARD_TRIAL_PERIOD")
            return "试用期内不限额，试用结束后再使用重置卡。";
        if (error.code() == "NO_RESET_CARD")
            return "现在没有可用的重置卡。";
        return "重置卡没能使用，请稍后再试。";
    } catch (...) {
        return "重置卡没能使用，请检查连接后再试。";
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

void AppModel::startWordSync()
{
    auto sync = [weak = weak_from_this()]() -> Awaitable<void> {
        if (const auto self = weak.lock())
            co_await self->syncWords();
    };
    (void)Task<void>::spawnCallable(m_services.ui, std::move(sync));
}

Awaitable<void> AppModel::refreshAccount()
{
    const auto client = m_client;
    if (!client)
        co_return;
    const auto self = shared_from_this();
    const auto account = accountGeneration.current();
    const auto refresh = accountRefreshGeneration.next();

    std::optional<ConsumerAccountSnapshot> fresh;
    std::vector<ConsumerDevice> freshDevices;
    std::exception_ptr failure;
    try {
        fresh = co_await client->snapshot();
        freshDevices = co_await client->devices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!accountGeneration.isCurrent(account) || !accountRefreshGeneration.isCurrent(refresh))
        co_return; // a newer refresh or an account change took over
    if (failure) {
        if (isCancellation(failure))
            co_return;
        if (endsTheSession(failure)) {
            if (!fixtureSession && m_vault)
                (void)co_await clearVault();
            if (!accountGeneration.isCurrent(account))
                co_return;
            clearAccount();
        }
        accountNotice = std::string{"账号信息没能刷新，请稍后再试。"};
        co_return;
    }

    snapshot = std::move(fresh);
    devices = std::move(freshDevices);
    accountNotice = std::string{};
    lastAccountRefresh = m_services.wall->nowMilliseconds();

    std::optional<std::vector<ConsumerCard>> cards;
    try {
        cards = co_await client->resetCards();
    } catch (const std::exception&) {
        // The list stays as it was.
    }
    if (cards && accountGeneration.isCurrent(account))
        cardItems = std::move(*cards);

    std::optional<ConsumerServiceInfo> info;
    try {
        info = co_await client->serviceInfo();
    } catch (const std::exception&) {
    }
    if (info && accountGeneration.isCurrent(account)) {
        m_dictionarySearch->setAvailability(
            info->capabilities.translate.value_or(false), info->capabilities.dictionary.value_or(false));
    }
    startWordSync();
}

Awaitable<void> AppModel::useResetCard()
{
    if (!m_client || cardBusy || !snapshot.get())
        co_return;
    const auto self = shared_from_this();
    const auto client = m_client;
    const auto generation = accountGeneration.current();
    cardBusy = true;
    cardNotice = std::string{};

    std::exception_ptr failure;
    try {
        co_await client->useResetCard(randomUuid());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!accountGeneration.isCurrent(generation)) {
        cardBusy = false;
        co_return;
    }
    if (!failure) {
        co_await refreshAccount();
        cardNotice = std::string{"已使用一张重置卡，额度补满了。"};
        cardNoticeIsError = false;
        cardBusy = false;
        co_return;
    }
    cardNoticeIsError = true;
    cardNotice = resetCardNotice(failure);
    if (isServerCode(failure, "NO_RESET_CARD"))
        co_await refreshAccount();
    cardBusy = false;
}

Awaitable<void> AppModel::revoke(ConsumerDevice device)
{
    if (!m_client || deviceBusy)
        co_return;
    const auto& listed = devices.get();
    if (std::none_of(listed.begin(), listed.end(), [&](const ConsumerDevice& entry) { return entry.id == device.id; }))
        co_return;
    const auto self = shared_from_this();
    const auto client = m_client;
    const auto generation = accountGeneration.current();
    deviceBusy = true;

    if (device.current.value_or(false)) {
        co_await signOut();
    } else {
        bool revoked = false;
        try {
            co_await client->revokeDevice(device.id);
            revoked = true;
        } catch (const std::exception&) {
        }
        if (accountGeneration.isCurrent(generation)) {
            if (revoked)
                co_await refreshAccount();
            else
                accountNotice = std::string{"没能让这台设备退出，请再试一次。"};
        }
    }
    // After an account change the clear has already reset it.
    if (accountGeneration.isCurrent(generation))
        deviceBusy = false;
}

Awaitable<bool> AppModel::sendFeedback(std::string category, std::string description)
{
    if (!m_client || !snapshot.get() || m_login->demoMode()
        || std::find(kFeedbackCategories.begin(), kFeedbackCategories.end(), category) == kFeedbackCategories.end())
        co_return false;
    const auto self = shared_from_this();
    const auto client = m_client;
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
