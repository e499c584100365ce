"""End-to-end tests of the application shell: the real program (build*/tessarine)
in real windows. The scan road is driven through WebKitWebDriver
(tests/e2e/webdriver.py); the process-level cases start the program directly
and close its window as a window manager would. Run one case:
shell_e2e.py ShellE2E.test_scan_road (the program's path comes from $TESSARINE_BIN)."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_files import counted_size  # noqa: E402
from webdriver import Environment, patience  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
BRIDGE_READY = "return !!window.__TESSARINE__ && document.readyState === 'complete'"

# The keys of an answer in the order the page received them (the WebDriver
# transport does not keep the order of object keys).
KEYS_SCRIPT = """
const done = arguments[arguments.length - 1];
window.__TESSARINE__.invoke(arguments[0], {}).then(
    (value) => done({reply: Object.keys(value), tree: Object.keys(value.tree)}),
    (error) => done({error: error}));
"""

LISTEN_SCRIPT = """
const done = arguments[arguments.length - 1];
window.__shellEvents = [];
window.__TESSARINE__.listen('scan-finished', (e) => window.__shellEvents.push(e))
    .then(() => done(true), (error) => done({error: error}));
"""


class X11:
    """Just enough Xlib (through ctypes) to find a program's top-level window
    by its process id and ask it to close, as a window manager's close button
    does (a WM_DELETE_WINDOW client message)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]  # an XEvent is 24 longs

    # Windows of other programs on a shared display may go away while they
    # are looked at; such errors are ignored instead of ending this process.
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
        lambda display, event: 0)

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                    ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                    ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                    ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                    ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long),
                    ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.lib.XSetErrorHandler(ctypes.cast(X11.ERROR_HANDLER, ctypes.c_void_p))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.c_void_p]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)
        self.root = self.lib.XDefaultRootWindow(self.display)
        self.pid_atom = self.lib.XInternAtom(self.display, b"_NET_WM_PID", 0)
        self.protocols = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.delete = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.window_type = self.lib.XInternAtom(self.display, b"_NET_WM_WINDOW_TYPE", 0)

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def _longs(self, window, atom, limit=16):
        """A 32-bit-format property as a list of numbers ([] when absent)."""
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.lib.XGetWindowProperty(
            self.display, window, atom, 0, limit, 0, 0, ctypes.byref(actual_type),
            ctypes.byref(actual_format), ctypes.byref(count), ctypes.byref(after),
            ctypes.byref(data))
        values = []
        if status == 0 and data.value:
            if actual_format.value == 32:
                longs = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
                values = [longs[i] for i in range(count.value)]
            self.lib.XFree(data)
        return values

    def windows_of(self, pid):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, self.root, ctypes.byref(root),
                                   ctypes.byref(parent), ctypes.byref(children),
                                   ctypes.byref(count)):
            return []
        # The program's top-level windows: its process id, a window type and
        # the close protocol (GDK's hidden client-leader window has no type).
        found = [children[i] for i in range(count.value)
                 if self._longs(children[i], self.pid_atom) == [pid]
                 and self._longs(children[i], self.window_type)
                 and self.delete in self._longs(children[i], self.protocols)
                 and self._viewable(children[i])]
        if children:
            self.lib.XFree(children)
        return found

    def _viewable(self, window):
        attributes = X11.Attributes()
        if not self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == 2  # IsViewable

    def ask_to_close(self, window):
        event = X11.ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.protocols
        event.format = 32
        event.data[0] = self.delete
        event.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)


def display_nobody_serves():
    """An X display that no server here listens for, on its socket file or
    its abstract address."""
    with open("/proc/net/unix") as f:
        listening = {line.split()[-1] for line in f if len(line.split()) >= 8}
    for n in range(6000, 7000):
        path = "/tmp/.X11-unix/X%d" % n
        if not os.path.exists(path) and "@" + path not in listening:
            return ":%d" % n
    raise AssertionError("every display from :6000 to :6999 is served")


