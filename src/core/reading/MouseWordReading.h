#pragma once

#include <optional>

#include "reading/MouseWord.h"
#include "runtime/Asio.h"

namespace velmora {

// What the application model needs of the word under the pointer: the target under the
// pointer now, the reading of it and the screen-reading permission. `MouseWordReader` is
// the real one; tests script a fake. UI thread; `read` resumes there.
class MouseWordReading {
public:
    virtual ~MouseWordReading() = default;

    // The pointer, the window under it and its display; nothing over no window.
    [[nodiscard]] virtual std::optional<MouseWordTarget> current() = 0;
    // A word or a choice; fails with MouseWordError, Cancelled or another error.
    [[nodiscard]] virtual Awaitable<PointedReading> read(MouseWordTarget target) = 0;
    [[nodiscard]] virtual bool screenPermitted() = 0;
    // Asks for screen reading; whether it is granted now.
    [[nodiscard]] virtual bool requestScreenPermission() = 0;
    // Starts getting ready in the background what a reading may need and makes only
    // when first used (the recognition engine), so that a read begun now need not wait
    // for all of it. Returns at once.
    virtual void prewarm() { }
    // After a lookup: starts what only some readings need (the engine the first pass reads
    // its doubtful words again with), once nothing the user waits for is being made.
    // Returns at once.
    virtual void prewarmRereading() { }
};

} // namespace velmora
