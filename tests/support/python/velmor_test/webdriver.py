"""The real velmor-local driven through WebKitWebDriver: plain HTTP to the driver (W3C WebDriver
protocol).

    from velmor_test.webdriver import App
    with App() as app:                      # temporary vault, fresh driver
        app.wait_for("#root > *")
        app.click("button.new-page")
        app.type("input[name=title]", "Ideias")
        app.js("return document.title")
        app.invoke("list_tree")             # a command, as the page calls it
        app.record_events(); app.events()   # events the shell sent to the page
        app.screenshot("after.png")

Needs DISPLAY (ctest runs each real-window test on an X display of its own,
tests/support/own_display.sh) and the build folder in VELMOR_BUILD_DIR. The driver
and the app run under their own dbus-run-session, so nothing they start
outlives the test.

The app is started here, not by the driver, and the driver is pointed at it
(--target). Left to launch the app itself, WebKitWebDriver picks the app's
automation port by binding port 0 and letting it go, and the app binds that
number only once it has made its web context, tenths of a second later (more
on a loaded machine): a port the kernel hands out again in between, to
another test's driver picking its own, leaves the app without its automation
server and the driver waiting for it for good. The driver's own port, picked
the same way, could go the same way. Here both come from a pair this test
holds a lock on, below the range the kernel hands out for port 0 and for
outgoing connections. A driver also waits for good for an app that has
ended before serving automation; the start here fails at once instead, with
what the app printed.
"""

import base64
import errno
import fcntl
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from .paths import build_dir
from .processes import children_of, has_ended

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
# The time allowed for each key of a request that types, beyond the request's own.
KEY_TIME = 0.25


class WebDriverError(Exception):
    pass


# Run by dbus-run-session: starts the app on the session's bus with the environment the driver
# gives a browser it launches, writes its process id, then becomes the driver, so the app is the
# driver's child as when the driver launches it itself.
_LAUNCH = """import os, subprocess, sys
binary, inspector, port, pid_file = sys.argv[1:]
env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=inspector, GTK_OVERLAY_SCROLLING="1")
with open(pid_file, "w") as f:
    f.write(str(subprocess.Popen([binary, "--automation"], env=env).pid))
os.execvp("WebKitWebDriver", ["WebKitWebDriver", "--port=" + port, "--target=" + inspector])
"""


def _ephemeral_ports():
    """The ports the kernel hands out for port 0 and outgoing connections (low, high)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    return low, high


def _port_pairs():
    """Even ports p whose pair (p, p + 1) lies outside the kernel's range, in a random order."""
    low, high = _ephemeral_ports()
    if low - 1024 >= 2048:
        first, end = max(1024, low - 8192), low
    else:
        first, end = high + 1, 65536
    pairs = list(range(first + first % 2, end - 1, 2))
    random.shuffle(pairs)
    return pairs


