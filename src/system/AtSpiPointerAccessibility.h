#pragma once

#include "reading/PointerAccessibility.h"

namespace velmora {

class AtSpiThread;

// The accessibility reading on AT-SPI. The application is found by its process; from
// its frame under the point, each level's own hit test (screen coordinates) leads down
// to the deepest element. Where a level answers none, its showing children are
// hit-tested here, looking into those whose extents are unusable (a notebook that
// answers nothing; its page reports −1). A password text is the secure entry. Every
// call runs on the AT-SPI thread, bounded by its time-out. Screen coordinates are taken
// as global ones: the primary monitor at the root's origin.
class AtSpiPointerAccessibility final : public PointerAccessibility {
public:
    explicit AtSpiPointerAccessibility(AtSpiThread& thread);

    [[nodiscard]] Awaitable<std::optional<PointedReading>> onServiceThread(Walk walk) override;
    [[nodiscard]] bool trusted() override;
    [[nodiscard]] ElementAtPoint elementAt(std::int32_t pid, PointF point) override;

private:
    AtSpiThread& m_thread;
};

} // namespace velmora
