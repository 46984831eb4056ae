#pragma once

namespace velmora {

// A page of the desktop's settings that a permission lives on. The page names one by its
// key; the address or program is never taken from the page.
enum class SettingsPane { microphone, accessibility, screenCapture };

// Opens the desktop's settings program at a pane (or its start page where the program has
// no such pane). UI thread; never blocks.
class SettingsOpener {
public:
    virtual ~SettingsOpener() = default;
    // False when no settings program could be started.
    virtual bool open(SettingsPane pane) = 0;
};

} // namespace velmora