def _bindable(port):
    """Whether nothing listens on or holds 127.0.0.1:port (bound as the driver and the app bind)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def _take_port_pair():
    """A pair of free ports (p, p + 1) and the open lock file that holds them for this process:
    every test taking its ports here skips a pair another one holds."""
    folder = os.path.join(tempfile.gettempdir(), "velmor-webdriver-ports")
    os.makedirs(folder, exist_ok=True)
    for port in _port_pairs():
        fd = os.open(os.path.join(folder, f"{port}.lock"), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            os.close(fd)
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                continue
            raise
        if _bindable(port) and _bindable(port + 1):
            return port, fd
        os.close(fd)
    raise WebDriverError("no free pair of ports for the driver and the app")


def _listening(port):
    """Whether something listens on 127.0.0.1:port (or on every address)."""
    wanted = (f"0100007F:{port:04X}", f"00000000:{port:04X}")
    try:
        with open("/proc/net/tcp") as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] == "0A" and fields[1] in wanted:
                    return True
    except OSError:
        pass
    return False


class App:
    """One running app with its own driver, vault and environment.

    vault: a folder to use as the vault (default: a fresh temporary one).
    env: extra environment variables for the app.
    """

    def __init__(self, vault=None, env=None, binary=None, timeout=30):
        self.binary = binary or os.path.join(build_dir(), "velmor-local")
        self.tmp = tempfile.mkdtemp(prefix="velmor-e2e-")
        self.vault = vault or os.path.join(self.tmp, "vault")
        self.env = dict(os.environ)
        self.env.update({"VELMOR_VAULT_DIR": self.vault, "HOME": os.path.join(self.tmp, "home")})
        self.env.update(env or {})
        os.makedirs(self.env["HOME"], exist_ok=True)
        self.timeout = timeout
        self.port = None
        self.inspector_port = None
        self.ports_lock = None
        self.launched = None
        self.driver = None
        self.session = None

    # --- lifetime ---
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        inspector, self.ports_lock = _take_port_pair()
        self.inspector_port, self.port = inspector, inspector + 1
        # The driver's and the app's standard error, for a failing test to read.
        self.log_path = os.path.join(self.tmp, "driver.log")
        pid_file = os.path.join(self.tmp, "app.pid")
        with open(self.log_path, "wb") as log:
            self.driver = subprocess.Popen(
                ["dbus-run-session", "--", sys.executable, "-c", _LAUNCH, os.path.abspath(self.binary),
                 f"127.0.0.1:{self.inspector_port}", str(self.port), pid_file],
                env=self.env, stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                self._request("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline or self.driver.poll() is not None:
                    self.stop()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        # The driver answers once the launcher has become the driver, after writing the app's id.
        try:
            with open(pid_file) as f:
                self.launched = int(f.read())
        except (OSError, ValueError):
            self.stop()
            raise WebDriverError("the app was not started")
        # The session is asked for once the app serves automation, as the driver does with an
        # app it has launched.
        while not _listening(self.inspector_port):
            ended = not self._launched_alive()
            if ended or time.monotonic() > deadline:
                problem = "the app ended before" if ended else "the app did not start"
                log = self._log_tail()
                self.stop()
                raise WebDriverError(f"{problem} serving automation; its standard error:\n{log}")
            time.sleep(0.02)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.abspath(self.binary), "args": ["--automation"]}}}}
        try:
            self.session = self._request("POST", "/session", caps)["sessionId"]
        except Exception:
            self.stop()
            raise
        self.wait_until(lambda: self.js("return document.readyState") == "complete")

    def _log_tail(self, lines=20):
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def _launched_alive(self):
        """Whether the program started for the driver (the app, or a wrapper given as the binary)
        still runs."""
        return self.launched is not None and not has_ended(self.launched)

    def stop(self):
        if self.session:
            try:
                self._request("DELETE", f"/session/{self.session}")
            except Exception:
                pass
            self.session = None
        if self.driver:
            # The program the session drove ends with it, as the driver ends a program it has
            # launched (SIGKILL); then what is left (SIGTERM), the driver and its bus.
            ends = [self.launched] if self._launched_alive() else []
            ends += self.app_pids()
            for pid in ends:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            for pid in children_of(self.driver.pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            try:
                os.killpg(self.driver.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
            self.driver = None
            self.launched = None
        if self.ports_lock is not None:
            os.close(self.ports_lock)
            self.ports_lock = None
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- protocol ---
    def _request(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout) as resp:
                reply = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return reply.get("value")

    def _s(self, path, body=None, method="POST", timeout=None):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def _keys_timeout(self, count):
        """How long to wait for the answer to a request that presses `count` keys: the driver
        answers once the page has taken every key, and on a loaded machine each takes tens of
        milliseconds."""
        return self.timeout + KEY_TIME * count

    # --- page ---
    def js(self, script, *args):
        """Runs a function body in the page and returns its result."""
        return self._s("/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        """Runs a function body whose last argument is the callback to call with the result."""
        return self._s("/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge; returns {"ok": value} or {"err": value}."""
        return self.js_async(
            """const [cmd, args, done] = arguments;
            window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({cmd, args}))
              .then((text) => done({ok: JSON.parse(text)}),
                    (e) => { let v; try { v = JSON.parse(e.message); } catch { v = e.message; } done({err: v}); });""",
            cmd, args if args is not None else {})

    def record_events(self):
        """From now on, keeps every event the shell sends to the page (name, payload)."""
        self.js("""if (window.__e2e_events) return;
            const original = window.__velmor_event;
            window.__e2e_events = [];
            window.__velmor_event = (name, payload) => {
              window.__e2e_events.push([name, JSON.parse(payload)]);
              if (original) original(name, payload);
            };""")

    def events(self):
        """The events recorded since record_events(), oldest first."""
        return self.js("return window.__e2e_events || []")

    def app_pids(self):
        """The process ids of the running velmor-local (normally one)."""
        found = []
        for pid in children_of(self.driver.pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip().startswith("velmor-local"):
                        found.append(pid)
            except OSError:
                pass
        return found

    def find(self, css):
        return Element(self._s("/element", {"using": "css selector", "value": css})[ELEMENT_KEY])

    def find_all(self, css):
        return [Element(e[ELEMENT_KEY]) for e in self._s("/elements", {"using": "css selector", "value": css})]

    def wait_for(self, css, timeout=None):
        """Waits until an element matches; returns it."""
        found = []
        def present():
            elements = self.find_all(css)
            found[:] = elements
            return bool(elements)
        self.wait_until(present, timeout)
        return found[0]

    def wait_until(self, condition, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            try:
                if condition():
                    return
            except WebDriverError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("condition not met in time")
            time.sleep(0.05)

    def click(self, css_or_element):
        element = self._element(css_or_element)
        self._s(f"/element/{element}/click", {})

    def click_with(self, css_or_element, key):
        """A main-button click with a modifier held ("ctrl", "shift", "alt", "meta")."""
        codes = {"ctrl": "\ue009", "shift": "\ue008", "alt": "\ue00a", "meta": "\ue03d"}
        element = self._element(css_or_element)
        self._s("/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": codes[key]}, {"type": "pause", "duration": 0},
                {"type": "pause", "duration": 0}, {"type": "keyUp", "value": codes[key]}]},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                {"type": "pause", "duration": 0}]}]})
        self._s("/actions", method="DELETE")

    def type(self, css_or_element, text):
        element = self._element(css_or_element)
        self._s(f"/element/{element}/value", {"text": text}, timeout=self._keys_timeout(len(text)))

    def keys(self, text):
        """Sends keys to whatever has the focus."""
        actions = []
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self._s("/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]},
                timeout=self._keys_timeout(len(text)))

    def text(self, css_or_element):
        return self._s(f"/element/{self._element(css_or_element)}/text", method="GET")

    def screenshot(self, path):
        """Saves the page as a PNG."""
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._s("/screenshot", method="GET")))
        return path

    def window_rect(self):
        return self._s("/window/rect", method="GET")

    def _element(self, css_or_element):
        if isinstance(css_or_element, Element):
            return css_or_element
        return self.find(css_or_element)


class Element(str):
    """A found element's reference (plain strings are CSS selectors)."""
