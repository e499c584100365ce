"""End to end: the application menu, the settings window, the system
notification and the taskbar progress in the real program (build*/tessarine)
under a private display and session bus, driven through WebKitWebDriver
(tests/e2e/webdriver.py). Keys that must go through the window's own
accelerators (Ctrl+comma, F10 for the menu bar) are real X key events (XTest),
not WebDriver's, which reach the page directly. A stand-in for the desktop
(desktop_bus_recorder, $DESKTOP_BUS_RECORDER) serves the notifications and
records the launcher entry's progress signal. Run one case:
settings_e2e.py SettingsE2E.test_settings_window (the program's path comes
from $TESSARINE_BIN)."""

import contextlib
import ctypes
import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import NOTE_FINISH, wait_finished  # noqa: E402
from shell_e2e import X11, ShellE2E  # noqa: E402
from webdriver import Environment, patience  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
RECORDER = os.environ.get("DESKTOP_BUS_RECORDER", "desktop_bus_recorder")
BRIDGE_READY = "return !!window.__TESSARINE__ && document.readyState === 'complete'"

RECORD_KEYS = """
window.__keys = [];
window.addEventListener('keydown', (e) => window.__keys.push(e.key), true);
return true;
"""

SETTLE = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));
"""


class Keyboard:
    """Real key presses on the display through the XTest extension, and the
    input focus set as a window manager would."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def focus(self, window):
        self.x.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
        self.x.XSync(self.display, 0)

    def press(self, *names):
        """Presses the keys in order and releases them in reverse (a chord)."""
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(n.encode()))
                 for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XSync(self.display, 0)


