"""A small WebDriver client and test environment for driving Tessarine's own
programs in real windows through WebKitWebDriver (package webkit2gtk-driver).

Standard library only. Typical use:

    with Environment() as env:                      # display, session bus, data folders
        with env.session(binary, ["--automation"]) as s:
            s.wait_for("return window.__demo && window.__demo.ready")
            value = s.execute_async("invoke", "echo", {"x": 1})
            s.screenshot("main.png")

The program must allow automation when started with "--automation" (the
framework's GTK backend does). Environment gives every program it starts a
display (the current one, or a private Xvfb when there is none), a private
D-Bus session bus (so single-instance programs of parallel tests never meet),
and private XDG data, config and cache folders that survive the sessions of
one environment (so local storage written in one run is there in the next).
"""

import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

# The JavaScript that execute_async runs to call the page's bridge:
# arguments[0] is the command, arguments[1] its args, the last the callback.
# The answer comes back as {"ok": value} or {"error": failure}.
INVOKE_SCRIPT = """
const done = arguments[arguments.length - 1];
window.__TESSARINE__.invoke(arguments[0], arguments[1]).then(
    (value) => done({ok: value === undefined ? null : value}),
    (error) => done({error: error, type: typeof error}));
"""


# Makes the page draw a frame shortly, without a visible change (see
# Session.screenshot).
# Keeps the page drawing frames (an invisible change every 50 ms) until
# STOP_REPAINTING: a screenshot asked for after a single repaint had been
# drawn, as on a loaded machine, would wait for a frame that never comes.
REPAINT_UNTIL_STOPPED = """
if (window.__e2eRepaint === undefined) {
  let on = false;
  window.__e2eRepaint = setInterval(() => {
    on = !on;
    document.documentElement.style.outline = on ? "1px solid transparent" : "";
  }, 50);
}
"""
STOP_REPAINTING = """
clearInterval(window.__e2eRepaint);
window.__e2eRepaint = undefined;
document.documentElement.style.outline = "";
"""


# The waits of the window tests are written as what a quiet machine needs.
# A loaded one (the tests beside one another, other builds, every core held
# twice over) takes several times as long, so each wait for something to
# happen lasts this many times what it says: it ends as soon as the thing
# has happened, and only a failure waits the whole of it.
LOADED_MACHINE = 4


def patience(seconds):
    """How long to wait for what takes at most `seconds` on a quiet machine."""
    return seconds * LOADED_MACHINE


