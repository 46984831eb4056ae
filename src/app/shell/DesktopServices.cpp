/*
 * Builds the desktop backends in the constructor and packs them, with factories for the objects
 * made later, into the struct the model is built from. Backends that can fail for want of an X
 * connection become null pointers, and what depends on them is left unset. Several entries are raw
 * pointers or lambdas that capture this object, so it must outlive the model and everything those
 * factories make. Blocking work, network work and UI work each get their own executor, and three
 * strands keep their own calls in order.
 */
#include "app/shell/DesktopServices.h"

#include <cstdlib>
#include <exception>

#include "app/model/DesktopPermissions.h"
#include "app/overlays/GtkFlashPanel.h"
#include "app/overlays/GtkLookupOverlay.h"
#include "app/overlays/GtkRecordingBarPanel.h"
#include "app/overlays/RecordingBar.h"
#include "app/shell/PointerReading.h"
#include "app/shell/X11AppActivation.h"
#include "audio/NativeMicrophone.h"
#include "client/BeastPackageDownloader.h"
#include "identity/ApplicationIdentity.h"
#include "support/Files.h"
#include "support/Log.h"
#include "system/AppRelaunch.h"
#include "system/AtSpiFieldAccessibility.h"
#include "system/GdkScreenLayout.h"
#include "system/GioPathMonitor.h"
#include "system/GtkSelectionClipboard.h"
#include "system/LibsecretStore.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"
#include "system/PulseMicrophoneDevices.h"
#include "system/PulseSoundPlayer.h"
#include "system/SpeechDispatcherEngine.h"
#include "system/UngatedMicrophonePermission.h"
#include "system/X11FrontWindow.h"
#include "system/X11HotKeys.h"
#include "system/X11InputMonitors.h"
#include "system/X11KeyInterception.h"
#include "system/X11Keyboard.h"
#include "system/XTestKeyInjector.h"
#include "system/XdgLoginItem.h"
#include "updates/InstallRoot.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A backend on an X connection of its own; none when that connection cannot be made (the
// feature it serves is then unavailable, and the rest of the application runs on).
template <typename Backend, typename Make> std::unique_ptr<Backend> optionalBackend(const char* what, Make&& make)
{
    // Only exceptions derived from std::exception become a logged null; anything else still
    // reaches the caller.
    try {
        return make();
    } catch (const std::exception& error) {
        logError(LogCategory::ui, std::string{"Desktop service unavailable: "} + what + ": " + error.what());
        return nullptr;
    }
}

} // namespace

// Members are built in the order the header declares them, so the executors exist before the
// strands and the clock that take them. Moving those declarations below their users would hand out
// executors from unbuilt objects.
DesktopServices::DesktopServices(Options options)
    : m_dictionaryStrand(m_blocking.makeStrand()), m_vaultStrand(m_blocking.makeStrand()),
      m_speechStrand(m_blocking.makeStrand()), m_monotonic(std::make_unique<BootClock>(m_background.executor())),
      m_capture(std::make_unique<PulseAudioCapture>(PulseConnection::shared())),
      m_microphonePermission(std::make_unique<UngatedMicrophonePermission>()),
      m_activation(std::make_shared<X11AppActivation>(std::move(options.mainWindow))),
      m_terminate(std::move(options.terminate)), m_clipboard(std::make_shared<GtkSelectionClipboard>())
{
    // The preferences are opened in place inside the optional, and the model later gets a pointer
    // to that object, so it must not be replaced while the model is in use.
    m_preferences.emplace(Preferences::open(Preferences::defaultFile(ApplicationIdentity::dataDirectory())));

    m_keyboard = optionalBackend<X11Keyboard>("keyboard", [] { return std::make_unique<X11Keyboard>(); });

    m_fields = std::make_unique<AtSpiFieldAccessibility>();
    m_front = optionalBackend<X11FrontWindow>("front window", [] { return std::make_unique<X11FrontWindow>(); });
    m_keys = optionalBackend<XTestKeyInjector>("key injection", [] { return std::make_unique<XTestKeyInjector>(); });
    // Insertion needs both the front window reader and the key injector. If either is null,
    // m_insertion stays null too, and the services carry no text insertion.
    if (m_front && m_keys) {
        m_insertion = std::make_shared<TextInsertion>(
            InsertionDesktop{*m_fields, *m_front, *m_keys, *m_clipboard, *m_monotonic});
    }

    m_mouseWords = makeDesktopMouseWordReader(m_ui.executor(), m_blocking.executor(), *m_monotonic);

    m_downloader = std::make_unique<BeastPackageDownloader>(m_background.executor());
}

// Defined here because the header only forward-declares the backends, and a unique_ptr needs the
// complete type to delete its object.
DesktopServices::~DesktopServices() = default;

fs::path DesktopServices::launchExecutable()
{
    // The error code overload keeps a failed link read from throwing; the result is then an empty
    // path.
    std::error_code error;
    const auto running = fs::read_symlink("/proc/self/exe", error);
    const InstallRoot root{InstallRoot::forBundle(ApplicationIdentity::bundleID())};
    // Through "current", so the entry follows every update; never the version's own folder.
    if (!error && root.runsFromCurrent(running))
        return root.executable();
    return error ? fs::path{} : running;
}

