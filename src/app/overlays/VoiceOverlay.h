#pragma once

namespace velmora {

// The recording bar. It follows the voice session by itself; the model only shows it at
// once when a dictation starts and hides it when the start is refused. UI thread.
class VoiceOverlay {
public:
    virtual ~VoiceOverlay() = default;
    virtual void showNow() = 0;
    virtual void hide() = 0;
};

} // namespace velmora
