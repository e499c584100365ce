"""End-to-end tests of the framework layer in real windows: the test program
framework_demo (tests/framework/framework_demo.cpp, page in page/) driven
through WebKitWebDriver. Run one case: framework_e2e.py FrameworkE2E.test_bridge
(the program's path comes from $FRAMEWORK_DEMO)."""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from webdriver import Environment  # noqa: E402

BINARY = os.environ.get("FRAMEWORK_DEMO", "framework_demo")
READY = "return !!(window.__demo && window.__demo.ready)"

CHANNEL_SCRIPT = """
const done = arguments[arguments.length - 1];
const bridge = window.__TESSARINE__;
const channel = new bridge.Channel();
const seen = [];
channel.onmessage = (m) => seen.push(m);
bridge.invoke('count', {onProgress: channel, n: arguments[0]}).then(
    (answer) => done({answer: answer, before: seen.slice(), id: channel.id}),
    (error) => done({error: error}));
"""


class FrameworkE2E(unittest.TestCase):
    def test_bridge(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(READY)
            # The page and its script and stylesheet came from the embedded table.
            self.assertEqual(s.url(), "tessarine://localhost/index.html")
            self.assertEqual(s.title(), "Framework demo")
            self.assertEqual(s.execute("return getComputedStyle(document.body).backgroundColor"),
                             "rgb(20, 24, 33)")
            self.assertEqual(s.execute("return window.__TESSARINE__.label"), "main")
            self.assertEqual(s.invoke("plugin:app|version"), {"ok": "1.0.2"})

            # An invoke answered from a worker thread resolves.
            echo = s.invoke("echo", {"path": "/tmp/a b\u2028c", "n": 1})
            self.assertEqual(echo["ok"]["args"], {"path": "/tmp/a b\u2028c", "n": 1})
            self.assertEqual(echo["ok"]["thread"], "tessarine-worker")
            self.assertEqual(echo["ok"]["window"], "main")

            # A failure rejects with the string itself, not an Error.
            self.assertEqual(s.invoke("fail", {"message": "path doesn't exist"}),
                             {"error": "path doesn't exist", "type": "string"})
            self.assertEqual(s.invoke("no_such_command"),
                             {"error": "Command no_such_command not found", "type": "string"})

            # Channel messages arrive in order, all before the answer.
            counted = s.execute_async(CHANNEL_SCRIPT, 300)
            self.assertEqual(counted["answer"], 300)
            self.assertEqual(counted["before"], list(range(1, 301)))

            # Framework commands outside the grants are refused with the exact text.
            for key in ("plugin:window|close", "plugin:window|show", "plugin:updater|check"):
                self.assertEqual(s.invoke(key), {"error": "Command %s not allowed by ACL" % key,
                                                 "type": "string"})
            self.assertEqual(s.invoke("plugin:window|is_focused")["ok"] in (True, False), True)
            self.assertEqual(s.invoke("plugin:window|set_progress_bar",
                                      {"value": {"status": "normal", "progress": 40}}),
                             {"ok": None})

            # The inline script was blocked by the content security policy.
            self.assertIsNone(s.execute("return window.__inlineRan"))
            # The violation event is a task of its own: wait for it.
            violations = s.wait_for(
                "const v = window.__demo.violations; return v.length ? v : null", 10)
            self.assertTrue(any(v["directive"].startswith("script-src") for v in violations),
                            violations)
            # So is eval.
            self.assertEqual(s.execute("try { eval('1'); return 'ran'; } "
                                       "catch (e) { return e.name; }"), "EvalError")

            # Navigation away from the program is refused.
            s.execute("window.location.href = 'http://127.0.0.1:9/elsewhere'")
            time.sleep(0.5)
            self.assertEqual(s.url(), "tessarine://localhost/index.html")
            s.wait_for(READY)

            # The clipboard service writes the system clipboard.
            self.assertEqual(s.invoke("plugin:clipboard-manager|write_text",
                                      {"text": "/home/ann/Videos/big file.mkv"}), {"ok": None})
            self.assertEqual(s.invoke("read_clipboard"), {"ok": "/home/ann/Videos/big file.mkv"})

            s.invoke("emit_all", {"event": "native-event", "payload": "screenshot"})
            s.wait_for("return window.__demo.events.length > 0")
            path = s.screenshot("framework-demo-main.png")
            self.assertGreater(os.path.getsize(path), 1000)

    def test_events_and_storage_across_windows_and_restarts(self):
        with Environment() as env:
            with env.session(BINARY, ["--automation"]) as s:
                s.wait_for(READY)
                main = s.window_handle()
                s.execute("localStorage.setItem('tessarine.theme', 'dark')")
                self.assertEqual(s.invoke("open_window", {"label": "settings",
                                                          "url": "index.html?settings"}),
                                 {"ok": "settings"})
                deadline = time.monotonic() + 20
                while len(s.window_handles()) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                settings = [h for h in s.window_handles() if h != main][0]
                s.switch_to_window(settings)
                s.wait_for(READY)
                self.assertEqual(s.execute("return window.__TESSARINE__.label"), "settings")
                self.assertEqual(s.url(), "tessarine://localhost/index.html?settings")
                # Local storage is shared by the windows.
                self.assertEqual(s.execute("return localStorage.getItem('tessarine.theme')"), "dark")
                s.execute("localStorage.setItem('tessarine.sidebarWidth', '321')")

                # An event emitted natively reaches both windows.
                s.switch_to_window(main)
                self.assertEqual(s.invoke("emit_all", {"event": "native-event",
                                                       "payload": {"n": 1}}), {"ok": None})
                s.wait_for("return window.__demo.events.length === 1")
                self.assertEqual(s.execute("return window.__demo.events"), [{"n": 1}])
                s.switch_to_window(settings)
                s.wait_for("return window.__demo.events.length === 1")
                self.assertEqual(s.execute("return window.__demo.events"), [{"n": 1}])
                # A page emits to one label only.
                s.execute_async("const done = arguments[arguments.length - 1];"
                                "window.__TESSARINE__.emitTo('main', 'native-event', 'to main')"
                                ".then(() => done(true))")
                s.switch_to_window(main)
                s.wait_for("return window.__demo.events.length === 2")
                self.assertEqual(s.execute("return window.__demo.events[1]"), "to main")
                s.switch_to_window(settings)
                time.sleep(0.3)
                self.assertEqual(s.execute("return window.__demo.events.length"), 1)
                # Closing the program lets the storage reach the disk.
                s.switch_to_window(main)
                s.invoke("quit_soon")
                s.wait_closed()

            # A new start of the program sees what the last one stored.
            with env.session(BINARY, ["--automation"]) as s:
                s.wait_for(READY)
                self.assertEqual(s.execute("return localStorage.getItem('tessarine.theme')"), "dark")
                self.assertEqual(s.execute("return localStorage.getItem('tessarine.sidebarWidth')"),
                                 "321")
            webview_data = os.path.join(env.env["XDG_DATA_HOME"], "com.tessarine", "webview")
            self.assertTrue(os.path.isdir(webview_data))

    def test_second_start_hands_over_and_exits_zero(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(READY)
            started = time.monotonic()
            second = env.run([BINARY, "--from-second-start"], timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertLess(time.monotonic() - started, 20)
            handed = s.wait_for("return window.__demo.secondInstance.length && "
                                "window.__demo.secondInstance")
            self.assertEqual(handed[0]["args"], [BINARY, "--from-second-start"])
            self.assertEqual(handed[0]["cwd"], os.getcwd())
            # Still one window: the second start showed nothing of its own.
            self.assertEqual(len(s.window_handles()), 1)
            # The X server moves the focus asynchronously.
            deadline = time.monotonic() + 10
            while (s.invoke("plugin:window|is_focused") != {"ok": True}
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            self.assertEqual(s.invoke("plugin:window|is_focused"), {"ok": True})

    def test_restart_starts_the_program_again(self):
        with Environment() as env:
            env.env["TESSARINE_DEMO_RESTART_ONCE"] = "1"
            # Two starts of the web view, each of which took up to 90 s with
            # every core busy (10 s on a quiet machine); the limit only
            # catches a hang.
            done = env.run([BINARY, "--exit-after-first-paint"], timeout=360)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.split(), ["first-paint", "first-paint"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