class Recorder:
    """desktop_bus_recorder on the environment's bus; its lines as they come."""

    def __init__(self, env):
        self.process = subprocess.Popen([RECORDER], env=env.env, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        first = self.process.stdout.readline()
        if json.loads(first or "{}").get("ready") is not True:
            raise RuntimeError("the recorder did not start: %r" % first)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(json.loads(line))
                self.changed.notify_all()

    def wait(self, predicate, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: predicate(self.lines), patience(timeout)):
                raise AssertionError("the recorder saw %r" % self.lines)
            return list(self.lines)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        self.process.stdout.close()


# The shell's debug lines that tell what the native side did.
SHOWN = "tessarine_lib: settings window shown"
MENU_TEXTS = "tessarine_lib: settings menu texts"


def debug_environment():
    env = Environment()
    env.env["TESSARINE_LOG"] = "warn,tessarine_lib=debug"
    return env


def count(s, line):
    return sum(line in l for l in s.log().splitlines())


class SettingsE2E(unittest.TestCase):
    program_pid = ShellE2E.program_pid
    x11 = None
    keys = None

    def stop(self):
        """Closes the connections to the display before the display ends
        (Xlib ends the process when its server goes away under it)."""
        for connection in (self.keys, self.x11):
            if connection is not None:
                connection.close()
        self.keys = self.x11 = None

    def wait(self, condition, what, timeout=20):
        deadline = time.monotonic() + patience(timeout)
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail("timed out waiting for " + what)

    def start(self, env, s):
        s.wait_for(BRIDGE_READY, 30)
        self.main = s.window_handle()
        self.x11 = X11(env.env["DISPLAY"])
        self.keys = Keyboard(env.env["DISPLAY"])
        self.pid = self.program_pid(s)
        self.main_x = self.wait(lambda: self.x11.windows_of(self.pid), "the window main")[0]

    @contextlib.contextmanager
    def display(self, env, s):
        self.start(env, s)
        try:
            yield
        finally:
            self.stop()

    def settings_handle(self, s):
        return self.wait(lambda: [h for h in s.window_handles() if h != self.main],
                         "the settings window")[0]

    def visibility(self, s, handle):
        s.switch_to_window(handle)
        return s.execute("return document.visibilityState")

    def test_settings_window(self):
        """Ctrl+comma and the menu open one settings window, once per press
        (the page's own shortcut stays quiet when the accelerator took the
        key); it shows version 1.0.2 and hides on Done, Escape and the close
        button."""
        with debug_environment() as env, env.session(BINARY, ["--automation"]) as s, self.display(env, s):
            self.assertTrue(s.execute(RECORD_KEYS))

            self.keys.focus(self.main_x)
            self.keys.press("Control_L", "comma")
            settings = self.settings_handle(s)
            self.assertEqual(len(s.window_handles()), 2)
            # The accelerator took the comma: the page saw only the Control key,
            # and the window was shown once.
            self.assertEqual(s.execute("return window.__keys"), ["Control"])
            self.wait(lambda: count(s, SHOWN) >= 1, "the show to be logged")

            s.switch_to_window(settings)
            self.assertTrue(s.url().endswith("/index.html?settings"), s.url())
            s.wait_for("const v = document.querySelector('.settings-version');"
                       " return !!v && v.textContent === 'Version 1.0.2';", 20)
            self.assertEqual(s.execute("return document.visibilityState"), "visible")
            windows = self.wait(lambda: len(self.x11.windows_of(self.pid)) == 2 and
                                self.x11.windows_of(self.pid), "two windows")
            settings_x = next(w for w in windows if w != self.main_x)
            s.execute_async(SETTLE)
            s.screenshot("e2e-settings.png")

            # Done hides the window; its page lives on.
            s.execute("window.__alive = true; return true")
            s.click(s.find(".settings-footer .kit-button"))
            self.wait(lambda: self.x11.windows_of(self.pid) == [self.main_x], "Done to hide it")
            self.assertEqual(self.visibility(s, settings), "hidden")

            # The menu bar: F10 opens "Edit", Up wraps to its last item, "Settings…".
            self.keys.focus(self.main_x)
            self.keys.press("F10")
            self.keys.press("Up")
            self.keys.press("Return")
            self.wait(lambda: len(self.x11.windows_of(self.pid)) == 2, "the menu to show it")
            self.assertEqual(self.visibility(s, settings), "visible")
            self.assertTrue(s.execute("return window.__alive === true"), "the page was reloaded")
            self.assertEqual(count(s, SHOWN), 2)

            # Escape hides it.
            self.keys.focus(settings_x)
            self.keys.press("Escape")
            self.wait(lambda: self.x11.windows_of(self.pid) == [self.main_x], "Escape to hide it")

            # The close button hides it too; the window is still there.
            self.keys.focus(self.main_x)
            self.keys.press("Control_L", "comma")
            self.wait(lambda: len(self.x11.windows_of(self.pid)) == 2, "Ctrl+comma to show it")
            self.x11.ask_to_close(settings_x)
            self.wait(lambda: self.x11.windows_of(self.pid) == [self.main_x], "close to hide it")
            self.assertEqual(len(s.window_handles()), 2)
            s.switch_to_window(self.main)
            self.assertEqual(s.execute("return window.__keys.filter((k) => k !== 'Control')"), [])
            self.assertEqual(count(s, SHOWN), 3)
            self.assertEqual(s.console_errors(), [])

    def test_language_and_theme_reach_both_windows(self):
        """Choosing Deutsch and Dark on the settings page switches both
        windows, and both pages give the native menu its texts again."""
        with debug_environment() as env, env.session(BINARY, ["--automation"]) as s, self.display(env, s):
            self.assertEqual(s.invoke("open_settings"), {"ok": None})
            settings = self.settings_handle(s)
            s.switch_to_window(settings)
            s.wait_for("return !!document.querySelector('#settings-language')", 20)
            # Each page sends the menu texts once it has started.
            self.wait(lambda: count(s, MENU_TEXTS) >= 2, "the menu texts of both pages")
            before = count(s, MENU_TEXTS)
            s.click(s.find("#settings-language option[value='de']"))
            s.wait_for("return document.documentElement.lang === 'de'", 20)
            self.assertEqual(s.execute("return document.querySelector('#settings-language').value"), "de")
            s.switch_to_window(self.main)
            s.wait_for("return document.documentElement.lang === 'de'", 20)
            self.wait(lambda: count(s, MENU_TEXTS) >= before + 2, "both pages to send the menu texts again")

            s.switch_to_window(settings)
            s.click(s.find(".settings-theme button:last-child"))
            s.wait_for("return document.documentElement.dataset.theme === 'dark'", 20)
            self.assertEqual(s.execute(
                "return document.querySelector('.settings-theme button:last-child')"
                ".getAttribute('aria-pressed')"), "true")
            s.execute_async(SETTLE)
            s.screenshot("e2e-settings-dark.png")
            s.switch_to_window(self.main)
            s.wait_for("return document.documentElement.dataset.theme === 'dark'", 20)
            s.execute_async(SETTLE)
            s.screenshot("e2e-main-dark.png")
            self.assertEqual(s.console_errors(), [])

    def test_background_scan_notifies_once_and_drives_the_taskbar(self):
        """A whole-disk scan that ends while the window main is not focused
        posts one notification; the launcher entry shows the percent while the
        scan runs and nothing after it."""
        with Environment() as env:
            recorder = Recorder(env)
            self.addCleanup(recorder.close)
            with env.session(BINARY, ["--automation"]) as s, self.display(env, s):
                s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
                # The settings window takes the focus; main stays in the background.
                self.assertEqual(s.invoke("open_settings"), {"ok": None})
                settings = self.settings_handle(s)
                s.switch_to_window(settings)
                self.wait(lambda: s.invoke("plugin:window|is_focused") == {"ok": True},
                          "the settings window to take the focus")
                s.switch_to_window(self.main)
                self.assertEqual(s.invoke("plugin:window|is_focused"), {"ok": False})
                s.execute("document.querySelector('.start-rows .target-row:first-child').click();"
                          " return true")
                s.wait_for("const b = document.querySelector('.start-scan'); return !!b && !b.disabled", 10)
                self.assertTrue(s.execute(NOTE_FINISH))
                s.execute("document.querySelector('.start-scan').click(); return true")

                lines = recorder.wait(lambda ls: any("notify" in l for l in ls), 60)
                notes = [l["notify"] for l in lines if "notify" in l]
                self.assertEqual(len(notes), 1, lines)
                self.assertRegex(notes[0]["summary"], r"^Scan of .+ finished$")
                # The body goes out markup-escaped (servers may render markup in bodies).
                self.assertRegex(notes[0]["body"], r" in .+\. Click to see what&apos;s using it\.$")
                wait_finished(s, 30)

                launcher = [l["launcher"] for l in recorder.wait(
                    lambda ls: any("launcher" in l and not l["launcher"]["visible"] for l in ls), 30)
                    if "launcher" in l]
                self.assertTrue(all(u["uri"] == "application://com.tessarine.desktop" for u in launcher),
                                launcher)
                shown = [u for u in launcher if u["visible"]]
                self.assertTrue(shown, launcher)
                self.assertTrue(all(0 <= u["progress"] < 1 for u in shown), launcher)
                self.assertFalse(launcher[-1]["visible"], launcher)
                # Still one notification once the page has settled.
                self.assertEqual(sum("notify" in l for l in recorder.lines), 1)


if __name__ == "__main__":
    unittest.main()
