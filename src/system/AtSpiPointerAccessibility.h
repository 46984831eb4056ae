#pragma once

#include <functional>
#include <memory>

#include "reading/PointerAccessibility.h"

namespace velmora {

class AtSpiThread;
class X11Connection;

// The accessibility reading on AT-SPI. The application is found by its process, its frame
// by the extents of the window under the pointer (`matchingFrame`: an application lists
// its windows in no stacking order); from there each level's own hit test (screen
// coordinates) leads down to the deepest element. Where a level answers none, its showing
// children are hit-tested here, looking into those whose extents are unusable (a notebook
// that answers nothing; its page reports −1). A password text is the secure entry; the
// frame's collection tells whether one has the focus or lies under the point. Every
// call runs on the AT-SPI thread, bounded by its time-out. The service speaks root
// window coordinates; points and bounds cross over to global ones (the primary monitor's
// top-left as origin) by the primary's place, asked for at each element read.
class AtSpiPointerAccessibility final : public PointerAccessibility {
public:
    // The primary monitor's top-left in root coordinates; called on the AT-SPI thread.
    using RootOrigin = std::function<PointF()>;
    // Without `rootOrigin`: RandR's, through a connection of this reader's own.
    explicit AtSpiPointerAccessibility(AtSpiThread& thread, RootOrigin rootOrigin = {});
    ~AtSpiPointerAccessibility() override;

    [[nodiscard]] Awaitable<std::optional<PointedReading>> onServiceThread(Walk walk) override;
    [[nodiscard]] bool trusted() override;
    [[nodiscard]] ElementAtPoint elementAt(std::int32_t pid, PointF point, RectF window) override;

private:
    [[nodiscard]] PointF rootOrigin();

    AtSpiThread& m_thread;
    RootOrigin m_rootOrigin;
    std::unique_ptr<X11Connection> m_connection; // AT-SPI thread only
    bool m_connectionFailed = false;
};

} // namespace velmora
