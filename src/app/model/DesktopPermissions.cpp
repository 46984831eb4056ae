#include "app/model/DesktopPermissions.h"

#include "system/AtSpiThread.h"

namespace velmora {

PermissionProbes desktopPermissionProbes()
{
    return PermissionProbes{
        .microphoneLabel = [] { return std::string{"已允许"}; },
        .accessibilityPermitted = [] { return AtSpiThread::shared().connected(); },
        .screenPermitted = [] { return true; },
    };
}

} // namespace velmora