// Fills the struct from top to bottom; the overlay factories copy s.screens, so the screen layout
// has to be set before them.
AppModelServices DesktopServices::modelServices()
{
    AppModelServices s;
    s.ui = m_ui.executor();
    s.dictionaryReads = m_dictionaryStrand;
    s.vaultStrand = m_vaultStrand;
    s.speechCalls = m_speechStrand;
    s.blocking = m_blocking.executor();
    s.monotonic = m_monotonic.get();
    s.wall = &m_wall;
    s.store = &*m_preferences;
    // A build that is not its channel's own keeps the channel's preferences untouched.
    s.ownsPreferences = ApplicationIdentity::runningBundleID() == ApplicationIdentity::bundleID();
    s.reachability = NetworkReachability::shared();
    // The host is copied into the reachability lambda, as the struct it comes from is returned and
    // may move. An endpoint with port 8080 is watched on 8080, one that names no port on 443.
    s.serviceEndpoint = ApplicationIdentity::serviceEndpoint();
    // Reachability is that of the service's host: a local stand-in needs no network.
    s.startReachability
        = [host = std::string{s.serviceEndpoint.host()},
              port = s.serviceEndpoint.has_port() ? s.serviceEndpoint.port_number() : std::uint16_t{443}] {
              startSharedNetworkReachability(host, port);
          };
    s.keychain = std::make_shared<LibsecretStore>();
    // Captures the background executor by value instead of this object; the executor's context
    // must still be running when a client is made or used.
    s.makeClient
        = [background = m_background.executor()](const boost::urls::url& endpoint, std::optional<std::string> bearer) {
              return std::make_shared<ConsumerServiceClient>(endpoint, std::move(bearer), background);
          };
    // An unset variable gives nothing, while one set to an empty text gives an empty string, so
    // callers can tell the two apart.
    s.environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>{value} : std::nullopt;
    };
    s.resources = resourceDirectory();

    // The microphone, the input it records from, the recording bar over it.
    s.makeMicrophone = [this](const std::string& deviceUID, std::function<void(std::exception_ptr)> onFailure) {
        auto microphone = std::make_shared<NativeMicrophone>(
            m_ui.executor(), m_blocking.executor(), *m_capture, *m_microphonePermission, *m_monotonic);
        // The device and the failure handler are set before the microphone is handed out, so its
        // user never sees it without them.
        microphone->selectedDeviceUID = deviceUID;
        microphone->onFailure = std::move(onFailure);
        // Held weakly, so this object does not prolong the microphone's life. If the factory runs
        // twice, later device choices reach only the second one.
        m_microphone = microphone;
        return microphone;
    };
    s.selectMicrophoneDevice = [this](const std::string& uid) {
        // With no live microphone the choice is dropped here; the next one gets its device through
        // the factory's argument.
        if (const auto microphone = m_microphone.lock())
            microphone->selectedDeviceUID = uid;
    };
    s.microphones = std::make_shared<PulseMicrophoneDevices>(
        m_ui.executor(), m_blocking.executor(), *m_monotonic, PulseConnection::shared());
    s.soundPlayer = std::make_shared<PulseSoundPlayer>(PulseConnection::shared());
    s.screens = std::make_shared<GdkScreenLayout>();
    s.makeVoiceOverlay = [this, screens = s.screens](
                             std::shared_ptr<VoiceCoordinator> voice, std::shared_ptr<VoiceAudioSource> microphone) {
        return std::shared_ptr<VoiceOverlay>{
            GtkRecordingBarPanel::makeBar(m_ui.executor(), *m_monotonic, std::move(voice), microphone, screens)};
    };
    s.flashPanel = std::make_shared<GtkFlashPanel>();
    s.speechEngine = std::make_shared<SpeechDispatcherEngine>();
    s.clipboard = m_clipboard;
    s.activation = m_activation;
    s.permissions = desktopPermissionProbes();
    // The path is worked out once, at this call, and stays as it was for this login item.
    s.loginItem = std::make_shared<XdgLoginItem>(
        ApplicationIdentity::bundleID(), ApplicationIdentity::appName(), launchExecutable());

    // Keys: the shortcuts' hot keys and modifier taps, Escape during a recording.
    if (m_keyboard) {
        // Both are built on the same keyboard connection, which this object owns, so it has to
        // outlive them. Without it both pointers stay null.
        s.hotKeys = std::make_shared<X11HotKeys>(*m_keyboard);
        s.keyInterception = std::make_shared<X11KeyInterception>(*m_keyboard);
    }
    s.inputMonitors
        = optionalBackend<X11InputMonitors>("modifier taps", [] { return std::make_unique<X11InputMonitors>(); });

    // Dictation's paste into the field the user was in.
    s.textInsertion = m_insertion;

    // The word under the pointer and the panel that shows its lookup.
    s.mouseWords = m_mouseWords;
    // The close callback holds the lookup weakly, so the panel does not keep it alive, and closing
    // after it is gone does nothing.
    s.makeLookupOverlay = [this, screens = s.screens](std::weak_ptr<MouseLookup> lookup) {
        auto panel = GtkLookupOverlay::withPage(resourceDirectory() / "Interface", screens, [lookup] {
            if (const auto self = lookup.lock())
                self->close();
        });
        // Kept weakly for lookupPanel(), which returns null again once the overlay's last owner
        // lets go.
        m_lookupPanel = panel;
        return std::shared_ptr<LookupOverlay>{panel};
    };

    // Updates: the download, the file work off the UI thread, the hand-over.
    s.packageDownloader = m_downloader.get();
    s.updateFiles = m_blocking.executor();
    // The updater quits only once the installed version's start was handed over; else
    // this copy runs on and the page says so.
    s.relaunch = [](const fs::path& executable) {
        // The new process gets this one's arguments; the result tells the caller whether it may go
        // on to terminate.
        const bool started = AppRelaunch::start(executable, AppRelaunch::currentArguments());
        if (!started)
            logError(LogCategory::ui, "The installed version could not be started; this copy runs on");
        return started;
    };
    s.terminate = m_terminate;
    return s;
}

} // namespace velmora
