#include "system/X11Connection.h"

#include <atomic>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/Log.h"
#include "system/X11Ptr.h"

namespace velmora {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

// One trap at a time in the process: the handler is process-wide, and a toolkit (GDK)
// swaps in its own around its own traps, so each trap puts ours in place for its run.
std::recursive_mutex trapMutex;
std::atomic<Display*> trappedDisplay{nullptr};
std::atomic<int> trappedError{0};
// The handler that was in place before ours: errors of other displays go there.
std::atomic<ErrorHandler> outerHandler{nullptr};

int recordError(Display* display, XErrorEvent* event)
{
    if (display == trappedDisplay.load()) {
        int none = 0;
        trappedError.compare_exchange_strong(none, event->error_code);
        return 0;
    }
    if (const auto outer = outerHandler.load())
        return outer(display, event);
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    logDefault(LogCategory::ui,
        "X error outside a trap: " + std::string{text} + " (request " + std::to_string(event->request_code) + "."
            + std::to_string(event->minor_code) + ", resource " + std::to_string(event->resourceid) + ")");
    return 0;
}

// Installs ours and remembers the one it replaces, unless that is ours already.
ErrorHandler installHandler()
{
    const auto previous = XSetErrorHandler(recordError);
    if (previous != recordError)
        outerHandler.store(previous);
    return previous;
}

} // namespace

void X11Connection::initThreads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        // Xlib's default handler would end the process over a window that vanished.
        XSetErrorHandler(recordError);
    });
}

X11Connection::X11Connection(const char* displayName)
{
    initThreads();
    m_display = XOpenDisplay(displayName);
    if (!m_display) {
        const char* name = displayName ? displayName : XDisplayName(nullptr);
        throw X11Error{X11Error::Kind::cannotOpen, std::string{"cannot open display "} + (name ? name : "")};
    }
    m_root = DefaultRootWindow(m_display);
}

X11Connection::~X11Connection()
{
    XCloseDisplay(m_display);
}

int X11Connection::fd() const noexcept
{
    return ConnectionNumber(m_display);
}

XAtom X11Connection::atom(std::string_view name) const
{
    if (const auto found = m_atoms.find(name); found != m_atoms.end())
        return found->second;
    const std::string key{name};
    const auto value = XInternAtom(m_display, key.c_str(), False);
    m_atoms.emplace(key, value);
    return value;
}

std::string X11Connection::atomName(XAtom atom) const
{
    std::string name;
    static_cast<void>(trapErrors([&] {
        const XFreePtr<char> text{XGetAtomName(m_display, atom)};
        if (text)
            name = text.get();
    }));
    return name;
}

std::optional<std::vector<unsigned long>> X11Connection::longProperty(
    XWindowId window, XAtom property, XAtom type) const
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    int status = BadImplementation;
    const int error = trapErrors([&] {
        status = XGetWindowProperty(m_display, window, property, 0, 4096, False, type ? type : AnyPropertyType,
            &actualType, &format, &count, &after, &raw);
    });
    const XFreePtr<unsigned char> data{raw};
    if (error != 0 || status != Success || !data || format != 32 || (type && actualType != type))
        return std::nullopt;
    // Xlib hands 32-bit items over as longs, whatever the width of long, sign-extended:
    // keep the 32 bits the server sent.
    const auto* items = reinterpret_cast<const long*>(data.get());
    std::vector<unsigned long> values;
    values.reserve(count);
    for (unsigned long i = 0; i < count; ++i)
        values.push_back(static_cast<unsigned long>(items[i]) & 0xFFFF'FFFFUL);
    return values;
}

std::optional<std::string> X11Connection::textProperty(XWindowId window, XAtom property) const
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    int status = BadImplementation;
    const int error = trapErrors([&] {
        status = XGetWindowProperty(
            m_display, window, property, 0, 65536, False, AnyPropertyType, &actualType, &format, &count, &after, &raw);
    });
    const XFreePtr<unsigned char> data{raw};
    if (error != 0 || status != Success || !data || format != 8)
        return std::nullopt;
    const std::string bytes(reinterpret_cast<const char*>(data.get()), count);
    if (actualType != XA_STRING)
        return bytes; // UTF8_STRING, or a type we take as UTF-8 too
    return fromLatin1(bytes);
}

std::string X11Connection::fromLatin1(std::string_view bytes)
{
    std::string utf8;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

void X11Connection::flush() const
{
    XFlush(m_display);
}

void X11Connection::sync() const
{
    XSync(m_display, False);
}

int X11Connection::trapErrors(const std::function<void()>& requests) const
{
    // Recursive: a helper that traps may run inside a caller's trap.
    const std::lock_guard lock{trapMutex};
    const auto previous = installHandler();
    // Errors of requests sent before the trap belong to no trap (or to the outer one).
    XSync(m_display, False);
    struct Untrap {
        ErrorHandler previous;
        Display* outerDisplay;
        int outerError;
        ~Untrap()
        {
            trappedDisplay.store(outerDisplay);
            trappedError.store(outerError);
            XSetErrorHandler(previous);
        }
    };
    const Untrap untrap{previous, trappedDisplay.load(), trappedError.load()};
    trappedError.store(0);
    trappedDisplay.store(m_display);
    requests();
    XSync(m_display, False);
    return trappedError.load();
}

} // namespace velmora