# The key under which WebDriver names an element in JSON.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    """In a helper process: end when the test process ends, even when it is killed."""
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def artifacts_dir():
    path = os.environ.get("TESSARINE_ARTIFACTS") or os.path.join(os.getcwd(), "test-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


class Environment:
    """A display, a private session bus and private data folders; with
    `desktop`, the accessibility bus and outside addresses as a user's
    session has them."""

    def __init__(self, screen="1920x1200", desktop=False):
        # The private display's size in its own pixels: a window of 1920 ×
        # 1200 CSS pixels at a text scale of 2 needs twice that.
        self.screen = screen
        self.root = tempfile.mkdtemp(prefix="tessarine-e2e-")
        self.env = dict(os.environ)
        for name in ("data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(self.root, name), mode=0o700)
        self.env["XDG_DATA_HOME"] = os.path.join(self.root, "data")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.root, "cache")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "runtime")
        self.env.setdefault("TESSARINE_LOG", "warn")
        self._silent = None
        if desktop:
            # As a user's desktop session runs the program: the accessibility
            # bus started on the session bus, and the usage events and
            # update checks sent over https, as a user's are, to a server
            # that never answers, as on a machine whose network has gone:
            # each connection is held open until its own time-out. The
            # server is a loopback socket that listens and never accepts
            # nor reads, so that nothing leaves the machine.
            self._silent = socket.socket()
            self._silent.bind(("127.0.0.1", 0))
            self._silent.listen(128)
            silent = "https://127.0.0.1:%d" % self._silent.getsockname()[1]
            self.env["TESSARINE_POSTHOG_HOST"] = silent
            self.env["TESSARINE_UPDATE_ENDPOINT"] = silent + "/updates/latest.json"
            self.env.pop("NO_AT_BRIDGE", None)
        else:
            # Usage events never leave the machine: the capture host is a closed
            # loopback port, so each delivery fails at once and is only logged.
            self.env["TESSARINE_POSTHOG_HOST"] = "http://127.0.0.1:9"
            # Nor do the page's update checks: a test build takes this endpoint.
            self.env["TESSARINE_UPDATE_ENDPOINT"] = "https://127.0.0.1:9/updates/latest.json"
            # No accessibility bus to start on the private session bus.
            self.env["NO_AT_BRIDGE"] = "1"
        self._processes = []

    def __enter__(self):
        # A display of its own even when one is set: tests run in parallel,
        # and windows of other tests on a shared display take the focus.
        self._start_xvfb()
        self._start_bus()
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_xvfb(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen + "x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        if not display:
            raise WebDriverError("Xvfb did not start")
        self._processes.append(xvfb)
        self.env["DISPLAY"] = ":" + display

    def _start_bus(self):
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             "--address=unix:tmpdir=" + self.root],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env,
            preexec_fn=_die_with_parent)
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        if not address:
            raise WebDriverError("dbus-daemon did not start")
        self._processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def run(self, argv, timeout=30):
        """Runs a program to its end in this environment; its CompletedProcess."""
        return subprocess.run(argv, env=self.env, timeout=patience(timeout), capture_output=True, text=True)

    def session(self, binary, args=(), timeout=60):
        return Session(self, binary, list(args), timeout)

    def close(self):
        for p in reversed(self._processes):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        self._processes.clear()
        if self._silent is not None:
            self._silent.close()
            self._silent = None
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """One WebKitWebDriver process and one session on the program it starts."""

    def __init__(self, environment, binary, args, timeout):
        self.environment = environment
        self.timeout = patience(timeout)
        self.port = free_port()
        # The driver's output holds the program's: in automation mode the web
        # view writes the page's console messages to standard output.
        self.log_path = os.path.join(environment.root, "session-%d.log" % self.port)
        with open(self.log_path, "wb") as log:
            self.driver = subprocess.Popen(
                ["WebKitWebDriver", "--port=%d" % self.port], env=environment.env,
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=_die_with_parent)
        self.base = "http://127.0.0.1:%d" % self.port
        self.id = None
        try:
            self._wait_for_driver()
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
            self.id = self._request("POST", "/session", caps)["sessionId"]
        except Exception:
            self.quit()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()

    def program_pid(self, binary, timeout=10):
        """The process id of the program the driver started: its child whose
        executable is `binary` (a real path), also when a wrapper the driver
        started execs it."""
        deadline = time.monotonic() + patience(timeout)
        while time.monotonic() < deadline:
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                    exe = os.path.realpath("/proc/%s/exe" % entry)
                except OSError:
                    continue
                parent = int(stat[stat.rindex(")") + 2:].split()[1])
                if parent == self.driver.pid and exe == binary:
                    return int(entry)
            time.sleep(0.05)
        raise WebDriverError("the driver started no program")

    def log(self):
        """What the driver and the program it started have written so far."""
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def console_errors(self):
        """The page's console errors and security refusals (content security
        policy violations among them), as the web view logged them."""
        return [line for line in self.log().splitlines()
                if "CONSOLE" in line and ("ERROR" in line or "Refused" in line)]

    # -- transport --

    def _wait_for_driver(self):
        deadline = time.monotonic() + patience(20)
        while time.monotonic() < deadline:
            try:
                status = self._request("GET", "/status")
                if status.get("ready", True):
                    return
            except (urllib.error.URLError, ConnectionError, WebDriverError):
                pass
            time.sleep(0.05)
        raise WebDriverError("WebKitWebDriver did not start")

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                payload = json.loads(e.read())
            except ValueError:
                raise WebDriverError("%s %s: HTTP %d" % (method, path, e.code))
            value = payload.get("value", {})
            message = "%s %s: %s: %s" % (method, path, value.get("error"), value.get("message"))
            if value.get("error") == "invalid session id" and self.id is not None:
                # The program went away under the driver: what it wrote last
                # says why.
                message += "\n--- the driver's and the program's last output ---\n"
                message += "\n".join(self.log().splitlines()[-60:])
            raise WebDriverError(message)
        return payload.get("value", payload)

    def _session(self, method, path, body=None):
        return self._request(method, "/session/%s%s" % (self.id, path), body)

    # -- commands --

    def execute(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls the page's bridge; {"ok": answer} or {"error": failure, "type": ...}."""
        return self.execute_async(INVOKE_SCRIPT, command, {} if args is None else args)

    def wait_for(self, script, timeout=20, *args):
        """Polls `script` (a function body that returns a value) until it is truthy.

        While a page is still being set up on a loaded machine, WebKitWebDriver
        can answer a script with "unknown error" and nothing else; such an
        answer is polled past like a falsy value, and raised only when it is
        still the answer at the deadline."""
        deadline = time.monotonic() + patience(timeout)
        value = None
        while time.monotonic() < deadline:
            try:
                value = self.execute(script, *args)
            except WebDriverError as error:
                if ": unknown error: " not in str(error) or time.monotonic() >= deadline:
                    raise
                value = None
            if value:
                return value
            time.sleep(0.05)
        raise WebDriverError("timed out waiting for: %s (last %r)" % (script, value))

    def wait_closed(self, timeout=20):
        """Waits until the program has ended by itself (its windows are gone)."""
        deadline = time.monotonic() + patience(timeout)
        while time.monotonic() < deadline:
            try:
                if not self.window_handles():
                    return
            except (WebDriverError, urllib.error.URLError, ConnectionError, OSError):
                return
            time.sleep(0.05)
        raise WebDriverError("the program did not end")

    def title(self):
        return self._session("GET", "/title")

    def url(self):
        return self._session("GET", "/url")

    def refresh(self):
        """Reloads the page and returns once the new one has loaded."""
        return self._session("POST", "/refresh", {})

    def window_handles(self):
        return self._session("GET", "/window/handles")

    def window_handle(self):
        return self._session("GET", "/window")

    def switch_to_window(self, handle):
        self._session("POST", "/window", {"handle": handle})

    def window_rect(self):
        return self._session("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._session("POST", "/window/rect", rect)

    def find(self, css):
        element = self._session("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(element.values()))

    def click(self, element):
        self._session("POST", "/element/%s/click" % element, {})

    def hover(self, element):
        """Moves the pointer onto the middle of an element (a real pointer
        move: :hover styles and pointer-enter handlers follow it)."""
        move = {"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
                "origin": {ELEMENT_KEY: element}}
        self._session("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [move]}]})

    def send_keys(self, element, text):
        self._session("POST", "/element/%s/value" % element, {"text": text})

    def screenshot(self, name):
        """Saves a PNG of the current window under the artifacts folder; its path."""
        # Without GL compositing (what the program chooses where GL renders
        # in software, as under Xvfb), WebKitGTK 2.50 answers a screenshot
        # only after the page draws its next frame, and a page with nothing
        # to draw never answers. Invisible changes make frames until it has.
        self.execute(REPAINT_UNTIL_STOPPED)
        try:
            png = base64.b64decode(self._session("GET", "/screenshot"))
        finally:
            self.execute(STOP_REPAINTING)
        path = os.path.join(artifacts_dir(), name)
        with open(path, "wb") as f:
            f.write(png)
        return path

    def quit(self):
        if self.id is not None:
            try:
                self._request("DELETE", "/session/" + self.id)
            except (WebDriverError, urllib.error.URLError, ConnectionError, OSError):
                pass
            self.id = None
        if self.driver.poll() is None:
            try:
                os.killpg(self.driver.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
