#pragma once

// Ownership of Xlib resources. Include only from backend .cpp files: Xlib defines
// None, Bool, Status and True as macros.

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "system/GlibPtr.h"

namespace velmora {

using DisplayPtr = std::unique_ptr<Display, FreeWith<XCloseDisplay>>;
// Memory Xlib hands over to be released with XFree (properties, lists, names).
template <typename T> using XFreePtr = std::unique_ptr<T, FreeWith<XFree>>;

namespace detail {
inline void destroyImage(XImage* image) noexcept
{
    XDestroyImage(image);
}
} // namespace detail
using XImagePtr = std::unique_ptr<XImage, FreeWith<detail::destroyImage>>;

} // namespace velmora
