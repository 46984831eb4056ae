#include "app/shell/DesktopServices.h"

#include <cstdlib>

#include "app/model/DesktopPermissions.h"
#include "app/overlays/GtkFlashPanel.h"
#include "app/shell/X11AppActivation.h"
#include "audio/NativeMicrophone.h"
#include "identity/ApplicationIdentity.h"
#include "support/Files.h"
#include "system/GdkScreenLayout.h"
#include "system/GioPathMonitor.h"
#include "system/GtkSelectionClipboard.h"
#include "system/LibsecretKeychain.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"
#include "system/SpeechDispatcherEngine.h"
#include "system/UngatedMicrophonePermission.h"

namespace velmora {

DesktopServices::DesktopServices(std::function<GtkWindow*()> mainWindow)
    : m_dictionaryStrand(m_blocking.makeStrand())
    , m_vaultStrand(m_blocking.makeStrand())
    , m_speechStrand(m_blocking.makeStrand())
    , m_monotonic(std::make_unique<BootClock>(m_background.executor()))
    , m_capture(std::make_unique<PulseAudioCapture>(PulseConnection::shared()))
    , m_microphonePermission(std::make_unique<UngatedMicrophonePermission>())
    , m_activation(std::make_shared<X11AppActivation>(std::move(mainWindow)))
{
    m_preferences.emplace(Preferences::open(Preferences::defaultFile(ApplicationIdentity::dataDirectory())));
}

DesktopServices::~DesktopServices() = default;

AppModelServices DesktopServices::modelServices()
{
    AppModelServices s;
    s.ui = m_ui.executor();
    s.dictionaryReads = m_dictionaryStrand;
    s.vaultStrand = m_vaultStrand;
    s.speechCalls = m_speechStrand;
    s.monotonic = m_monotonic.get();
    s.wall = &m_wall;
    s.store = &*m_preferences;
    // A build that is not its channel's own keeps the channel's preferences untouched.
    s.ownsPreferences = ApplicationIdentity::runningBundleID() == ApplicationIdentity::bundleID();
    s.reachability = NetworkReachability::shared();
    s.startReachability = [] { startSharedNetworkReachability(); };
    s.serviceEndpoint = ApplicationIdentity::serviceEndpoint();
    s.keychain = std::make_shared<LibsecretKeychain>();
    s.makeClient = [background = m_background.executor()](
                       const boost::urls::url& endpoint, std::optional<std::string> bearer) {
        return std::make_shared<ConsumerServiceClient>(endpoint, std::move(bearer), background);
    };
    s.environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>{value} : std::nullopt;
    };
    s.resources = resourceDirectory();
    s.makeMicrophone = [this](const std::string& deviceUID, std::function<void(std::exception_ptr)> onFailure) {
        auto microphone = std::make_shared<NativeMicrophone>(
            m_ui.executor(), m_blocking.executor(), *m_capture, *m_microphonePermission, *m_monotonic);
        microphone->selectedDeviceUID = deviceUID;
        microphone->onFailure = std::move(onFailure);
        return microphone;
    };
    s.flashPanel = std::make_shared<GtkFlashPanel>();
    s.screens = std::make_shared<GdkScreenLayout>();
    s.speechEngine = std::make_shared<SpeechDispatcherEngine>();
    s.clipboard = std::make_shared<GtkSelectionClipboard>();
    s.activation = m_activation;
    s.permissions = desktopPermissionProbes();
    return s;
}

} // namespace velmora
