#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reading/Geometry.h"
#include "reading/MouseWord.h"
#include "runtime/Asio.h"

namespace velmora {

// An element of another application's accessibility tree. Offsets count code points (the
// desktop's accessibility service counts characters so). Every call is bounded by the
// service's short time-out; a failed or unsupported call answers nothing. Used only on
// the accessibility thread, for one reading.
class PointedElement {
public:
    virtual ~PointedElement() = default;
    [[nodiscard]] virtual std::optional<std::string> role() = 0;
    // A protected entry such as a password field.
    [[nodiscard]] virtual bool isSecureText() = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> offsetAtPoint(PointF point) = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> characterCount() = 0;
    // The characters from `start` up to `end` (exclusive), UTF-8.
    [[nodiscard]] virtual std::optional<std::string> text(std::int64_t start, std::int64_t end) = 0;
    // The on-screen bounds of a range of characters, global display coordinates.
    [[nodiscard]] virtual std::optional<RectF> bounds(std::int64_t location, std::int64_t length) = 0;
    [[nodiscard]] virtual std::unique_ptr<PointedElement> parent() = 0;
};

struct ElementAtPoint {
    std::unique_ptr<PointedElement> element; // nothing when the application answered none
    int errorCode = 0; // the service's code when the question failed
    // The window holds a protected entry that has the focus or lies under the point:
    // however deep the hit test reached, nothing of that window is read.
    bool secureEntry = false;
};

// The desktop's accessibility service, asked about the application under the pointer.
// Blocking: every call is made inside `onServiceThread`.
class PointerAccessibility {
public:
    virtual ~PointerAccessibility() = default;
    using Walk = std::function<std::optional<PointedReading>()>;
    // Runs `walk` where the service may be called (its one thread) and resumes the
    // awaiting coroutine on its own executor with the result or the exception.
    [[nodiscard]] virtual Awaitable<std::optional<PointedReading>> onServiceThread(Walk walk) = 0;
    // Whether this process may read other applications at all.
    [[nodiscard]] virtual bool trusted() = 0;
    // The deepest element of process `pid` at `point` in its top-level frame that is
    // `window`, the window found under the pointer (global display coordinates both).
    [[nodiscard]] virtual ElementAtPoint elementAt(std::int32_t pid, PointF point, RectF window) = 0;
};

} // namespace velmora
