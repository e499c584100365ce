"""End-to-end tests of the framework layer in real windows: the test program
framework_demo (tests/framework/framework_demo.cpp, page in page/) driven
through WebKitWebDriver. Run one case: framework_e2e.py FrameworkE2E.test_bridge
(the program's path comes from $FRAMEWORK_DEMO)."""

import datetime
import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from webdriver import Environment, patience  # noqa: E402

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

# Sends invokes that the native side cannot read, through the page's real
# bridge, and gives each one's settlement. The bridge writes a message with
# JSON.stringify; `raw` turns the next one into the text a page could post
# instead (keeping the bridge's own request id, so its promise settles).
UNREADABLE_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const bridge = window.__TESSARINE__;
const stringify = JSON.stringify;
const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e, type: typeof e}));
function raw(rewrite) {
  JSON.stringify = (value) => { JSON.stringify = stringify; return rewrite(stringify(value)); };
  return settle(bridge.invoke('echo', {}));
}
(async () => {
  const out = {};
  out.loneSurrogate = await settle(bridge.invoke('echo', {path: '/tmp/\ud800x'}));
  out.invalidEscape = await raw((t) => t.replace('"args":{}', '"args":{"a":"\\q"}'));
  out.trailingComma = await raw((t) => t.replace('"args":{}', '"args":{"a":1,}'));
  out.nulThenMore = await raw((t) => t + '\u0000{"more":1}');
  // An unpaired surrogate (raw, not escaped) after a whole invoke: the
  // engine's UTF-8 conversion would stop at it and hand on the invoke alone.
  out.surrogateAfter = await raw((t) => {
    out.surrogateUnit = t.length;
    return t + '\ud800garbage';
  });
  out.lowSurrogateInside = await raw((t) => t.replace('"args":{}', '"args":{"a":"\udc00"}'));
  out.stillServed = await settle(bridge.invoke('echo', {n: 2}));
  done(out);
})().catch((e) => done({failed: String(e)}));
"""

# Sends one invoke of `arguments[0]` MiB through the bridge and gives, in the
# page's clock: when the bridge had written the message (before posting it),
# with the wall-clock time then, when its answer came, and the timestamps of
# the animation frames from just before the post until 300 ms after the
# answer (a main thread of either process that stops drawing shows as a gap).
OVERSIZED_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const bridge = window.__TESSARINE__;
const text = 'x'.repeat(arguments[0] * 1048576);
const stringify = JSON.stringify;
const frames = [];
const out = {};
function frame(t) {
  frames.push(t);
  if (!out.answered || t < out.answered + 300) requestAnimationFrame(frame);
  else done(Object.assign(out, {frames: frames.filter((f) => f >= out.posted - 50)}));
}
// Drawing first, so that gaps are measured in a running frame loop.
requestAnimationFrame(() => requestAnimationFrame((t) => {
  frames.push(t);
  JSON.stringify = (value) => {
    JSON.stringify = stringify;
    const written = stringify(value);
    out.posted = performance.now();
    out.posted_epoch = Date.now();
    return written;
  };
  bridge.invoke('echo', {text: text}).then(
      (v) => { out.result = {ok: typeof v}; },
      (e) => { out.result = {error: e, type: typeof e}; }).finally(() => {
    out.answered = performance.now();
  });
  requestAnimationFrame(frame);
}));
"""


def logged_at_ms(line):
    """The wall-clock time of a line of the program's log, in ms since 1970."""
    stamp = datetime.datetime.strptime(line.split(" ", 1)[0], "%Y-%m-%dT%H:%M:%S.%fZ")
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000


