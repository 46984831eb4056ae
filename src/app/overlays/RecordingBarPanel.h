#pragma once

#include <memory>
#include <string>

#include "system/FloatingWindow.h"

namespace velmora {

class RecordingBarView;

// The recording bar's floating window: 164 × 48 pixels, never focused, painting its view
// and passing clicks on it to the view. UI thread.
class RecordingBarPanel : public FloatingWindow {
public:
    // What it paints and where its clicks go; set once, before it is shown.
    virtual void setView(std::shared_ptr<RecordingBarView> view) = 0;
    // The view's look changed: paint it again and keep painting while it moves.
    virtual void viewChanged() = 0;
    // A buffer of audio came and its level went to the view, `moved` when it moved the bars
    // (nothing else of the look changed). Levels come about 33 times a second while a
    // recording runs: the bar draws its frame in the buffer's own turn of the main loop, at
    // most once a frame of the display, instead of waking for frames of the display of its
    // own; when buffers stop coming, the display's frames take over again.
    virtual void audioArrived(bool moved) = 0;
    // Paints at once, within this turn of the main loop, when shown.
    virtual void displayNow() = 0;
    // Gets the window and its first frame ready without showing anything, so that the
    // first real show is quick.
    virtual void prewarm() = 0;
    virtual void setTooltip(const std::string& text) = 0;
};

} // namespace velmora
