// The update offer: the service's announcement of the newest build judged into an offer,
// and its installation through the self-updater with a one-line notice per stage.

#include "app/model/UpdateOffer.h"

#include <exception>
#include <utility>

#include <boost/url/parse.hpp>

#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "updates/UpdateSettings.h"

namespace velmora {

namespace {

// A SHA-256 digest is 32 bytes, written as 64 hex digits; text of the right length must still
// decode.
bool isHexDigest(std::string_view text)
{
    return text.size() == 64 && hexDecode(text);
}

} // namespace

// Only a failed stage uses `failure` and `site`. The failure sentence is joined to the next one
// without a separator, so it has to bring its own punctuation.
std::string updateNoticeText(const UpdateNotice& notice)
{
    if (!notice.stage)
        return {};
    switch (*notice.stage) {
    case AppUpdater::Stage::Kind::downloading:
        return "正在下载新版本…";
    case AppUpdater::Stage::Kind::checking:
        return "正在校验安装包…";
    case AppUpdater::Stage::Kind::installing:
        return "正在安装，墨川马上会重新打开…";
    case AppUpdater::Stage::Kind::failed:
        return notice.failure + "也可以到 " + notice.site + " 下载安装。";
    }
    return {};
}

std::shared_ptr<UpdateOffer> UpdateOffer::create(
    ChangeSignal& changed, UpdateOfferServices services, const Published<bool>& fixtureSession)
{
    return std::shared_ptr<UpdateOffer>{new UpdateOffer{changed, std::move(services), fixtureSession}};
}

UpdateOffer::UpdateOffer(ChangeSignal& changed, UpdateOfferServices services, const Published<bool>& fixtureSession)
    : m_s(std::move(services)), m_fixtureSession(fixtureSession), m_offer(changed), m_notice(changed)
{
    // Reads `m_s`, since `services` has already been moved from. Without a downloader `m_updater`
    // stays null, which makes `check` and `install` return early and `noteLatestClient` find no
    // candidate.
    m_downloadSite = m_s.updateDownloadSite.empty() ? std::string{build::kDownloadSite} : m_s.updateDownloadSite;
    if (!m_s.packageDownloader)
        return;
    auto settings = m_s.updateSettings ? *m_s.updateSettings : AppUpdater::settingsOfThisBuild();
    const auto files = m_s.updateFiles ? m_s.updateFiles : m_s.ui;
    m_updater
        = std::make_shared<AppUpdater>(files, *m_s.packageDownloader, std::move(settings), m_s.relaunch, m_s.terminate);
}

UpdateOffer::~UpdateOffer()
{
    // Only the start-up check is cancelled here; a running installation holds the updater itself
    // and goes on.
    m_startUpCheck.cancel();
}

void UpdateOffer::startCheck()
{
    // `weak_from_this` is empty until a shared_ptr owns the object, so this cannot be called from
    // the constructor.
    m_startUpCheck = Task<void>::spawn(m_s.ui, check(weak_from_this()));
}

Awaitable<void> UpdateOffer::check(std::weak_ptr<UpdateOffer> weak)
{
    // The client is kept outside the block so that the strong reference to the offer is released
    // before the request is awaited; the offer can then be destroyed while the request is pending.
    std::shared_ptr<ConsumerServiceClient> client;
    {
        const auto self = weak.lock();
        if (!self || self->m_fixtureSession.get())
            co_return;
        // A copy that cannot replace itself (an unpacked download, a build tree) is offered
        // nothing, so it does not ask.
        if (!self->m_updater || !self->m_updater->canInstall())
            co_return;
        const auto now = self->m_s.wall->nowMilliseconds();
        // The limit is inclusive: after service information at 1,000,000 ms, a check at 2,800,000
        // is still skipped and one at 2,800,001 asks.
        if (self->m_lastCheck && now - *self->m_lastCheck <= kCheckIntervalMilliseconds)
            co_return;
        try {
            client = self->m_s.makeClient(self->m_s.serviceEndpoint, std::nullopt);
        } catch (const std::exception&) {
            co_return;
        }
        if (!client)
            co_return;
    }
    std::optional<ConsumerServiceInfo> info;
    // A cancellation is rethrown so that the task ends as cancelled; other failures end the check
    // without touching `m_lastCheck`.
    try {
        info = co_await client->serviceInfo();
    } catch (const std::exception&) {
        // Silent, and not counted against the interval: the next trigger asks again.
        if (isCancellation(std::current_exception()))
            throw;
        co_return;
    }
    // Locked again because the offer may have gone during the request.
    if (const auto self = weak.lock())
        self->noteLatestClient(info->latestClient);
}

void UpdateOffer::noteLatestClient(const std::optional<ConsumerServiceInfo::LatestClient>& latest)
{
    // Stamped for every service information received, even one without a usable build, so it also
    // delays the next `check`.
    m_lastCheck = m_s.wall->nowMilliseconds();

    std::optional<OfferedUpdate> candidate;
    if (latest && m_updater && m_updater->canInstall()) {
        const auto& settings = m_updater->settings();
        const auto parsed = boost::urls::parse_absolute_uri(latest->downloadUrl);
        // The build must be strictly newer: running 41, an announced 41 gives no candidate.
        // `parsed` and `sha256` are tested before they are dereferenced, so their order counts.
        // The parsed view points into `latest`, hence the owning `url` copy.
        if (settings.runningBuild < latest->build && parsed
            && AppUpdater::acceptable(*parsed, settings.channel, settings.downloadHost) && latest->sha256
            && isHexDigest(*latest->sha256))
            candidate = OfferedUpdate{
                .version = latest->version, .url = boost::urls::url{*parsed}, .sha256 = *latest->sha256};
    }

    if (candidate) {
        // The same version, address and digest announced again leaves the notice alone, so
        // progress or a failure stays visible; a different offer starts with an empty notice.
        if (m_offer.get() == candidate)
            return;
        m_offer = std::move(candidate);
        m_notice = UpdateNotice{};
        return;
    }
    // An installation under way, or its failure, keeps its offer.
    if (m_notice->stage)
        return;
    if (m_offer.get())
        m_offer = std::nullopt;
}

void UpdateOffer::install()
{
    // A copy, so the installation keeps its own address and digest if `noteLatestClient` replaces
    // the offer meanwhile.
    const auto offer = m_offer.get();
    if (!offer || !m_updater)
        return;
    if (m_s.voiceBusy && m_s.voiceBusy())
        return;
    // Clears the flag alone; the old stage remains until the updater reports a new one, and that
    // stage keeps `noteLatestClient` from withdrawing the offer.
    if (m_notice->failed)
        m_notice.modify([](auto& notice) { notice.failed = false; });

    const std::weak_ptr<UpdateOffer> weak = weak_from_this();
    // Set before the installation is spawned so that no stage is missed. The capture is weak
    // because the offer owns the updater, which holds this callback: a strong one would form a
    // cycle.
    m_updater->onStage = [weak, site = m_downloadSite](const AppUpdater::Stage& stage) {
        const auto self = weak.lock();
        if (!self)
            return;
        const bool failed = stage.kind == AppUpdater::Stage::Kind::failed;
        self->m_notice = UpdateNotice{
            .stage = stage.kind, .failure = failed ? stage.message : std::string{}, .site = site, .failed = failed};
    };
    // The run holds the updater, not the offer: an offer gone mid-installation drops only
    // the notices.
    auto updater = m_updater;
    (void)Task<void>::spawnCallable(
        m_s.ui, [updater, url = offer->url, sha256 = offer->sha256]() { return updater->install(url, sha256); });
}

nlohmann::ordered_json UpdateOffer::pageState() const
{
    // Without an offer the page gets JSON null, whatever the notice holds.
    const auto& offer = m_offer.get();
    if (!offer)
        return nullptr;
    return {{"version", offer->version}, {"notice", updateNoticeText(m_notice.get())}, {"failed", m_notice->failed}};
}

} // namespace velmora
