#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "client/ConsumerServiceClient.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerServiceInfo.h"
#include "updates/AppUpdater.h"
#include "updates/PackageDownloader.h"

namespace velmora {

// A newer build the service announced, judged installable by this copy.
struct OfferedUpdate {
    std::string version = {};
    boost::urls::url url = {};
    std::string sha256 = {};
    bool operator==(const OfferedUpdate&) const = default;
};

// Where the installation of the offer stands, as its one line under the offer.
struct UpdateNotice {
    // The installation's last stage; none: no installation yet, or a new offer since.
    std::optional<AppUpdater::Stage::Kind> stage = {};
    std::string failure = {}; // the updater's sentence of a failed stage
    std::string site = {}; // named with a failure
    // The last installation failed; cleared as soon as another starts.
    bool failed = false;
    bool operator==(const UpdateNotice&) const = default;
};

// The line as the page shows it; empty when nothing is to be said.
[[nodiscard]] std::string updateNoticeText(const UpdateNotice& notice);

// What the update offer is built over.
struct UpdateOfferServices {
    using ClientFactory = std::function<std::shared_ptr<ConsumerServiceClient>(
        const boost::urls::url& endpoint, std::optional<std::string> bearer)>;

    asio::any_io_executor ui;
    const WallClock* wall = nullptr;
    boost::urls::url serviceEndpoint;
    ClientFactory makeClient;
    // Without a downloader nothing is offered.
    PackageDownloader* packageDownloader = nullptr;
    asio::any_io_executor updateFiles; // blocking work; none: `ui`
    std::optional<AppUpdater::Settings> updateSettings; // none: AppUpdater::settingsOfThisBuild()
    std::string updateDownloadSite; // empty: the build's setting
    std::function<bool(const std::filesystem::path&)> relaunch;
    std::function<void()> terminate;
    // A dictation is under way: no installation starts.
    std::function<bool()> voiceBusy;
};

// The update offer: the throttled check of the service's announcement, the announcement
// judged into an offer, and its installation through the self-updater with a notice per
// stage. UI thread; made by `AppModel::create`, which starts the one check at start-up:
// that check belongs to the offer and is cancelled when the offer goes.
class UpdateOffer : public std::enable_shared_from_this<UpdateOffer> {
public:
    static constexpr std::int64_t kCheckIntervalMilliseconds = 1'800'000;

    // `fixtureSession` must outlive the offer.
    [[nodiscard]] static std::shared_ptr<UpdateOffer> create(
        ChangeSignal& changed, UpdateOfferServices services, const Published<bool>& fixtureSession);
    ~UpdateOffer();
    UpdateOffer(const UpdateOffer&) = delete;
    UpdateOffer& operator=(const UpdateOffer&) = delete;

    [[nodiscard]] const Published<std::optional<OfferedUpdate>>& offer() const noexcept { return m_offer; }
    [[nodiscard]] const Published<UpdateNotice>& notice() const noexcept { return m_notice; }
    [[nodiscard]] AppUpdater* updater() const noexcept { return m_updater.get(); }

    // The check made at start-up; it holds the offer weakly.
    void startCheck();
    // One check, unless in the fixture session, within 30 minutes of the last service
    // information, or in a copy that cannot install itself. A failed request is silent.
    // Holds the offer weakly: a check outliving it ends quietly.
    [[nodiscard]] static Awaitable<void> check(std::weak_ptr<UpdateOffer> weak);
    // The service information's newest build, from this check or another one.
    void noteLatestClient(const std::optional<ConsumerServiceInfo::LatestClient>& latest);
    // Installs the current offer, unless a dictation is busy.
    void install();
    // The page's "update" value: null without an offer, else its version, notice and flag.
    [[nodiscard]] nlohmann::ordered_json pageState() const;

    // Sets the offer and its notice as if a check and an installation had left them.
    void setForTesting(std::optional<OfferedUpdate> offer, UpdateNotice notice)
    {
        m_offer = std::move(offer);
        m_notice = std::move(notice);
    }

private:
    UpdateOffer(ChangeSignal& changed, UpdateOfferServices services, const Published<bool>& fixtureSession);

    UpdateOfferServices m_s;
    const Published<bool>& m_fixtureSession;
    std::shared_ptr<AppUpdater> m_updater;
    std::string m_downloadSite;
    std::optional<std::int64_t> m_lastCheck; // wall-clock milliseconds; none: never
    Task<void> m_startUpCheck;
    Published<std::optional<OfferedUpdate>> m_offer;
    Published<UpdateNotice> m_notice;
};

} // namespace velmora