def longest_gap(frames, since=float("-inf")):
    times = [t for t in frames if t >= since]
    return max((b - a for a, b in zip(times, times[1:])), default=0)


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

    def test_every_message_with_an_id_is_answered(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(READY)
            got = s.execute_async(UNREADABLE_SCRIPT)
            self.assertNotIn("failed", got)
            for case in ("loneSurrogate", "invalidEscape", "trailingComma", "nulThenMore",
                         "surrogateAfter", "lowSurrogateInside"):
                self.assertEqual(got[case].get("type"), "string", (case, got[case]))
                self.assertTrue(got[case]["error"].startswith("invalid invoke: "), (case, got[case]))
            self.assertIn("surrogate U+D800..U+DBFF", got["loneSurrogate"]["error"])
            self.assertIn("forbidden character after backslash", got["invalidEscape"]["error"])
            self.assertIn("expected string literal", got["trailingComma"]["error"])
            # The whole message is read: text after a NUL refuses it, where
            # a C string ended it and the invoke before the NUL ran.
            self.assertRegex(got["nulThenMore"]["error"],
                             r"^invalid invoke: trailing characters at line 1 column \d+$")
            # A raw unpaired surrogate refuses the message, which runs nothing
            # (echo would have answered), and the answer says where it is.
            self.assertEqual(got["surrogateAfter"]["error"],
                             "invalid invoke: the message holds an unpaired surrogate at "
                             "UTF-16 unit %d" % got["surrogateUnit"])
            self.assertRegex(got["lowSurrogateInside"]["error"],
                             r"^invalid invoke: the message holds an unpaired surrogate at "
                             r"UTF-16 unit \d+$")
            self.assertEqual(got["stillServed"]["ok"]["args"], {"n": 2})

            # A message four times the cap is refused after reading its
            # first members alone. The goals: answered within 200 ms of its
            # arrival at the native side (the log's time of the refusal),
            # and no frame gap over 100 ms. The figures are printed; the
            # limits asserted leave room for a machine with every core busy
            # and still catch the seconds that reading it whole took. Posting
            # it is the web view's own work, in the page and in this process
            # before the message arrives; it is measured and asserted the same
            # way.
            oversized = s.execute_async(OVERSIZED_SCRIPT, 16)
            self.assertEqual(oversized["result"],
                             {"error": "invalid invoke: the message is larger than 4194304 bytes",
                              "type": "string"})
            refusals = [line for line in s.log().splitlines()
                        if "refused a message from a page" in line
                        and "reason=the message is larger than" in line]
            self.assertEqual(len(refusals), 1, refusals)
            # The page's clock at the refusal, from the wall clock both share.
            arrived = oversized["posted"] + logged_at_ms(refusals[0]) - oversized["posted_epoch"]
            answer_ms = oversized["answered"] - arrived
            post_ms = arrived - oversized["posted"]
            gap_ms = longest_gap(oversized["frames"])
            gap_after_arrival_ms = longest_gap(oversized["frames"], arrived)
            print("16 MiB message: %.0f ms to arrive, answered %.0f ms after arriving; longest "
                  "frame gap %.0f ms, %.0f ms after arriving (%d frames)"
                  % (post_ms, answer_ms, gap_ms, gap_after_arrival_ms, len(oversized["frames"])),
                  file=sys.stderr)
            self.assertLess(answer_ms, 1000)
            self.assertLess(gap_ms, 1000)

    def test_events_and_storage_across_windows_and_restarts(self):
        with Environment() as env:
            with env.session(BINARY, ["--automation"]) as s:
                s.wait_for(READY)
                main = s.window_handle()
                s.execute("localStorage.setItem('tessarine.theme', 'dark')")
                self.assertEqual(s.invoke("open_window", {"label": "settings",
                                                          "url": "index.html?settings"}),
                                 {"ok": "settings"})
                deadline = time.monotonic() + patience(20)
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
            self.assertLess(time.monotonic() - started, patience(20))
            handed = s.wait_for("return window.__demo.secondInstance.length && "
                                "window.__demo.secondInstance")
            self.assertEqual(handed[0]["args"], [BINARY, "--from-second-start"])
            self.assertEqual(handed[0]["cwd"], os.getcwd())
            # Still one window: the second start showed nothing of its own.
            self.assertEqual(len(s.window_handles()), 1)
            # The X server moves the focus asynchronously.
            deadline = time.monotonic() + patience(10)
            while (s.invoke("plugin:window|is_focused") != {"ok": True}
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            self.assertEqual(s.invoke("plugin:window|is_focused"), {"ok": True})

    def test_restart_starts_the_program_again(self):
        with Environment() as env:
            env.env["TESSARINE_DEMO_RESTART_ONCE"] = "1"
            # Two starts of the web view, each of which took up to 90 s with
            # every core busy (10 s on a quiet machine); the limit (stretched
            # as every wait is) only catches a hang.
            done = env.run([BINARY, "--exit-after-first-paint"], timeout=90)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.split(), ["first-paint", "first-paint"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
