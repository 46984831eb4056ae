#pragma once

#include <chrono>
#include <string>

#include "app/move/MoveOffer.h"

namespace velmora {

// The running copy is the one holding the application's name on the session bus: it is
// asked for its exported "quit" action, and this waits until its process has ended or
// the limit has passed. Not this process itself; nothing running, no bus: nothing to do.
class GDBusRunningCopies final : public RunningCopies {
public:
    explicit GDBusRunningCopies(std::string applicationID);
    void quitOthers(std::chrono::milliseconds limit) override;

    // The object path GApplication exports its actions at: "/" and the identifier with
    // each "." a "/" (and "-" a "_").
    [[nodiscard]] static std::string objectPath(const std::string& applicationID);

private:
    std::string m_applicationID;
};

} // namespace velmora
