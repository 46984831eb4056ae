// The update offer: the service's announcement of the newest build judged into an offer,
// and its installation through the self-updater with a one-line notice per stage.

#include <exception>
#include <utility>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "updates/UpdateSettings.h"

namespace velmora {

namespace {

bool isHexDigest(std::string_view text)
{
    return text.size() == 64 && hexDecode(text);
}

std::string stageNotice(const AppUpdater::Stage& stage, const std::string& site)
{
    switch (stage.kind) {
    case AppUpdater::Stage::Kind::downloading:
        return "正在下载新版本…";
    case AppUpdater::Stage::Kind::checking:
        return "正在校验安装包…";
    case AppUpdater::Stage::Kind::installing:
        return "正在安装，墨川马上会重新打开…";
    case AppUpdater::Stage::Kind::failed:
        return stage.message + "也可以到 " + site + " 下载安装。";
    }
    return {};
}

} // namespace

void AppModel::makeUpdater()
{
    auto& s = m_services;
    m_updateDownloadSite = s.updateDownloadSite.empty() ? std::string{build::kDownloadSite} : s.updateDownloadSite;
    if (!s.packageDownloader)
        return;
    auto settings = s.updateSettings ? *s.updateSettings : AppUpdater::settingsOfThisBuild();
    const auto files = s.updateFiles ? s.updateFiles : s.ui;
    m_updater = std::make_shared<AppUpdater>(files, *s.packageDownloader, std::move(settings), s.relaunch, s.terminate);
}

Awaitable<void> AppModel::checkForUpdate()
{
    return runUpdateCheck(weak_from_this());
}

Awaitable<void> AppModel::runUpdateCheck(std::weak_ptr<AppModel> weak)
{
    std::shared_ptr<ConsumerServiceClient> client;
    {
        const auto self = weak.lock();
        if (!self || self->fixtureSession.get())
            co_return;
        // A copy that cannot replace itself (an unpacked download, a build tree) is offered
        // nothing, so it does not ask.
        if (!self->m_updater || !self->m_updater->canInstall())
            co_return;
        const auto now = self->m_services.wall->nowMilliseconds();
        if (self->m_lastUpdateCheck && now - *self->m_lastUpdateCheck <= kUpdateCheckIntervalMilliseconds)
            co_return;
        try {
            client = self->m_services.makeClient(self->m_services.serviceEndpoint, std::nullopt);
        } catch (const std::exception&) {
            co_return;
        }
        if (!client)
            co_return;
    }
    std::optional<ConsumerServiceInfo> info;
    try {
        info = co_await client->serviceInfo();
    } catch (const std::exception&) {
        // Silent, and not counted against the interval: the next trigger asks again.
        if (isCancellation(std::current_exception()))
            throw;
        co_return;
    }
    if (const auto self = weak.lock())
        self->noteLatestClient(info->latestClient);
}

void AppModel::noteLatestClient(const std::optional<ConsumerServiceInfo::LatestClient>& latest)
{
    m_lastUpdateCheck = m_services.wall->nowMilliseconds();

    std::optional<UpdateOffer> candidate;
    if (latest && m_updater && m_updater->canInstall()) {
        const auto& settings = m_updater->settings();
        const auto parsed = boost::urls::parse_absolute_uri(latest->downloadUrl);
        if (settings.runningBuild < latest->build && parsed
            && AppUpdater::acceptable(*parsed, settings.channel, settings.downloadHost) && latest->sha256
            && isHexDigest(*latest->sha256))
            candidate
                = UpdateOffer{.version = latest->version, .url = boost::urls::url{*parsed}, .sha256 = *latest->sha256};
    }

    if (candidate) {
        if (updateOffer.get() == candidate)
            return;
        updateOffer = std::move(candidate);
        updateNotice = std::string{};
        updateFailed = false;
        return;
    }
    // An installation under way, or its failure, keeps its offer.
    if (!updateNotice.get().empty())
        return;
    if (updateOffer.get())
        updateOffer = std::nullopt;
}

void AppModel::installUpdate()
{
    const auto offer = updateOffer.get();
    if (!offer || !m_updater)
        return;
    if (m_voice && m_voice->busy())
        return;
    updateFailed = false;

    const std::weak_ptr<AppModel> weak = weak_from_this();
    m_updater->onStage = [weak, site = m_updateDownloadSite](const AppUpdater::Stage& stage) {
        const auto self = weak.lock();
        if (!self)
            return;
        self->updateNotice = stageNotice(stage, site);
        if (stage.kind == AppUpdater::Stage::Kind::failed)
            self->updateFailed = true;
    };
    // The run holds the updater, not the model: a model gone mid-installation drops only
    // the notices.
    auto updater = m_updater;
    (void)Task<void>::spawnCallable(
        m_services.ui, [updater, url = offer->url, sha256 = offer->sha256]() { return updater->install(url, sha256); });
}

nlohmann::json AppModel::updatePageState() const
{
    const auto& offer = updateOffer.get();
    if (!offer)
        return nullptr;
    return {{"version", offer->version}, {"notice", updateNotice.get()}, {"failed", updateFailed.get()}};
}

} // namespace velmora
