#!/usr/bin/python3
"""`make run` twice in a row stays signed in. On the test desktop with its Secret Service,
the real scripts/run-app starts the stand-in and the real application from a temporary
build folder (links to the built programs), so the stand-in keeps its world in that
folder's state file. The first run is signed in by SMS through the page, as a user types
it, and the application is ended as a stopped session ends it (SIGTERM). The second run
must come up signed in from the saved session alone: no code asked for, the page in its
signed-in layout. A third run with FRESH=1 starts over: the stand-in no longer knows the
saved session and the page asks for a sign-in again, saying why.

  run_twice.py --app velmora --standin velmora-standin [--artifacts DIR]

Screenshots of each step, the recognised texts and run-app's output go to DIR. It reuses
the reliability harness's desktop and sign-in helpers (bench/reliability)."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench", "reliability"))
import signin  # noqa: E402
import xdesk  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402
from xdesk import wait_for  # noqa: E402

SIGNED_IN_MARKS = ("账号", "设置")  # the navigation column of the signed-in layout
# The application's name heads the navigation column ("墨川本地测试版"; the recogniser reads
# its first character wrongly now and then).
TITLE_MARK = "川本地测试版"
NAV_WIDTH = 180  # the navigation column, in the page's pixels
SIGN_IN_MARK = "登录墨川本地测试版"  # the sign-in card's title, once the page has its state
REFUSED_MARK = "登录已失效"  # the card's note when the service refused the saved session
DEADLINE = 180  # seconds for a start of the sanitised application on a busy machine


class Failure(Exception):
    pass


def free_port():
    """A loopback port nothing listens on now (the same one serves every run: a saved session
    belongs to the address it was made with)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return int(file.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class RunApp:
    """One `scripts/run-app BUILD` as `make run` starts it, its output in a log file."""

    def __init__(self, test, name, fresh=False):
        self.test = test
        self.name = name
        self.log_path = os.path.join(test.artifacts, f"{name}.log")
        env = dict(os.environ, PORT=str(test.port), TMPDIR=test.root,
                   LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8", LANGUAGE="zh_CN:zh")
        env.pop("FIXTURE", None)
        env.pop("FRESH", None)
        if fresh:
            env["FRESH"] = "1"
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([test.run_app, test.build], env=env, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        self.app_pid = None

    def output(self):
        with open(self.log_path, errors="replace") as file:
            return file.read()

    def main_window(self):
        """The main window once the application run-app started shows it."""
        window = wait_for(lambda: self.process.poll() is not None or signin.main_window(self.test.desk), DEADLINE, 0.2)
        if self.process.poll() is not None:
            raise Failure(f"{self.name}: run-app ended with {self.process.returncode} before a main window showed")
        if not window:
            raise Failure(f"{self.name}: no main window within {DEADLINE} s")
        pid = self.test.desk.cardinal(window, "_NET_WM_PID")
        if parent_of(pid) != self.process.pid:
            raise Failure(f"{self.name}: the main window belongs to process {pid}, not to run-app's application")
        self.app_pid = pid
        return window

    def end(self):
        """Ends the application with SIGTERM, as the harness does; run-app must then stop its
        stand-in and end with the application's status."""
        os.kill(self.app_pid, signal.SIGTERM)
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name}: run-app did not end after its application did")
        if status != 128 + signal.SIGTERM:
            raise Failure(f"{self.name}: run-app ended with {status}, not the application's {128 + signal.SIGTERM}")
        if listening(self.test.port):
            raise Failure(f"{self.name}: the stand-in still listens on {self.test.port} after run-app ended")

    def stop(self):
        """After a failure: everything run-app started (its own process group)."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class Test:
    def __init__(self, args):
        self.root = tempfile.mkdtemp(prefix="velmora-runapp.")
        self.artifacts = args.artifacts or os.path.join(self.root, "artifacts")
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.run_app = os.path.join(SOURCE, "scripts", "run-app")
        # A build folder of its own: the state file goes beside links to the built programs.
        self.build = os.path.join(self.root, "build")
        os.makedirs(os.path.join(self.build, "bin"))
        os.symlink(args.app, os.path.join(self.build, "bin", "velmora"))
        os.symlink(args.standin, os.path.join(self.build, "bin", "velmora-standin"))
        self.state_file = os.path.join(self.build, "standin-state.json")
        with open(os.path.join(os.path.dirname(args.app), "Info.json")) as file:
            self.keyring_service = json.load(file)["id"] + ".session"
        self.port = free_port()
        self.standin = signin.StandinRoutes(f"http://127.0.0.1:{self.port}")
        self.desk = xdesk.Desk()
        self.runs = []

    def start(self, name, fresh=False):
        run = RunApp(self, name, fresh)
        self.runs.append(run)
        return run

    def shown(self, window, step):
        """The text recognised in the window, spaces left out (the recogniser puts them between
        Chinese characters); the screenshot and the text are kept as artifacts."""
        text = self.desk.read(self.desk.rect(window), os.path.join(self.artifacts, f"{step}.png"), "chi_sim+eng", 3)
        text = "".join(text.split())
        with open(os.path.join(self.artifacts, f"{step}.txt"), "w") as file:
            file.write(text + "\n")
        return text

    def wait_shown(self, window, step, marks, refusal=None):
        """Waits until the page shows every mark; a shown `refusal` ends the wait at once."""
        last = [""]

        def settled():
            last[0] = self.shown(window, step)
            return all(mark in last[0] for mark in marks) or bool(refusal and refusal in last[0])

        if not wait_for(settled, DEADLINE, 0.5) or not all(mark in last[0] for mark in marks):
            raise Failure(f"{step}: the page did not show {' and '.join(marks)}; it read {last[0]!r} "
                          f"(screenshot {step}.png)")

    def wait_title(self, window, step):
        """Waits until the navigation column shows the application's name. A signed-in start
        paints the page before its state arrives; a column that kept that first picture
        shows its links without the name above them and without the current page's mark."""
        x, y, width, height = self.desk.rect(window)
        png = os.path.join(self.artifacts, f"{step}-navigation.png")
        if not wait_for(lambda: TITLE_MARK in "".join(self.desk.read((x, y, NAV_WIDTH, 120), png, "chi_sim", 6).split()),
                        30, 0.5):
            raise Failure(f"{step}: the navigation column does not show the application's name: it was not "
                          f"repainted once the state arrived (screenshot {step}-navigation.png)")

    def saved_session(self):
        """Whether the Secret Service holds the application's saved session."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        reply = bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                              "SearchItems", GLib.Variant("(a{ss})", ({"service": self.keyring_service},)),
                              GLib.VariantType("(aoao)"), Gio.DBusCallFlags.NONE, 10000, None)
        unlocked, locked = reply.unpack()
        return bool(unlocked or locked)

    def run(self):
        # 1: a new world, signed in by SMS.
        first = self.start("1-first")
        window = first.main_window()
        self.wait_shown(window, "1-signed-out", [SIGN_IN_MARK])
        signin.sign_in_by_sms(self.desk, window, self.standin, self.artifacts)
        self.wait_shown(window, "1-signed-in", SIGNED_IN_MARKS)
        # Ended only once the session is saved: a quit during the save is not this test's case.
        if not wait_for(self.saved_session, 60, 0.2):
            raise Failure("1-first: the application saved no session in the Secret Service")
        if not os.path.isfile(self.state_file):
            raise Failure(f"1-first: run-app's stand-in kept no state in {self.state_file}")
        first.end()

        # 2: the same world again, signed in from the saved session alone.
        second = self.start("2-second")
        window = second.main_window()
        self.wait_shown(window, "2-signed-in", SIGNED_IN_MARKS, refusal=REFUSED_MARK)
        self.wait_title(window, "2-signed-in")
        if self.standin.received("GET", "/v1/me") < 1:
            raise Failure("2-second: the account was never read")
        asked = self.standin.received("POST", "/v1/auth/sms")
        if asked or self.standin.sms():
            raise Failure(f"2-second: a code was asked for ({asked} requests) although the session was saved")
        second.end()

        # 3: FRESH=1, a new world that does not know the saved session.
        third = self.start("3-fresh", fresh=True)
        window = third.main_window()
        self.wait_shown(window, "3-signed-out", [SIGN_IN_MARK, REFUSED_MARK])
        if self.standin.received("GET", "/v1/me") < 1:
            raise Failure("3-fresh: the saved session was never tried")
        if "starting over" not in third.output():
            raise Failure("3-fresh: run-app did not say it starts over")
        third.end()

    def close(self, failed):
        for run in self.runs:
            run.stop()
        if failed:
            for run in self.runs:
                print(f"--- {run.log_path}\n{run.output()[-6000:]}", file=sys.stderr)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the built velmora")
    parser.add_argument("--standin", required=True, help="the built velmora-standin")
    parser.add_argument("--artifacts", help="where screenshots and logs go (else removed at the end)")
    args = parser.parse_args()
    test = Test(args)
    failed = True
    try:
        test.run()
        failed = False
        print("run-app twice: signed in again without a code; FRESH=1 signed out", flush=True)
    except (Failure, RuntimeError) as failure:
        print(f"FAILED: {failure}", file=sys.stderr, flush=True)
    finally:
        test.close(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
