#pragma once

#include <optional>
#include <string>

#include "insertion/FieldAccessibility.h"

namespace velmora {

// The application whose window is active, as the window manager reports it.
struct FrontApplication {
    ProcessId pid = 0;
    std::string windowClass = {}; // the class part of WM_CLASS ("Mousepad", "XTerm"); may be empty
    bool operator==(const FrontApplication&) const = default;
};

// Which application is in front, and names of running applications. Quick local queries
// of the display server: called on the UI thread.
class FrontWindow {
public:
    virtual ~FrontWindow() = default;
    // Empty when no window is active or its process cannot be told.
    [[nodiscard]] virtual std::optional<FrontApplication> front() = 0;
    [[nodiscard]] virtual ProcessId ownProcess() const = 0;
    // The window class of a window of the running process `pid`, for the log; empty when it
    // has none or there is no such process.
    [[nodiscard]] virtual std::optional<std::string> applicationName(ProcessId pid) = 0;
    // Whether the process `pid` runs a program on a pseudo-terminal it made: a terminal
    // emulator, whatever its window class.
    [[nodiscard]] virtual bool runsTerminal(ProcessId pid) = 0;
};

} // namespace velmora
