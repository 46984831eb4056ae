#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "reading/Geometry.h"
#include "reading/Image.h"
#include "reading/MouseWord.h"
#include "runtime/Asio.h"

namespace velmora {

// One picture of a strip of one window: that window's own pixels where the window system
// keeps them, sized as asked.
struct CaptureRequest {
    MouseWordTarget target;
    RectF crop; // global display coordinates
    int width = 0; // pixels
    int height = 0;
};

// A failed capture: `declined` when the user refused screen capture, else `failed`.
class ScreenCaptureError : public std::runtime_error {
public:
    enum class Kind { declined, failed };
    ScreenCaptureError(Kind kind, std::string domain, long code, const std::string& what)
        : std::runtime_error(what), m_kind(kind), m_domain(std::move(domain)), m_code(code)
    {
    }
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const std::string& domain() const noexcept { return m_domain; }
    [[nodiscard]] long code() const noexcept { return m_code; }

private:
    Kind m_kind;
    std::string m_domain;
    long m_code;
};

class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    // Throws ScreenCaptureError, or MouseWordError::unavailable when no frame came in time.
    [[nodiscard]] virtual Awaitable<Image> capture(CaptureRequest request) = 0;
};

} // namespace velmora
