"""The X display as the harness sees it: windows, their properties and pixels, and input
sent through XTest (Xlib and libXtst by ctypes, pixels through GDK)."""

import ctypes
import ctypes.util
import os
import subprocess
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402

_x = ctypes.CDLL(ctypes.util.find_library("X11"))
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(Window)]
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XQueryPointer.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_uint)]
_x.XSetErrorHandler.restype = ctypes.c_void_p
_x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Windows come and go while they are read: a BadWindow must not end the harness.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

IS_VIEWABLE = 2
XA_CARDINAL = 6
XA_WINDOW = 33


class Desk:
    def __init__(self):
        self.d = _x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no X display")
        self.root = _x.XDefaultRootWindow(self.d)
        self._atoms = {}
        Gdk.init([])

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = _x.XInternAtom(self.d, name.encode(), 0)
        return self._atoms[name]

    def _property(self, window, name, kind=0):
        actual = Atom()
        fmt = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _x.XGetWindowProperty(self.d, window, self.atom(name), 0, 65536, 0, kind, ctypes.byref(actual),
                                       ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data))
        if status != 0 or not data.value:
            return None, 0, 0
        try:
            if fmt.value == 8:
                raw = ctypes.string_at(data.value, count.value)
            elif fmt.value == 32:
                raw = [ctypes.cast(data.value, ctypes.POINTER(ctypes.c_ulong))[i] for i in range(count.value)]
            else:
                raw = None
        finally:
            _x.XFree(data.value)
        return raw, fmt.value, count.value

    def text(self, window, name):
        raw, fmt, _ = self._property(window, name)
        return raw.decode("utf-8", "replace") if fmt == 8 else ""

    def cardinal(self, window, name):
        raw, fmt, count = self._property(window, name)
        return raw[0] if fmt == 32 and count else None

    def active(self):
        raw, fmt, count = self._property(self.root, "_NET_ACTIVE_WINDOW")
        return raw[0] if fmt == 32 and count else 0

    def children(self, window):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not _x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                             ctypes.byref(count)):
            return []
        found = [kids[i] for i in range(count.value)]
        if kids:
            _x.XFree(kids)
        return found

    def attributes(self, window):
        attributes = XWindowAttributes()
        if not _x.XGetWindowAttributes(self.d, window, ctypes.byref(attributes)):
            return None
        return attributes

    def viewable(self, window):
        attributes = self.attributes(window)
        return bool(attributes and attributes.map_state == IS_VIEWABLE)

    def rect(self, window):
        """The window's place on the screen: (x, y, width, height)."""
        attributes = self.attributes(window)
        if not attributes:
            return None
        x, y = ctypes.c_int(), ctypes.c_int()
        child = Window()
        _x.XTranslateCoordinates(self.d, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(child))
        return (x.value, y.value, attributes.width, attributes.height)

    def on_screen(self, window):
        """Whether any of the window lies on the screen (a window can be mapped outside it)."""
        rect = self.rect(window)
        screen = self.attributes(self.root)
        if not rect or not screen:
            return False
        x, y, width, height = rect
        return x < screen.width and y < screen.height and x + width > 0 and y + height > 0

    def clients(self):
        """Every window with a _NET_WM_PID, at any depth (client windows sit in frames)."""
        found = []
        stack = [self.root]
        while stack:
            window = stack.pop()
            for child in self.children(window):
                if self.cardinal(child, "_NET_WM_PID") is not None:
                    found.append(child)
                else:
                    stack.append(child)
        return found

    def windows_of(self, pid, name=None, role=None, shown=True):
        """The client windows of process `pid` (of any process for None)."""
        found = []
        for window in self.clients():
            if pid is not None and self.cardinal(window, "_NET_WM_PID") != pid:
                continue
            if name is not None and self.text(window, "_NET_WM_NAME") != name:
                continue
            if role is not None and self.text(window, "WM_WINDOW_ROLE") != role:
                continue
            if shown and not self.viewable(window):
                continue
            found.append(window)
        return found

    def popups_of(self, pid):
        """Shown override-redirect windows of a process (bars, flashes)."""
        found = []
        for window in self.children(self.root):
            attributes = self.attributes(window)
            if (attributes and attributes.override_redirect and attributes.map_state == IS_VIEWABLE
                    and self.cardinal(window, "_NET_WM_PID") == pid):
                found.append((window, attributes.width, attributes.height))
        return found

    def pointer(self):
        root, child = Window(), Window()
        rx, ry, wx, wy = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        mask = ctypes.c_uint()
        _x.XQueryPointer(self.d, self.root, ctypes.byref(root), ctypes.byref(child), ctypes.byref(rx),
                         ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value

    # Input, all through XTest.

    def move(self, x, y, steps=1, pause=0.01):
        """Moves the pointer to (x, y) in `steps` motions from where it is."""
        sx, sy = self.pointer()
        for i in range(1, steps + 1):
            px = round(sx + (x - sx) * i / steps)
            py = round(sy + (y - sy) * i / steps)
            _xtst.XTestFakeMotionEvent(self.d, -1, px, py, 0)
            _x.XFlush(self.d)
            if i < steps:
                time.sleep(pause)

    def click(self, button=1):
        _xtst.XTestFakeButtonEvent(self.d, button, 1, 0)
        _x.XFlush(self.d)
        time.sleep(0.03)
        _xtst.XTestFakeButtonEvent(self.d, button, 0, 0)
        _x.XFlush(self.d)

    def keycode(self, keysym_name):
        keysym = _x.XStringToKeysym(keysym_name.encode())
        code = _x.XKeysymToKeycode(self.d, keysym)
        if not code:
            raise RuntimeError(f"no key for {keysym_name}")
        return code

    def chord(self, *names, hold=0.05):
        """Presses the keys (keysym names) in order, then releases them in reverse."""
        codes = [self.keycode(name) for name in names]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
            _x.XFlush(self.d)
            time.sleep(0.01)
        time.sleep(hold)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
            _x.XFlush(self.d)
            time.sleep(0.01)
        _x.XSync(self.d, 0)

    def type_digits(self, digits, pause=0.04):
        for digit in digits:
            self.chord(digit, hold=0.01)
            time.sleep(pause)

    def activate(self, window):
        """Asks the window manager to activate `window` (_NET_ACTIVE_WINDOW from a pager, as a
        taskbar click or a window switcher does)."""
        subprocess.run(["xdotool", "windowactivate", str(window)], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # Pixels, as the X server shows them (no compositor).

    def grab(self, rect):
        x, y, width, height = rect
        root = Gdk.get_default_root_window()
        return GdkPixbuf.Pixbuf.get_pixels(Gdk.pixbuf_get_from_window(root, x, y, width, height)) \
            if width > 0 and height > 0 else b""

    def save(self, rect, path, scale=1):
        x, y, width, height = rect
        pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
        if pixbuf and scale != 1:
            pixbuf = pixbuf.scale_simple(width * scale, height * scale, GdkPixbuf.InterpType.BILINEAR)
        if pixbuf:
            pixbuf.savev(path, "png", [], [])
        return pixbuf is not None

    def read(self, rect, png, languages="eng", layout=6):
        """The text tesseract recognises in `rect` shown at twice its size (kept as `png`);
        empty when nothing could be read. On one thread: OpenMP's threads crawl on a loaded
        machine."""
        if not rect or not self.save(rect, png, scale=2):
            return ""
        env = dict(os.environ, OMP_THREAD_LIMIT="1")
        try:
            reply = subprocess.run(["tesseract", png, "-", "-l", languages, "--psm", str(layout)],
                                   capture_output=True, text=True, env=env, timeout=30)
        except subprocess.TimeoutExpired:
            return ""
        return reply.stdout


def wait_for(predicate, timeout, interval=0.05):
    """The predicate's first true value within `timeout` seconds, else its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
