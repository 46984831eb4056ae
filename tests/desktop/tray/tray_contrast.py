#!/usr/bin/python3
"""The tray item can be seen on a dark panel and on a light one. On the test desktop,
xfce4-panel plays the tray host as a fresh Xfce session has it (a panel along the top with
its notification area); the real application registers its item there, and the pixels the
panel draws for it are compared with the panel's own around it, first with the panel in its
dark mode, then, on the same item, in its light mode.

  tray_contrast.py --app velmora [--artifacts DIR]

A screenshot of the panel in each mode goes to DIR."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench", "reliability"))
import xdesk  # noqa: E402
from gi.repository import Gdk, GdkPixbuf  # noqa: E402
from xdesk import wait_for  # noqa: E402

DEADLINE = 120  # seconds for a start of the sanitised application on a busy machine
PANEL_HEIGHT = 26
# Text and the outlines of icons need a contrast of at least 3:1 against what is around them
# to be seen (the usual rule for graphical objects); anti-aliased edges fall below it, so a
# visible item is one with enough pixels above it.
MIN_CONTRAST = 3.0
MIN_VISIBLE_PIXELS = 24


class Failure(Exception):
    pass


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


class Strip:
    """The panel's pixels along the top of the screen."""

    def __init__(self, width):
        pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), 0, 0, width, PANEL_HEIGHT)
        if pixbuf is None:
            raise Failure("the screen cannot be read")
        self.pixbuf = pixbuf
        self.width = width
        self.stride = pixbuf.get_rowstride()
        self.channels = pixbuf.get_n_channels()
        self.pixels = pixbuf.get_pixels()

    def at(self, x, y):
        i = y * self.stride + x * self.channels
        return tuple(self.pixels[i:i + 3])

    def columns_differing(self, other):
        return [x for x in range(self.width)
                if any(self.at(x, y) != other.at(x, y) for y in range(PANEL_HEIGHT))]


def panel_background(strip, columns):
    """The panel's colour around the item: the most common one in the columns beside it."""
    counts = {}
    left, right = min(columns), max(columns)
    for x in list(range(max(0, left - 12), left)) + list(range(right + 1, min(strip.width, right + 13))):
        for y in range(PANEL_HEIGHT):
            counts[strip.at(x, y)] = counts.get(strip.at(x, y), 0) + 1
    return max(counts, key=counts.get)


def item_pixels(strip, columns):
    return [strip.at(x, y) for x in range(min(columns), max(columns) + 1) for y in range(PANEL_HEIGHT)]


def shown(strip, columns, dark):
    """The item as the panel shows it in the given mode, once drawn: the panel's colour
    around it is of that mode, most of the item's area has the panel's colour (the item is
    drawn over the panel, not a box of its own or a stale one), and its icon has been loaded
    (enough pixels differ from the panel). None until then."""
    background = panel_background(strip, columns)
    if (luminance(background) < 0.2) != dark:
        return None
    pixels = item_pixels(strip, columns)
    drawn = [pixel for pixel in pixels if pixel != background]
    if len(drawn) * 2 > len(pixels) or len(drawn) < MIN_VISIBLE_PIXELS:
        return None
    return background, sum(1 for pixel in drawn if contrast(pixel, background) >= MIN_CONTRAST)


def set_dark_mode(dark):
    subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s",
                    "true" if dark else "false"], check=True)


def panel_settings(folder):
    """The reliability harness's panel (a fresh Xfce session's) without its clock, whose
    minutes would change the pixels beside the item."""
    with open(os.path.join(SOURCE, "bench", "reliability", "xfce4-panel.xml")) as source:
        settings = source.read()
    clock = '<value type="int" value="4"/>'
    if clock not in settings:
        raise Failure("the harness's panel settings no longer name the clock as plugin 4")
    channel = os.path.join(folder, "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channel, exist_ok=True)
    with open(os.path.join(channel, "xfce4-panel.xml"), "w") as target:
        target.write(settings.replace(clock, ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    artifacts = args.artifacts or tempfile.mkdtemp(prefix="velmora-tray-contrast-")
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    # The test desktop's own settings folder: the settings daemon the panel asks is started
    # by the desktop's session bus, with the desktop's environment.
    panel_settings(os.environ["XDG_CONFIG_HOME"])

    xdesk.Desk()
    width = Gdk.Screen.get_default().get_root_window().get_width()
    bare = Strip(width)
    panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(artifacts, "panel.log"), "w"))
    app = None
    try:
        # The empty panel is drawn over the bare screen and holds still.
        def settled():
            first = Strip(width)
            if len(first.columns_differing(bare)) < width:
                return None
            return first if not Strip(width).columns_differing(first) else None
        empty = wait_for(settled, DEADLINE, interval=0.2)
        if not empty:
            raise Failure("xfce4-panel drew nothing along the top of the screen")

        app = subprocess.Popen([args.app, "--autostart"], stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(artifacts, "velmora.log"), "w"))
        columns = wait_for(lambda: Strip(width).columns_differing(empty), DEADLINE, interval=0.2)
        if not columns:
            raise Failure("no tray item appeared on the panel")

        failures = []
        for dark in (True, False):
            name = "dark" if dark else "light"
            if not dark:
                set_dark_mode(False)
            # The item's place is where the panel changed once it came.
            state = {}

            def drawn():
                strip = Strip(width)
                state["strip"] = strip
                state["columns"] = strip.columns_differing(empty) if dark else state.get("columns", columns)
                return state["columns"] and shown(strip, state["columns"], dark)
            found = wait_for(drawn, DEADLINE, interval=0.2)
            state["strip"].pixbuf.savev(os.path.join(artifacts, f"panel-{name}.png"), "png", [], [])
            if not found:
                raise Failure(f"the {name} panel never showed the item's icon over its own colour")
            columns = state["columns"]
            background, visible = found
            print(f"{name} panel {background}: item in columns {min(columns)}-{max(columns)}, "
                  f"{visible} pixels at {MIN_CONTRAST}:1 or more")
            if visible < MIN_VISIBLE_PIXELS:
                failures.append(f"on the {name} panel only {visible} of the item's pixels stand out "
                                f"at {MIN_CONTRAST}:1 (at least {MIN_VISIBLE_PIXELS} needed)")
        if failures:
            raise Failure("; ".join(failures))
    finally:
        for process in (app, panel):
            if process and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
    print("tray item visible on the dark and the light panel")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
