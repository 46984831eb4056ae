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

class AudioCapture;
class MicrophonePermission;
class X11AppActivation;

// Every desktop backend the model is built over, owned for the life of the process:
// executors and clocks, the preference file, the Secret Service, PulseAudio, the GTK
// panels and clipboard, speech, the screens and the X11 activation. UI thread, after
// gtk_init.
class DesktopServices {
public:
    // `mainWindow` tells the activation which window is the main one now (or null).
    explicit DesktopServices(std::function<GtkWindow*()> mainWindow);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // The model's services; each call hands out the same backends.
    [[nodiscard]] AppModelServices modelServices();

    [[nodiscard]] asio::any_io_executor ui() { return m_ui.executor(); }
    [[nodiscard]] MonotonicClock& monotonic() noexcept { return *m_monotonic; }
    [[nodiscard]] X11AppActivation& activation() noexcept { return *m_activation; }

private:
    GlibExecutorContext m_ui;
    BackgroundExecutor m_background;
    BlockingExecutor m_blocking;
    asio::any_io_executor m_dictionaryStrand;
    asio::any_io_executor m_vaultStrand;
    asio::any_io_executor m_speechStrand;
    std::unique_ptr<MonotonicClock> m_monotonic;
    SystemWallClock m_wall;
    std::optional<Preferences> m_preferences;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<MicrophonePermission> m_microphonePermission;
    std::shared_ptr<X11AppActivation> m_activation;
};

} // namespace velmora
