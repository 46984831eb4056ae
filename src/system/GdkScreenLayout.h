#pragma once

#include "system/ScreenLayout.h"

namespace velmora {

// ScreenLayout on GDK's monitors of the default display (RandR on X11) and the default
// seat's pointer, in the root window's pixels as GDK reports them. Work areas come from
// the window manager's reserved struts. UI thread, after gtk_init.
class GdkScreenLayout final : public ScreenLayout {
public:
    [[nodiscard]] std::vector<ScreenArea> screens() const override;
    [[nodiscard]] std::optional<Point> pointer() const override;
};

} // namespace velmora
