/*
 * Builds the probes that report permission states, each a captureless function whose answer is
 * worked out anew at every call.
 */
#include "app/model/DesktopPermissions.h"

#include "system/AtSpiThread.h"

namespace velmora {

PermissionProbes desktopPermissionProbes()
{
    return PermissionProbes{
        .microphone = [] { return MicrophoneAccess::granted; },
        .accessibilityPermitted = [] { return AtSpiThread::shared().connected(); },
        .screenPermitted = [] { return true; },
    };
}

} // namespace velmora
