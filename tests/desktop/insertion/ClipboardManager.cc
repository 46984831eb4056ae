// A minimal clipboard manager for the test desktop, as desktops run one: it holds the
// CLIPBOARD_MANAGER selection; asked to save (SAVE_TARGETS) it copies every form the
// clipboard's owner offers, or those the request lists, and answers; once that owner's
// window is gone it takes the clipboard and serves the copies. Says "ready" on its output
// when it holds CLIPBOARD_MANAGER, and runs until it is ended.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* display = nullptr;
Window window = 0;
// Interned once in main before the event loop starts. The last one names the property on our own
// window where fetch has each answer written.
Atom clipboard, manager, saveTargets, targets, multiple, timestamp, incoming;

// One copied form, kept as Xlib hands it over: format 32 items are stored as longs, so on a 64-bit
// machine three atoms take 24 bytes, not 12.
struct Form {
    Atom target;
    Atom type;
    int format;
    std::string bytes;
};
std::vector<Form> saved;
// The window whose DestroyNotify makes main take the clipboard; 0 while none is awaited.
Window watchedOwner = 0;

// Xlib's default handler ends the process on an error such as BadWindow, which a vanished window
// can cause at any time.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Asks the clipboard's owner for `target` and waits for its answer.
bool fetch(Atom target, Form& form)
{
    XConvertSelection(display, clipboard, target, incoming, window, CurrentTime);
    XEvent event;
    // Blocks until the answer comes and removes only that event, so other requests arriving
    // meanwhile stay queued for main's loop.
    XIfEvent(
        display, &event,
        [](Display*, XEvent* e, XPointer) -> Bool {
            return e->type == SelectionNotify && e->xselection.requestor == window;
        },
        nullptr);
    // No property means the owner refused this target, or nobody owns the clipboard.
    if (event.xselection.property == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Deletes the property once it is read to the end, leaving it free for the next fetch. The
    // length counts four-byte units, so up to 64 MiB is read.
    if (XGetWindowProperty(
            display, window, incoming, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success)
        return false;
    const std::size_t size = count * static_cast<std::size_t>(format == 32 ? sizeof(long) : format / 8);
    form = Form{target, type, format, std::string(reinterpret_cast<const char*>(data), size)};
    XFree(data);
    return true;
}

std::vector<Atom> atomsOf(const Form& form)
{
    std::vector<Atom> atoms(form.bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < atoms.size(); ++i)
        atoms[i] = reinterpret_cast<const long*>(form.bytes.data())[i];
    return atoms;
}

// Finishes a request. A property of 0 tells the requestor it was refused; the other fields echo
// the request so that it can match the answer.
void answer(const XSelectionRequestEvent& request, Atom property)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

void save(const XSelectionRequestEvent& request)
{
    std::vector<Atom> wanted;
    if (request.property != 0) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The requestor may name the targets it wants in this property. It is read without
        // deleting, because the reply goes into the same one.
        if (XGetWindowProperty(display, request.requestor, request.property, 0, 4096, False, XA_ATOM, &type, &format,
                &count, &after, &data)
                == Success
            && type == XA_ATOM) {
            for (unsigned long i = 0; i < count; ++i)
                wanted.push_back(reinterpret_cast<Atom*>(data)[i]);
        }
        if (data)
            XFree(data);
    }
    // Without a list from the requestor, everything the owner advertises is copied.
    if (wanted.empty()) {
        Form list;
        if (fetch(targets, list))
            wanted = atomsOf(list);
    }
    saved.clear();
    for (const Atom target : wanted) {
        // These describe the selection or ask for an action instead of carrying content; serve
        // builds its own TARGETS list from what was saved.
        if (target == targets || target == multiple || target == timestamp || target == saveTargets)
            continue;
        // A form the owner refuses is left out; the others are still saved.
        Form form;
        if (fetch(target, form))
            saved.push_back(std::move(form));
    }
    if (request.property != 0)
        XChangeProperty(display, request.requestor, request.property, XInternAtom(display, "NULL", False), 32,
            PropModeReplace, nullptr, 0);
    answer(request, saved.empty() ? 0 : request.property);
    // Take over once the owner's window goes away.
    watchedOwner = XGetSelectionOwner(display, clipboard);
    // The owner's window may disappear between the lookup above and the XSelectInput below.
    XSetErrorHandler(ignoreErrors);
    if (watchedOwner != 0)
        XSelectInput(display, watchedOwner, StructureNotifyMask);
    // After this round trip the server has handled the event selection. An owner that vanished
    // earlier sends no DestroyNotify, so the check below takes the clipboard at once.
    XSync(display, False);
    if (XGetSelectionOwner(display, clipboard) == 0 && !saved.empty())
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
}

void serve(const XSelectionRequestEvent& request)
{
    // Older clients send no property; by convention the target's name then serves as the property.
    const Atom property = request.property != 0 ? request.property : request.target;
    if (request.target == targets) {
        // TARGETS lists itself first, so two saved forms give three atoms.
        std::vector<long> list{static_cast<long>(targets)};
        for (const auto& form : saved)
            list.push_back(static_cast<long>(form.target));
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        answer(request, property);
        return;
    }
    for (const auto& form : saved) {
        if (form.target == request.target) {
            // XChangeProperty counts items, not bytes: 24 bytes of format 32 are 3 items where
            // long has 8 bytes, while 11 bytes of format 8 are 11.
            const int unit = form.format == 32 ? sizeof(long) : form.format / 8;
            XChangeProperty(display, request.requestor, property, form.type, form.format, PropModeReplace,
                reinterpret_cast<const unsigned char*>(form.bytes.data()), static_cast<int>(form.bytes.size()) / unit);
            answer(request, property);
            return;
        }
    }
    answer(request, 0);
}

} // namespace

int main()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    targets = XInternAtom(display, "TARGETS", False);
    multiple = XInternAtom(display, "MULTIPLE", False);
    timestamp = XInternAtom(display, "TIMESTAMP", False);
    incoming = XInternAtom(display, "VELMORA_TEST_MANAGER_DATA", False);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    // XSetSelectionOwner reports no refusal itself, so ownership is read back.
    if (XGetSelectionOwner(display, manager) != window)
        return 1;
    std::puts("ready");
    // Output to a pipe is buffered and the loop below never returns, so a waiting parent would not
    // see the line without this.
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            const auto& request = event.xselectionrequest;
            if (request.selection == manager && request.target == saveTargets)
                save(request);
            else if (request.selection == clipboard)
                serve(request);
            else
                answer(request, 0);
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == watchedOwner) {
            watchedOwner = 0;
            // If another application has copied something since, its content is newer and keeps
            // the clipboard.
            if (!saved.empty() && XGetSelectionOwner(display, clipboard) == 0)
                XSetSelectionOwner(display, clipboard, window, CurrentTime);
        }
    }
}
