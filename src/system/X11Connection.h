#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Xlib's own types, named without including Xlib (its macros stay in backend .cpp files).
struct _XDisplay;

namespace velmora {

using XAtom = unsigned long; // Atom
using XWindowId = unsigned long; // Window

struct X11Error : std::runtime_error {
    enum class Kind { cannotOpen, failed };
    X11Error(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) { }
    Kind kind;
};

// One connection to the X server, owned: opened in the constructor, closed in the
// destructor. Xlib's thread support is switched on (XInitThreads) once per process
// before the first connection opens, so connections may live on different threads;
// one connection is still used from one thread at a time.
//
// Errors: Xlib reports a failed request asynchronously, through a process-wide handler
// whose default ends the process. The first connection installs a handler that instead
// records the error for the trap running (`trapErrors`), passes other displays' errors
// to the handler it replaced (GDK's, say) and, with none, logs them and carries on: a
// window that vanished between two requests is everyday.
class X11Connection {
public:
    // nullptr: $DISPLAY. Throws X11Error{cannotOpen}.
    explicit X11Connection(const char* displayName = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // XInitThreads, once per process, before any other Xlib call. The constructor calls it;
    // code that calls Xlib without an X11Connection calls it first, and so does the
    // application's start before GTK opens its display (gtk_init).
    static void initThreads();

    [[nodiscard]] _XDisplay* display() const noexcept { return m_display; }
    [[nodiscard]] XWindowId root() const noexcept { return m_root; }
    // The socket, for a main-loop source that reads the connection.
    [[nodiscard]] int fd() const noexcept;

    // XInternAtom, remembered per connection.
    [[nodiscard]] XAtom atom(std::string_view name) const;
    [[nodiscard]] std::string atomName(XAtom atom) const;

    // A 32-bit-format property (CARDINAL, WINDOW, ATOM ...) of `type` (0: any); nothing
    // when it is missing or has another format or type.
    [[nodiscard]] std::optional<std::vector<unsigned long>> longProperty(
        XWindowId window, XAtom property, XAtom type = 0) const;
    // A text property as UTF-8 (UTF8_STRING, or STRING read as Latin-1); nothing when missing.
    [[nodiscard]] std::optional<std::string> textProperty(XWindowId window, XAtom property) const;
    // A STRING property's Latin-1 bytes as UTF-8.
    [[nodiscard]] static std::string fromLatin1(std::string_view bytes);

    void flush() const;
    void sync() const;

    // Runs `requests`, waits for the server to process them (XSync), and returns the
    // error code of the first request among them that failed (0: none), such as
    // BadAccess (10) for a key another client has grabbed. A trap inside a trap keeps
    // its own errors; traps of different threads run one after the other (the handler
    // is process-wide).
    [[nodiscard]] int trapErrors(const std::function<void()>& requests) const;

private:
    _XDisplay* m_display = nullptr;
    XWindowId m_root = 0;
    mutable std::map<std::string, XAtom, std::less<>> m_atoms;
};

} // namespace velmora
