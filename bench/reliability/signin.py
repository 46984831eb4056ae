"""The stand-in's control routes and the SMS sign-in typed into the main window's page, as a
user does it (XTest): shared by the reliability harness and the `make run` test
(tests/desktop/runapp)."""

import json
import os
import time
import urllib.request

from xdesk import wait_for

PHONE = "13800138000"  # the stand-in's seeded account
MAIN_ROLE = "consumer-main"


class StandinRoutes:
    """A running stand-in's service and control routes (/_standin/...) at `endpoint`."""

    def __init__(self, endpoint):
        self.endpoint = endpoint

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.endpoint + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read() or b"null")

    def requests(self):
        return self.call("GET", "/_standin/requests")

    def sms(self):
        """The SMS codes sent since the stand-in started, oldest first."""
        return self.call("GET", "/_standin/sms").get("messages") or []

    def received(self, method, path):
        return sum(1 for r in self.requests() if r.get("method") == method and r.get("path") == path)

    def signed_in(self):
        """Whether a sign-in completed: the account was read after the last session was opened."""
        paths = [(r.get("method"), r.get("path")) for r in self.requests()]
        if ("POST", "/v1/auth/session") not in paths:
            return False
        after = paths[len(paths) - 1 - paths[::-1].index(("POST", "/v1/auth/session")):]
        return ("GET", "/v1/me") in after


def main_window(desk, pid=None):
    """The application's shown main window (of process `pid`, or of whichever shows one)."""
    windows = desk.windows_of(pid, role=MAIN_ROLE)
    return windows[0] if windows else None


def focus_phone_field(desk, window):
    """Clicks the page's blank top-left corner, then tabs past the two mode buttons."""
    x, y, width, height = desk.rect(window)
    desk.activate(window)
    wait_for(lambda: desk.active() == window, 5)
    desk.move(x + 8, y + 8, steps=3)
    desk.click()
    time.sleep(0.2)
    for _ in range(3):
        desk.chord("Tab", hold=0.01)
        time.sleep(0.1)


def sign_in_by_sms(desk, window, standin, folder, before_phone=None, attempts=3):
    """Signs in with the seeded phone number on the page's sign-in card: asks for a code, reads
    it from the stand-in's SMS gateway and types it. `before_phone(window)` runs once, with
    the phone field focused. A try that sent no SMS or did not complete is repeated, with a
    screenshot kept in `folder`; raises RuntimeError when none completes."""
    for attempt in range(attempts):
        focus_phone_field(desk, window)
        if attempt == 0 and before_phone:
            before_phone(window)
        desk.type_digits(PHONE)
        time.sleep(0.2)
        desk.chord("Tab", hold=0.01)  # to the code field
        desk.chord("Tab", hold=0.01)  # to "获取验证码"
        desk.chord("Return", hold=0.01)
        messages = wait_for(standin.sms, 15, 0.2)
        if not messages:
            print(f"[{time.strftime('%H:%M:%S')}] no SMS was requested; trying again", flush=True)
            desk.save(desk.rect(window), os.path.join(folder, f"signin-{attempt}.png"))
            continue
        time.sleep(0.3)
        desk.type_digits(messages[-1]["code"])  # the page put the caret into the code field
        desk.chord("Return", hold=0.01)
        if wait_for(standin.signed_in, 30, 0.3):
            return
        desk.save(desk.rect(window), os.path.join(folder, f"signin-{attempt}.png"))
    raise RuntimeError("the SMS sign-in did not complete")
