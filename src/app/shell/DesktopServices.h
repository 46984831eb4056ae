#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/model/AppModel.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/BlockingExecutor.h"
#include "support/Preferences.h"
#include "system/GlibExecutor.h"

typedef struct _GtkWindow GtkWindow;

namespace velmora {

class AtSpiFieldAccessibility;
class AudioCapture;
class GtkLookupOverlay;
class GtkSelectionClipboard;
class MicrophonePermission;
class NativeMicrophone;
class PackageDownloader;
class X11AppActivation;
class X11FrontWindow;
class X11Keyboard;
class XTestKeyInjector;

// Every desktop backend the model is built over, owned for the life of the process:
// executors and clocks, the preference file, the Secret Service, PulseAudio (capture,
// inputs, cue sounds), the GTK panels and clipboard, speech, the screens, the X11 keys
// (hot keys, modifier taps, Escape), text insertion, the reader of the word under the
// pointer, the package downloader and the X11 activation. UI thread, after gtk_init.
// A backend whose X connection cannot be opened is left out; the model then treats that
// feature as unavailable.
class DesktopServices {
public:
    struct Options {
        // Tells the activation which window is the main one now (or null).
        std::function<GtkWindow*()> mainWindow;
        // Ends the application (the updater's hand-over to the installed version).
        std::function<void()> terminate;
    };

    explicit DesktopServices(Options options);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // The model's services; call once (the backends are handed to one model).
    [[nodiscard]] AppModelServices modelServices();

    [[nodiscard]] asio::any_io_executor ui() { return m_ui.executor(); }
    [[nodiscard]] MonotonicClock& monotonic() noexcept { return *m_monotonic; }
    [[nodiscard]] X11AppActivation& activation() noexcept { return *m_activation; }
    [[nodiscard]] GtkSelectionClipboard& clipboard() noexcept { return *m_clipboard; }
    [[nodiscard]] const std::shared_ptr<TextInsertion>& textInsertion() const noexcept { return m_insertion; }
    // The lookup panel the model made (none before the model, or without a display).
    [[nodiscard]] std::shared_ptr<GtkLookupOverlay> lookupPanel() const { return m_lookupPanel.lock(); }
    // The program a login launch starts: the install root's stable path when this copy
    // runs from it, else this executable.
    [[nodiscard]] static std::filesystem::path launchExecutable();

private:
    GlibExecutorContext m_ui;
    // One thread: everything on it waits on sockets and timers. With two, Asio handed its
    // reactor from one to the other around every voice chunk written and every frame read,
    // so a recording woke both threads for each.
    BackgroundExecutor m_background{1};
    BlockingExecutor m_blocking;
    asio::any_io_executor m_dictionaryStrand;
    asio::any_io_executor m_vaultStrand;
    asio::any_io_executor m_speechStrand;
    std::unique_ptr<MonotonicClock> m_monotonic;
    SystemWallClock m_wall;
    std::optional<Preferences> m_preferences;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<MicrophonePermission> m_microphonePermission;
    std::weak_ptr<NativeMicrophone> m_microphone;
    std::shared_ptr<X11AppActivation> m_activation;
    std::function<void()> m_terminate;
    std::shared_ptr<GtkSelectionClipboard> m_clipboard;

    // Keys: one X connection for hot keys and Escape, one of its own for the taps.
    std::unique_ptr<X11Keyboard> m_keyboard;

    // Text insertion.
    std::unique_ptr<AtSpiFieldAccessibility> m_fields;
    std::unique_ptr<X11FrontWindow> m_front;
    std::unique_ptr<XTestKeyInjector> m_keys;
    std::shared_ptr<TextInsertion> m_insertion;

    // The word under the pointer and the panel that shows its lookup.
    std::shared_ptr<MouseWordReading> m_mouseWords;
    std::weak_ptr<GtkLookupOverlay> m_lookupPanel;

    std::unique_ptr<PackageDownloader> m_downloader;
};

} // namespace velmora