class ShellE2E(unittest.TestCase):
    def start(self, env, *args):
        # The program's log goes to a file that a failure shows.
        log = tempfile.NamedTemporaryFile(prefix="tessarine-e2e-log-", delete=False)
        self.addCleanup(os.unlink, log.name)
        self.addCleanup(log.close)
        process = subprocess.Popen([BINARY, *args], env=env.env, stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log_path = log.name
        return process

    def log_of(self, process):
        with open(process.log_path, errors="replace") as f:
            return f.read()[-4000:]

    def wait_window(self, x11, process, timeout=30):
        deadline = time.monotonic() + patience(timeout)
        while time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "the program ended before showing its window")
            windows = x11.windows_of(process.pid)
            if windows:
                return windows
            time.sleep(0.05)
        self.fail("the program showed no window")

    def close_and_wait(self, x11, process, windows, timeout=30):
        """Asks the windows to close as a window manager's close button does
        (again every few seconds, as a user would click again) and waits for
        the program to end; its exit code."""
        deadline = time.monotonic() + patience(timeout)
        while time.monotonic() < deadline:
            for window in windows:
                x11.ask_to_close(window)
            try:
                return process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                windows = x11.windows_of(process.pid)
        process.kill()
        process.wait()
        self.fail("the program did not end after its window was closed:\n" + self.log_of(process))

    def program_pid(self, session, timeout=10):
        """The process id of the program that the session's driver started."""
        return session.program_pid(os.path.realpath(shutil.which(BINARY) or BINARY), timeout)

    def test_page_starts_clean(self):
        """The built page starts in a real window with the native bridge: its
        start screen shows, with no console error and no security refusal."""
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(BRIDGE_READY)
            # The start screen has asked for the version and the volumes.
            s.wait_for("return document.querySelectorAll('button').length > 0 && "
                       "document.body.innerText.includes('1.0.2')")
            s.execute("return new Promise(r => requestAnimationFrame(() => r(true)))")
            self.assertEqual(s.console_errors(), [])
            # The check itself sees a refusal when there is one.
            s.execute("const e = document.createElement('script'); e.textContent = '1';"
                      "document.body.appendChild(e); return true")
            s.wait_for("return true")
            deadline = time.monotonic() + patience(5)
            while not s.console_errors() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(any("Content Security Policy" in e for e in s.console_errors()))

    def test_scan_road(self):
        folder = tempfile.mkdtemp(prefix="tessarine-e2e-scan-")
        try:
            files = {"a.bin": 300000, "docs/b.txt": 12345, "docs/ä ö/c.bin": 70000,
                     "empty": 0}
            for rel, size in files.items():
                path = os.path.join(folder, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"x" * size)
            # Every entry below the root counts, the folders' own entries too.
            folders = {os.path.dirname(rel) for rel in files} - {""}
            expected = sum(counted_size(os.path.join(folder, rel)) for rel in [*files, *folders])

            with Environment() as env, env.session(BINARY, ["--automation"]) as s:
                s.wait_for(BRIDGE_READY)
                self.assertEqual(s.url(), "tessarine://localhost/index.html")
                self.assertEqual(s.execute_async(LISTEN_SCRIPT), True)
                self.assertEqual(s.invoke("tree_initialize", {"path": folder}), {"ok": None})

                reply = None
                deadline = time.monotonic() + patience(30)
                while time.monotonic() < deadline:
                    reply = s.invoke("tree_get")["ok"]
                    if reply and reply["completed"]:
                        break
                    time.sleep(0.05)
                self.assertTrue(reply and reply["completed"], reply)
                self.assertIsNone(reply["error"])
                keys = s.execute_async(KEYS_SCRIPT, "tree_get")
                self.assertEqual(keys["reply"],
                                 ["completed", "error", "error_reason", "error_os_code", "tree",
                                  "scan_measurements", "drive_kind", "storage",
                                  "storage_pending"])
                self.assertEqual(keys["tree"][:3], ["name", "self_size", "total_size"])
                self.assertEqual(reply["tree"]["name"], folder)
                self.assertEqual(reply["tree"]["total_size"], expected)
                self.assertEqual(s.invoke("scan_progress_bytes"), {"ok": expected})

                events = s.wait_for("return window.__shellEvents.length > 0 && "
                                    "window.__shellEvents")
                self.assertEqual(events, [{"event": "scan-finished", "payload": None}])

                self.assertEqual(s.invoke("tree_initialize", {"path": folder + "/missing"}),
                                 {"error": "path doesn't exist", "type": "string"})
                self.assertEqual(s.invoke("trash_items", {"paths": []}),
                                 {"ok": {"trashed": [], "trashed_bytes": 0, "failed": []}})
                s.screenshot("shell-scan-road.png")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_main_window_gives_the_page_its_configured_sizes(self):
        """The window main opens with a page area of 900 x 610 and cannot be
        made smaller than 700 x 560; the menu bar comes on top of that."""
        page_size = "return [window.innerWidth, window.innerHeight]"
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(BRIDGE_READY)
            s.wait_for("return window.innerWidth === 900")
            self.assertEqual(s.execute(page_size), [900, 610])
            s.set_window_rect(width=100, height=100)
            s.wait_for("return window.innerWidth <= 700")
            self.assertEqual(s.execute(page_size), [700, 560])
            s.set_window_rect(width=1200, height=900)
            s.wait_for("return window.innerWidth > 700")
            self.assertEqual(s.execute(page_size)[0], 1200)

    def test_closing_main_ends_with_zero(self):
        with Environment() as env:
            # The toolkit's own records go through the program's log filter.
            env.env["TESSARINE_LOG"] = "Gtk=debug,warn"
            x11 = X11(env.env["DISPLAY"])
            try:
                process = self.start(env)
                windows = self.wait_window(x11, process)
                self.assertEqual(self.close_and_wait(x11, process, windows), 0,
                                 self.log_of(process))
                log = self.log_of(process)
                self.assertRegex(log, r"Z DEBUG (\S+ )?Gtk: ")
                self.assertNotRegex(log, r"Z DEBUG (\S+ )?GLib")
            finally:
                x11.close()

    def test_exit_after_first_paint(self):
        """Timed to its first paint, as the start-up benchmark starts it: the
        line "first-paint" once the start screen's first frame is painted,
        then the end through the exit path, with code 0; also when the GL
        probe never answers (the window then comes after its bounded wait,
        and the end does not wait for the probe)."""
        for probe in ("", "hang"):
            with self.subTest(probe=probe), Environment() as env:
                env.env["TESSARINE_LOG"] = "info"
                for name in ("TESSARINE_COMPOSITING", "LIBGL_ALWAYS_SOFTWARE"):
                    env.env.pop(name, None)
                if probe:
                    env.env["TESSARINE_TEST_GL_PROBE"] = probe
                done = env.run([BINARY, "--exit-after-first-paint"], timeout=40)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(done.stdout.splitlines().count("first-paint"), 1, done.stdout)
                if probe:
                    self.assertIn("renderer=no answer within", done.stdout)

    def test_without_a_display(self):
        """Started where no display can be opened (over ssh without X, from a
        terminal whose display is gone): the program says so in a sentence on
        standard error and ends with 1, every time (its GL probe's thread once
        ran beside the libraries' teardown there, and one start in twelve to
        one in four aborted on a corrupted heap)."""
        gone = display_nobody_serves()
        # (case, display variables, as the sentence names them, starts)
        cases = [
            # As over ssh: no display and no session bus.
            ("nothing", {}, "(neither DISPLAY nor WAYLAND_DISPLAY is set)", 20),
            ("X display gone", {"DISPLAY": gone}, "(DISPLAY=%s)" % gone, 5),
            ("Wayland display gone", {"WAYLAND_DISPLAY": "tessarine-e2e-gone"},
             "(WAYLAND_DISPLAY=tessarine-e2e-gone)", 5),
        ]
        environment = Environment()
        self.addCleanup(environment.close)
        for name, display, named, starts in cases:
            env = {k: v for k, v in environment.env.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
            env.update(display)
            said = "Tessarine cannot open a display %s: start it in a graphical desktop session.\n" % named
            for run in range(starts):
                with self.subTest(case=name, run=run):
                    done = subprocess.run([BINARY], env=env, capture_output=True, text=True,
                                          timeout=patience(15))
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(said, done.stderr)

    def test_second_start_leaves_a_hidden_main_hidden(self):
        """A second start brings the window main forward only when it is
        shown: a main window the page has hidden stays hidden."""
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            x11 = X11(env.env["DISPLAY"])
            try:
                s.wait_for(BRIDGE_READY)
                pid = self.program_pid(s)
                deadline = time.monotonic() + patience(10)
                while not x11.windows_of(pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(x11.windows_of(pid), "the window main is not shown")
                self.assertEqual(s.invoke("plugin:window|hide"), {"ok": None})
                deadline = time.monotonic() + patience(10)
                while x11.windows_of(pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(x11.windows_of(pid), [])

                second = env.run([BINARY])
                self.assertEqual(second.returncode, 0, second.stderr)
                # The hand-over has been handled before the second start ended;
                # an answered invoke shows the loop has run on since.
                self.assertEqual(s.invoke("request_review"), {"ok": None})
                deadline = time.monotonic() + 0.5
                while time.monotonic() < deadline:
                    self.assertEqual(x11.windows_of(pid), [])
                    time.sleep(0.05)
            finally:
                x11.close()

    def test_measure_as_admin_only_at_position_one(self):
        usage = "usage: --measure-as-admin [\"<folder>\"]... <paths file> <output file> [<app pid>]\n"
        with Environment() as env:
            x11 = X11(env.env["DISPLAY"])
            try:
                first = self.start(env)
                windows = self.wait_window(x11, first)

                # At position 1 it is the child mode, before any hand-over to
                # the running instance: its own error, code 1.
                for args in ([], ["paths.json"], ["a", "b", "c", "d"]):
                    child = env.run([BINARY, "--measure-as-admin", *args])
                    self.assertEqual((child.returncode, child.stderr), (1, usage), args)
                child = env.run([BINARY, "--measure-as-admin", "/nonexistent/paths.json", "/nonexistent/out.json"])
                self.assertEqual((child.returncode, child.stderr),
                                 (1, "error reading paths: the paths come on standard input\n"))

                # Anywhere else, or in another letter case, it is an ordinary
                # argument: the normal start hands over to the running instance.
                for args in (["x", "--measure-as-admin"], ["--MEASURE-AS-ADMIN"],
                             ["--measure-as-admin "]):
                    second = env.run([BINARY, *args])
                    self.assertEqual(second.returncode, 0, (args, second.stderr))
                    self.assertIsNone(first.poll())
                # Still the first one's window only.
                self.assertEqual(x11.windows_of(first.pid), windows)
                self.assertEqual(self.close_and_wait(x11, first, windows), 0, self.log_of(first))
            finally:
                x11.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
