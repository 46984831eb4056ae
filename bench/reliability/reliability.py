#!/usr/bin/python3
"""The desktop reliability harness: the real application on a desktop like a user's (run by
bench/reliability/run, which starts the desktop, the tray host, the sound server and the
keyring), signed in by SMS through the stand-in, with each main-road step repeated and
counted from what happened at the target: the text read back from the editor through
accessibility or from the terminal's input, the clipboard as another client reads it, the
windows and pixels on the X server, the requests the stand-in received. It prints a table
of success rates against the goals; it asserts nothing."""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signin  # noqa: E402
import xdesk  # noqa: E402
from xdesk import wait_for  # noqa: E402

APP_NAME = "墨川本地测试版"
PANEL_TITLE = "单词随手记 · " + APP_NAME
VOICE_CHORD = ("Super_L", "Alt_L", "space")  # the local-test voice shortcut
LOOKUP_CHORD = ("Super_L", "Alt_L", "d")  # the local-test lookup shortcut
BAR_SIZE = (164, 48)  # the recording bar at scale 1
SENTENCE = "Please write this short sentence into the editor for me."

HERE = os.path.dirname(os.path.abspath(__file__))


def label_of(kind):
    return "mousepad" if kind == "mousepad" else "xterm (OCR)"


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


class Standin(signin.StandinRoutes):
    """The stand-in service on a free loopback port."""

    def __init__(self, build, folder, delay_ms):
        self.log_file = open(os.path.join(folder, "standin.log"), "w")
        self.process = subprocess.Popen(
            [os.path.join(build, "bin", "velmora-standin"), "--port", "0", "--answer-delay-ms", str(delay_ms)],
            stdout=subprocess.PIPE, stderr=self.log_file, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"port=(\d+)", line)
        if not match:
            raise RuntimeError(f"the stand-in did not start: {line!r}")
        self.port = int(match.group(1))
        super().__init__(f"http://127.0.0.1:{self.port}")
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def set_delay(self, ms):
        self.call("POST", "/_standin/voice-stream/answer-delay", {"ms": int(ms)})

    def streams(self):
        return self.call("GET", "/_standin/voice-streams")

    def voice_task(self, task_id):
        for key, task in self.call("GET", "/_standin/voice-tasks").items():
            if key.lower() == str(task_id).lower():
                return task
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class App:
    """The application from a copy of the run tree that names the stand-in's port."""

    def __init__(self, build, folder, endpoint, sanitize):
        self.folder = folder
        run = os.path.join(folder, "run")
        bin_dir = os.path.join(run, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        self.executable = os.path.join(bin_dir, "velmora")
        built = os.path.join(build, "bin", "velmora")
        try:
            os.link(built, self.executable)
        except OSError:
            shutil.copy2(built, self.executable)
        with open(os.path.join(build, "bin", "Info.json")) as file:
            info = json.load(file)
        info["VelmoraLocalTestEndpoint"] = endpoint
        with open(os.path.join(bin_dir, "Info.json"), "w") as file:
            json.dump(info, file)
        os.symlink(os.path.abspath(os.path.join(build, "share")), os.path.join(run, "share"))
        # The text recognition module, opened at the first screen reading.
        os.symlink(os.path.abspath(os.path.join(build, "lib")), os.path.join(run, "lib"))
        self.env = dict(os.environ)
        self.env.update(LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8", LANGUAGE="zh_CN:zh")
        # The lookups' hops, timed in the log by the monotonic clock this script reads too.
        self.env["VELMORA_DEBUG_LOG"] = "1"
        if sanitize:
            source = os.path.dirname(os.path.dirname(HERE))
            supp = os.path.join(source, "tests", "desktop", "pagehost")
            # Not tracking dynamic TLS: g++ 12's runtime misreads a block now and then and
            # LeakSanitizer crashes at exit (scripts/run-tests says more).
            options = self.env.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
            self.env["ASAN_OPTIONS"] = "intercept_tls_get_addr=0:" + options
            self.env["LSAN_OPTIONS"] = f"suppressions={supp}/lsan.supp"
            self.env["UBSAN_OPTIONS"] = f"print_stacktrace=1:halt_on_error=1:suppressions={supp}/ubsan.supp"
        self.starts = 0
        self.crashes = []
        self.process = None
        self.start()

    def start(self):
        self.starts += 1
        self.log_path = os.path.join(self.folder, f"velmora-{self.starts}.log")
        self.log_file = open(self.log_path, "w")
        self.process = subprocess.Popen([self.executable], env=self.env, stdout=self.log_file,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self.process.pid
        log(f"velmora started (pid {self.pid}, log {self.log_path})")

    def alive(self):
        return self.process.poll() is None

    HOP = re.compile(r"Hop (.+?) at (\d+\.\d+)$")

    def hops_since(self, start):
        """Each hop's first time after `start` (time.monotonic()), in ms from it."""
        hops = {}
        self.log_file.flush()
        with open(self.log_path, errors="replace") as file:
            for line in file:
                found = self.HOP.search(line.rstrip("\n"))
                if not found:
                    continue
                at = float(found.group(2))
                if at >= start:
                    hops.setdefault(found.group(1), round((at - start) * 1000))
        return hops

    def check(self):
        """Whether the process still runs; a dead one is noted and started again."""
        if self.alive():
            return True
        code = self.process.returncode
        self.crashes.append({"status": code, "log": self.log_path})
        log(f"velmora ended with status {code} (log {self.log_path}); starting it again")
        self.start()
        return False

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Clipboard:
    """The user's clipboard: a copy of theirs owned by xclip, read back as another client."""

    def __init__(self):
        self.owner = None

    def put(self, text):
        self.release()
        self.owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.owner.stdin.write(text.encode())
        self.owner.stdin.close()
        wait_for(lambda: self.read() == text, 3)

    def read(self):
        try:
            reply = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
                                   capture_output=True, timeout=3)
            return reply.stdout.decode("utf-8", "replace") if reply.returncode == 0 else None
        except subprocess.TimeoutExpired:
            return None

    def release(self):
        if self.owner and self.owner.poll() is None:
            self.owner.terminate()
            self.owner.wait()
        self.owner = None


class Accessible:
    """AT-SPI reads of other applications (pyatspi)."""

    def __init__(self):
        import pyatspi
        self.pyatspi = pyatspi

    def application(self, pid):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    def editable_text(self, pid):
        """The first editable text of the process's windows."""
        app = self.application(pid)
        if not app:
            return None
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                states = node.getState()
                if states.contains(self.pyatspi.STATE_EDITABLE) and states.contains(self.pyatspi.STATE_MULTI_LINE):
                    return node
                for i in range(node.childCount - 1, -1, -1):
                    child = node.getChildAtIndex(i)
                    if child:
                        stack.append(child)
            except Exception:
                continue
        return None

    def text_of(self, node):
        try:
            text = node.queryText()
            return text.getText(0, -1)
        except Exception:
            return None

    def range_extents(self, node, start, end):
        try:
            return node.queryText().getRangeExtents(start, end, self.pyatspi.DESKTOP_COORDS)
        except Exception:
            return None

    def extents(self, node):
        try:
            box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
            return (box.x, box.y, box.width, box.height)
        except Exception:
            return None


class Target:
    """An application that receives dictations, and a way to read what it received."""

    def __init__(self, kind, desk, folder, accessible):
        self.kind = kind
        self.desk = desk
        self.accessible = accessible
        self.path = os.path.join(folder, f"{kind}.txt")
        self.node = None
        if kind == "mousepad":
            with open(self.path, "w") as file:
                file.write("A first line of the user's own text.\nThe second line ends here.\n")
            argv = ["mousepad", "--disable-server", self.path]
        else:
            open(self.path, "wb").close()
            sink = ["/usr/bin/python3", os.path.join(HERE, "ttysink.py"), self.path]
            if kind == "xterm":
                argv = ["xterm", "-geometry", "80x24", "-fa", "DejaVu Sans Mono", "-fs", "12", "-e", *sink]
            else:
                argv = ["xfce4-terminal", "--disable-server", "--geometry", "80x24", "-x", *sink]
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        self.window = wait_for(self._find_window, 40, 0.2)
        if not self.window:
            raise RuntimeError(f"{kind} showed no window")
        if kind == "mousepad":
            self.node = wait_for(lambda: accessible.editable_text(self.process.pid), 40, 0.2)
            if not self.node:
                raise RuntimeError("mousepad's text is not on the accessibility bus")

    def _find_window(self):
        windows = self.desk.windows_of(self.process.pid)
        return windows[0] if windows else None

    def content(self):
        if self.kind == "mousepad":
            text = self.accessible.text_of(self.node)
            if text is None:  # the element went away: find it again
                self.node = self.accessible.editable_text(self.process.pid)
                text = self.accessible.text_of(self.node) if self.node else None
            return text
        with open(self.path, "rb") as file:
            return file.read().decode("utf-8", "replace")

    def click_point(self):
        """A point inside the text, below its last line for the editor (the caret goes to the end)."""
        if self.kind == "mousepad":
            box = self.accessible.extents(self.node)
            if box:
                x, y, width, height = box
                return x + 40, y + height - 30
        x, y, width, height = self.desk.rect(self.window)
        return x + width // 2, y + height // 2

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)


class Harness:
    def __init__(self, args):
        self.args = args
        self.folder = args.out
        os.makedirs(self.folder, exist_ok=True)
        self.results = open(os.path.join(self.folder, "results.jsonl"), "w")
        self.desk = xdesk.Desk()
        self.accessible = Accessible()
        self.clipboard = Clipboard()
        self.standin = Standin(args.build, self.folder, 0)
        self.app = App(args.build, self.folder, self.standin.endpoint, args.sanitize)
        self.cells = []  # (group, name, figures)
        self.speech = self._make_speech()
        self.bystander = None

    def record(self, kind, cell, **values):
        values.update(kind=kind, cell=cell, time=time.time())
        self.results.write(json.dumps(values, ensure_ascii=False) + "\n")
        self.results.flush()

    # --- set-up

    def _make_speech(self):
        wav = os.path.join(self.folder, "speech.wav")
        raw = os.path.join(self.folder, "speech.raw")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "160", "-w", wav, SENTENCE], check=True)
        subprocess.run(["sox", wav, "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                        "-t", "raw", "-L", raw], check=True)
        with open(raw, "rb") as file:
            data = file.read()
        log(f"speech: {len(data) / (48000 * 8):.1f} s")
        return data

    def speak(self, limit=15.0):
        """Plays the sentence into the sound server's default input; returns when it is read,
        or after `limit` seconds (a source nobody records from stops reading its pipe)."""
        fd = os.open(os.environ["VELMORA_TEST_PULSE_FIFO"], os.O_WRONLY | os.O_NONBLOCK)
        try:
            view = memoryview(self.speech)
            deadline = time.monotonic() + limit
            while view and time.monotonic() < deadline:
                select.select([], [fd], [], 0.2)
                try:
                    view = view[os.write(fd, view[:65536]):]
                except BlockingIOError:
                    continue
            return not view
        finally:
            os.close(fd)

    def alive(self):
        """Whether the application still runs; after a crash, starts it again and waits until
        it has restored its session (the stand-in is asked for the account again)."""
        if self.app.check():
            return True
        seen = len(self.standin.requests())
        wait_for(self.main_window, 90, 0.5)
        wait_for(lambda: any(r.get("path") == "/v1/me" for r in self.standin.requests()[seen:]), 60, 0.5)
        time.sleep(2)
        return False

    def main_window(self):
        return signin.main_window(self.desk, self.app.pid)

    def repaint_cell(self, window):
        """Typing into the page's phone field must change the window's pixels within 1 s, with
        no resize. Alternates a digit and its deletion, so the field stays short."""
        rect = self.desk.rect(window)
        changed, trials = 0, 0
        for i in range(self.args.repaints):
            before = self.desk.grab(rect)
            if i % 2 == 0:
                self.desk.chord(str(1 + i % 9), hold=0.01)
            else:
                self.desk.chord("BackSpace", hold=0.01)
            ok = bool(wait_for(lambda: self.desk.grab(rect) != before, 1.0, 0.02))
            trials += 1
            changed += ok
            self.record("repaint", "page", ok=ok)
            if not ok and i == 0:
                self.desk.save(rect, os.path.join(self.folder, "repaint-first-miss.png"))
            time.sleep(0.15)
        # Leave the field empty for the sign-in.
        if self.args.repaints % 2:
            self.desk.chord("BackSpace", hold=0.01)
        self.cells.append(("window", "page repaint after typing", f"{changed}/{trials}", "≥ 49/50",
                           changed >= trials - trials // 50))
        if changed < trials:
            # A check of the measurement itself: a key the window did not show appears once
            # the window is resized by one pixel.
            before = self.desk.grab(rect)
            self.desk.chord("9", hold=0.01)
            time.sleep(1.0)
            still = self.desk.grab(rect) == before
            x, y, width, height = rect
            subprocess.run(["xdotool", "windowsize", str(window), str(width + 1), str(height)], check=False)
            time.sleep(1.0)
            subprocess.run(["xdotool", "windowsize", str(window), str(width), str(height)], check=False)
            time.sleep(1.0)
            shown = self.desk.grab(self.desk.rect(window)) != before
            self.desk.chord("BackSpace", hold=0.01)
            self.cells.append(("window", "  the same key shown after a 1 px resize",
                               "yes" if still and shown else ("shown at once" if not still else "no"),
                               "(check)", True))

    def sign_in(self):
        window = wait_for(self.main_window, 90, 0.2)
        if not window:
            raise RuntimeError("the main window never showed")
        # The page needs its first push before its fields take keys.
        wait_for(lambda: len(set(self.desk.grab(self.desk.rect(window))[::4096])) > 3, 30, 0.2)
        time.sleep(2)
        signin.sign_in_by_sms(self.desk, window, self.standin, self.folder,
                              before_phone=self.repaint_cell if "repaint" in self.args.cells else None)
        log("signed in by SMS")

    def start_bystander(self):
        """A plain window to move the focus to, so that each activation of a target is a change."""
        self.bystander_process = subprocess.Popen(
            ["xterm", "-geometry", "40x5+1200+700", "-title", "bystander", "-e", "sleep", "infinity"],
            start_new_session=True)
        self.bystander = wait_for(lambda: (self.desk.windows_of(self.bystander_process.pid) or [None])[0], 30, 0.2)

    # --- dictation

    def give_focus(self, target, how):
        if how == "click":
            x, y = target.click_point()
            self.desk.move(x, y, steps=4)
            self.desk.click()
        else:
            # From another window, so that the focus really moves.
            self.desk.activate(self.bystander)
            wait_for(lambda: self.desk.active() == self.bystander, 3)
            if how == "activate":
                self.desk.activate(target.window)
            else:  # keyboard: the window manager's switcher goes back to the last window
                self.desk.chord("Alt_L", "Tab", hold=0.1)
        return bool(wait_for(lambda: self.desk.active() == target.window, 5))

    def bar_shown(self):
        return any((w, h) == BAR_SIZE for _, w, h in self.desk.popups_of(self.app.pid))

    def dictate(self, target, how, cell, index):
        """One dictation; returns its outcome (a dict) as measured at the target."""
        outcome = {"index": index}
        marker = f"user's copy {index} {time.time():.3f}"
        self.clipboard.put(marker)
        outcome["focused"] = self.give_focus(target, how)
        time.sleep(0.3)
        before = target.content() or ""
        streams_before = len(self.standin.streams())
        self.desk.chord(*VOICE_CHORD)
        started = wait_for(lambda: len(self.standin.streams()) > streams_before
                           and self.standin.streams()[-1].get("taskId"), 10, 0.1)
        outcome["bar"] = bool(wait_for(self.bar_shown, 3))
        if not started:
            outcome.update(started=False, arrived=0, status=None, truthful=False)
            outcome["clipboard"] = self.clipboard.read() == marker
            outcome["alive"] = self.alive()
            return outcome
        self.speak()
        time.sleep(0.3)
        self.desk.chord(*VOICE_CHORD)
        stopped_at = time.monotonic()
        stream = wait_for(lambda: (lambda s: s if s.get("end") else None)(self.standin.streams()[streams_before]),
                          30, 0.1) or {}
        outcome["end"] = stream.get("end")
        task_id = stream.get("taskId")
        expected = f"录音{stream.get('audioBytes', 0)}字节。" if stream.get("end") == "delivered" else None
        outcome["expected"] = expected
        arrived_at = None
        if expected:
            def count():
                return (target.content() or "").count(expected) - before.count(expected)
            if wait_for(lambda: count() >= 1, 8, 0.05):
                arrived_at = time.monotonic()
        # The application reports the status it showed once its paste has ended.
        task = wait_for(lambda: (lambda t: t if t and t.get("metrics") else None)(self.standin.voice_task(task_id))
                        if task_id else None, 15, 0.2)
        metrics = (task or {}).get("metrics")
        if isinstance(metrics, list):
            metrics = metrics[-1] if metrics else None
        outcome["status"] = metrics.get("insertion") if isinstance(metrics, dict) else None
        time.sleep(0.5)
        after = target.content() or ""
        arrived = after.count(expected) - before.count(expected) if expected else 0
        outcome["arrived"] = arrived
        outcome["grew"] = len(after) - len(before)
        if arrived_at:
            outcome["stop_to_text_ms"] = round((arrived_at - stopped_at) * 1000)
        status = outcome["status"]
        if arrived == 1:
            truthful = status in ("confirmed", "pending")
        elif arrived == 0:
            # Not written: the status must say so ("只能复制"); "写入待确认" with nothing there
            # leaves the user believing it went in.
            truthful = status == "copy"
        else:
            truthful = False
        outcome["truthful"] = truthful
        outcome["clipboard"] = bool(wait_for(lambda: self.clipboard.read() == marker, 5, 0.2))
        outcome["alive"] = self.alive()
        return outcome

    def dictation_cells(self):
        self.start_bystander()
        gaps = [float(g) for g in self.args.gaps.split(",")]
        for delay in [float(d) for d in self.args.delays.split(",")]:
            self.standin.set_delay(delay * 1000)
            for kind in self.args.apps.split(","):
                target = Target(kind, self.desk, self.folder, self.accessible)
                try:
                    for how in self.args.focus.split(","):
                        self.dictation_cell(target, how, delay, gaps)
                finally:
                    target.stop()

    def dictation_cell(self, target, how, delay, gaps):
        cell = f"{target.kind} / {how} / {delay:g} s"
        log(f"dictation cell {cell}")
        counts = dict(n=0, arrived=0, truthful=0, alive=0, clipboard=0, focused=0)
        last_end = None
        for i in range(self.args.dictations):
            if last_end is not None:
                gap = gaps[i % len(gaps)]
                time.sleep(max(0.0, last_end + gap - time.monotonic()))
            outcome = self.dictate(target, how, cell, i)
            last_end = time.monotonic()
            counts["n"] += 1
            counts["arrived"] += outcome.get("arrived") == 1
            counts["truthful"] += bool(outcome.get("truthful"))
            counts["alive"] += bool(outcome.get("alive"))
            counts["clipboard"] += bool(outcome.get("clipboard"))
            counts["focused"] += bool(outcome.get("focused"))
            self.record("dictation", cell, **outcome)
            log(f"  {i + 1}: arrived {outcome.get('arrived')} status {outcome.get('status')} "
                f"end {outcome.get('end')} alive {outcome.get('alive')} clipboard {outcome.get('clipboard')}")
        n = counts["n"]
        self.cells.append(("dictation", cell, counts, None, None))
        return counts

    # --- window and lookup

    LOOKUP_LINES = [
        "We sat on the river bank until the sun went down.",
        "The council met at the harbour to talk about the bridge.",
        "A quiet garden grows behind the old library wall.",
    ]

    def lookup_target(self, kind):
        """A window showing LOOKUP_LINES, and where each word of them is on the screen."""
        path = os.path.join(self.folder, f"lookup-{kind}.txt")
        with open(path, "w") as file:
            file.write("\n".join(self.LOOKUP_LINES) + "\n")
        if kind == "mousepad":
            argv = ["mousepad", "--disable-server", path]
        else:
            argv = ["xterm", "-geometry", "80x24+100+120", "-fa", "DejaVu Sans Mono", "-fs", "14",
                    "-e", "sh", "-c", f"cat '{path}'; exec sleep infinity"]
        process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        window = wait_for(lambda: (self.desk.windows_of(process.pid) or [None])[0], 40, 0.2)
        if not window:
            raise RuntimeError(f"{kind} showed no window")
        words = []
        for row, line in enumerate(self.LOOKUP_LINES):
            for match in re.finditer(r"[A-Za-z]{4,}", line):
                words.append((match.group(0), row, match.start(), match.end()))
        if kind == "mousepad":
            node = wait_for(lambda: self.accessible.editable_text(process.pid), 40, 0.2)
            text = wait_for(lambda: self.accessible.text_of(node), 20, 0.2) if node else None
            if not text:
                raise RuntimeError("mousepad's text is not on the accessibility bus")
            offsets = [0]
            for line in self.LOOKUP_LINES:
                offsets.append(offsets[-1] + len(line) + 1)

            def place(row, start, end):
                box = self.accessible.range_extents(node, offsets[row] + start, offsets[row] + end)
                return (box[0] + box[2] // 2, box[1] + box[3] // 2) if box and box[2] > 0 else None
        else:
            time.sleep(1)

            def place(row, start, end):
                x, y, width, height = self.desk.rect(window)
                cell_w, cell_h = (width - 4) / 80, (height - 4) / 24
                return (round(x + 2 + (start + end) / 2 * cell_w), round(y + 2 + (row + 0.5) * cell_h))
        return process, window, words, place

    def panel(self):
        """The lookup panel as the user sees it: shown on the screen (while its page draws the
        application maps it outside every monitor)."""
        windows = [w for w in self.desk.windows_of(self.app.pid, name=PANEL_TITLE) if self.desk.on_screen(w)]
        return windows[0] if windows else None

    def shows_word(self, window, word):
        """Whether the panel's head (where the page puts the word) shows `word`, recognised by
        tesseract on one thread (OpenMP's threads crawl on a loaded machine)."""
        rect = self.desk.rect(window)
        if not rect:
            return False
        x, y, width, height = rect
        shown = self.desk.read((x, y, width, min(height, 160)), os.path.join(self.folder, "panel.png"))
        return word.lower() in shown.lower()

    def lookup_requests(self):
        found = []
        for request in self.standin.requests():
            if request.get("path") == "/v1/lookups" and request.get("method") == "POST":
                body = request.get("body")
                try:
                    body = json.loads(body) if isinstance(body, str) else body
                except ValueError:
                    body = {}
                found.append(body or {})
        return found

    def lookup_cell(self, kind):
        log(f"lookup cell {kind}")
        process, window, words, place = self.lookup_target(kind)
        log(f"  {kind} shows {len(words)} words")
        counts = dict(n=0, sent=0, shown=0, both=0, focus_kept=0, closed_distance=0, tried_distance=0,
                      closed_escape_click=0, tried_escape_click=0, closed_escape_activate=0, tried_escape_activate=0)
        first_content = []
        hops = []
        try:
            for i in range(self.args.lookups):
                word, row, start, end = words[i % len(words)]
                self.desk.activate(window)
                wait_for(lambda: self.desk.active() == window, 3)
                point = place(row, start, end)
                outcome = {"index": i, "word": word, "point": point}
                if not point:
                    outcome["error"] = "the word's place is unknown"
                    self.record("lookup", kind, **outcome)
                    continue
                log(f"  placed {word} at {point}")
                self.desk.move(*point, steps=5)
                time.sleep(0.3)
                self.standin.call("DELETE", "/_standin/requests")
                already = self.panel()
                pressed = time.monotonic()
                self.desk.chord(*LOOKUP_CHORD)
                content_at = None
                if not already:
                    def content():
                        shown = self.panel()
                        if not shown:
                            return False
                        rect = self.desk.rect(shown)
                        return rect and len(set(self.desk.grab(rect)[::97])) > 8
                    if wait_for(content, 10, 0.01):
                        content_at = time.monotonic()
                # The application answers a word it looked up in the same sentence before from
                # its cache, by design without a request: the panel showing it is the answer.
                cached = (word, row) in self.looked_up
                sent = bool(wait_for(lambda: any(b.get("word") == word for b in self.lookup_requests()),
                                     1 if cached else 10, 0.1))
                panel = wait_for(self.panel, 5 if content_at else 1, 0.05)
                shown = bool(panel) and bool(wait_for(lambda: self.shows_word(panel, word), 6, 0.3))
                outcome["hops"] = self.app.hops_since(pressed)
                hops.append(outcome["hops"])
                # The panel appears without taking the keyboard from the window the user is in.
                kept = self.desk.active() == window
                outcome.update(sent=sent, shown=shown, cached=cached and not sent, focus_kept=kept,
                               words_sent=[b.get("word") for b in self.lookup_requests()])
                if sent:
                    self.looked_up.add((word, row))
                sent = sent or (cached and shown)
                if content_at:
                    outcome["first_content_ms"] = round((content_at - pressed) * 1000)
                    first_content.append(outcome["first_content_ms"])
                counts["n"] += 1
                counts["sent"] += sent
                counts["shown"] += shown
                counts["both"] += sent and shown
                counts["focus_kept"] += kept
                if panel:
                    rect = self.desk.rect(panel)
                    if i % 2 == 0:
                        # Away from the panel by far more than 160 px: in steps, or every fourth time in one jump.
                        px, py, pw, ph = rect
                        away = (max(5, px - 300), min(1075, py + ph + 300)) if px > 400 else \
                            (min(1915, px + pw + 300), min(1075, py + ph + 300))
                        self.desk.move(*away, steps=1 if i % 4 == 0 else 8, pause=0.03)
                        closed = bool(wait_for(lambda: not self.panel(), 3, 0.05))
                        counts["tried_distance"] += 1
                        counts["closed_distance"] += closed
                        outcome["closed_by_distance"] = closed
                    else:
                        # Made key as a user does: in turn a click into it (on the word, which
                        # does nothing) and the window manager's activation (a taskbar, Alt+Tab).
                        way = "click" if i % 4 == 1 else "activate"
                        if way == "click":
                            px, py, pw, ph = rect
                            self.desk.move(px + 30, py + 26, steps=8, pause=0.03)
                            self.desk.click()
                        else:
                            self.desk.activate(panel)
                        key = bool(wait_for(lambda: self.desk.active() == panel, 3))
                        self.desk.chord("Escape", hold=0.01)
                        closed = bool(wait_for(lambda: not self.panel(), 3, 0.05))
                        counts["tried_escape_" + way] += 1
                        counts["closed_escape_" + way] += closed
                        outcome.update(closed_by_escape=closed, panel_key=key, key_by=way)
                        if not closed:  # start the next lookup without a panel, if distance closes it
                            px, py, pw, ph = rect
                            self.desk.move(min(1915, px + pw + 300), min(1075, py + ph + 300), steps=8, pause=0.03)
                            wait_for(lambda: not self.panel(), 3, 0.05)
                outcome["alive"] = self.alive()
                self.record("lookup", kind, **outcome)
                log(f"  {i + 1} {word}: sent {sent} shown {shown} content {outcome.get('first_content_ms')} ms "
                    f"closed {outcome.get('closed_by_distance', outcome.get('closed_by_escape'))}")
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait()
        self.hop_table(label_of(kind), hops)
        n = counts["n"]
        goal = n - n // 50
        label = label_of(kind)
        self.cells.append(("lookup", f"lookup {label}: request sent (or cached) with the word", f"{counts['sent']}/{n}",
                           "≥ 49/50", counts["sent"] >= goal))
        self.cells.append(("lookup", f"lookup {label}: panel shows the word", f"{counts['shown']}/{n}",
                           "≥ 49/50", counts["shown"] >= goal))
        self.cells.append(("lookup", f"lookup {label}: the window keeps the focus as the panel appears",
                           f"{counts['focus_kept']}/{n}", "all", counts["focus_kept"] == n))
        tried = counts["tried_distance"]
        self.cells.append(("lookup", f"lookup {label}: closed, pointer > 160 px away",
                           f"{counts['closed_distance']}/{tried}", "≥ 49/50",
                           tried > 0 and counts["closed_distance"] >= tried - tried // 50))
        for way, how in (("click", "clicked into"), ("activate", "activated")):
            tried, closed = counts["tried_escape_" + way], counts["closed_escape_" + way]
            self.cells.append(("lookup", f"lookup {label}: closed by Escape when key ({how})",
                               f"{closed}/{tried}", "all", tried > 0 and closed == tried))
        return first_content

    def hop_table(self, label, hops):
        """Where a lookup's time went: each hop's ms after the shortcut, the first lookup
        and the median and 95th percentile of the later ones, into the log and hops.txt."""
        if not hops:
            return
        names = []
        for one in hops:
            for name, at in sorted(one.items(), key=lambda item: item[1]):
                if name not in names:
                    names.append(name)
        lines = [f"lookup hops in {label} (ms after the shortcut; {len(hops)} lookups)",
                 f"  {'hop':<46} {'first':>6} {'p50':>6} {'p95':>6} {'seen':>5}"]
        for name in names:
            later = sorted(one[name] for one in hops[1:] if name in one)
            first = hops[0].get(name, "")
            p50 = f"{statistics.median(later):.0f}" if later else ""
            p95 = later[min(len(later) - 1, round(0.95 * (len(later) - 1)))] if later else ""
            seen = sum(name in one for one in hops)
            lines.append(f"  {name:<46} {first:>6} {p50:>6} {p95:>6} {seen:>5}")
        text = "\n".join(lines)
        log(text)
        with open(os.path.join(self.folder, "hops.txt"), "a") as file:
            file.write(text + "\n\n")

    def lookup_cells(self):
        self.looked_up = set()  # (word, line) pairs the application has sent once
        timings = []
        for kind in ("mousepad", "xterm"):
            timings += self.lookup_cell(kind)
        if timings:
            first, later = timings[0], timings[1:]
            self.cells.append(("lookup", "lookup → panel content: first", f"{first} ms", "≤ 600 ms", first <= 600))
            if later:
                p50 = statistics.median(later)
                p95 = sorted(later)[min(len(later) - 1, round(0.95 * (len(later) - 1)))]
                self.cells.append(("lookup", "lookup → panel content: p50 / p95 after the first",
                                   f"{p50:.0f} / {p95} ms", "p95 ≤ 300 ms", p95 <= 300))
        else:
            self.cells.append(("lookup", "lookup → panel content", "no panel", "≤ 600 / 300 ms", False))

    # --- report

    def report(self):
        lines = []
        lines.append("")
        lines.append("Dictation: text arrived exactly once / status truthful / process alive / clipboard back "
                     "(goals: ≥ 29 of 30 arrived, 100 % truthful, 0 crashes)")
        lines.append(f"{'cell':<34} {'arrived':>9} {'truthful':>9} {'alive':>7} {'clipboard':>9} {'focus ok':>9}")
        for group, name, figures, goal, met in self.cells:
            if group != "dictation":
                continue
            n = figures["n"]
            lines.append(f"{name:<34} {figures['arrived']:>4}/{n:<4} {figures['truthful']:>4}/{n:<4} "
                         f"{figures['alive']:>3}/{n:<3} {figures['clipboard']:>4}/{n:<4} {figures['focused']:>4}/{n:<4}")
        others = [c for c in self.cells if c[0] != "dictation"]
        if others:
            lines.append("")
            lines.append(f"{'window and lookup':<52} {'measured':>14} {'goal':>14}  met")
            for group, name, figures, goal, met in others:
                lines.append(f"{name:<52} {figures:>14} {goal:>14}  {'yes' if met else 'NO'}")
        lines.append("")
        lines.append(f"application starts: {self.app.starts}; ended unexpectedly: {len(self.app.crashes)}")
        for crash in self.app.crashes:
            lines.append(f"  status {crash['status']}: {crash['log']}")
        text = "\n".join(lines)
        print(text, flush=True)
        with open(os.path.join(self.folder, "table.txt"), "w") as file:
            file.write(text + "\n")

    def run(self):
        try:
            self.sign_in()
            if "lookup" in self.args.cells:
                self.lookup_cells()
            if "dictation" in self.args.cells:
                self.dictation_cells()
        finally:
            self.report()
            self.clipboard.release()
            self.app.stop()
            self.standin.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build tree (bin/velmora, bin/velmora-standin)")
    parser.add_argument("--out", required=True, help="where logs, screenshots and results.jsonl go")
    parser.add_argument("--quick", action="store_true", help="few repetitions: minutes, not hours")
    parser.add_argument("--sanitize", action="store_true", help="the build is sanitised: set its options")
    parser.add_argument("--dictations", type=int, help="dictations per cell (30; quick 3)")
    parser.add_argument("--lookups", type=int, help="lookups per cell (50; quick 6)")
    parser.add_argument("--repaints", type=int, help="typed keys checked for a repaint (50; quick 10)")
    parser.add_argument("--delays", help="the stand-in's answer delays in seconds (0,0.3,1; quick 0)")
    parser.add_argument("--gaps", help="seconds between a dictation's end and the next start, in turn "
                                       "(2,6.6,12,20,4; quick 2,6.6)")
    parser.add_argument("--apps", default="mousepad,xfce4-terminal,xterm")
    parser.add_argument("--focus", default="click,activate,keyboard")
    parser.add_argument("--cells", default="repaint,dictation,lookup")
    args = parser.parse_args()
    quick = args.quick
    args.dictations = args.dictations or (3 if quick else 30)
    args.lookups = args.lookups or (6 if quick else 50)
    args.repaints = args.repaints or (10 if quick else 50)
    args.delays = args.delays or ("0" if quick else "0,0.3,1")
    args.gaps = args.gaps or ("2,6.6" if quick else "2,6.6,12,20,4")
    args.cells = set(args.cells.split(","))
    # Stopped from outside: still print the table and stop what the harness started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    Harness(args).run()


if __name__ == "__main__":
    main()
