#!/usr/bin/env python3
"""The road from the size tree to pixels in the real program (build*/tessarine
in a WebKitGTK window, driven through WebKitWebDriver as the end-to-end tests
drive it). In one run it measures:

  launch     launch to start screen painted: from the session request that
             starts the program to the page's "start frame painted" mark
             (and to "start rows painted", the volume rows on screen), over
             --launches starts;
  frames     frame times (a requestAnimationFrame recorder in the page) while
             the page scans TREE as a user starts it ("Another folder…",
             Scan) and polls it to the end;
  tree_get   `tree_get` on the scanned TREE from the page's invoke to the
             resolved promise, --runs times, beside the native reply time
             (bench/tree_get_bench on the same tree, same run); without
             frames, also the program's peak memory after the scan.

Prints one JSON line. Needs a display or Xvfb, dbus-daemon, WebKitWebDriver.

usage: bench/window_bench.py TREE [--runs N] [--launches L] [--build DIR]
                             [--parts launch,frames,tree_get]
(tree_get without frames scans TREE through the bridge, not the start screen)
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from webdriver import Environment, Session  # noqa: E402

BRIDGE_READY = "return !!window.__TESSARINE__ && document.readyState === 'complete'"
PICK_FOLDER_HOOK = "__TESSARINE_E2E_PICK_FOLDER__"
FRAME_MARK = "tessarine:start-frame-painted"
ROWS_MARK = "tessarine:start-rows-painted"

MARK_EPOCH_MS = """
const entry = performance.getEntriesByName(arguments[0])[0];
return entry ? performance.timeOrigin + entry.startTime : null;
"""

# For builds without the marks (and as a check on them): the wall-clock time
# at which a poll first finds `selector` in the page.
SEEN_EPOCH_MS = """
return document.querySelector(arguments[0]) ? performance.timeOrigin + performance.now() : null;
"""

RECORD_FRAMES = """
window.__benchFrames = [];
let last = null;
const step = (t) => {
  if (last !== null) window.__benchFrames.push(t - last);
  last = t;
  if (!window.__benchStop) requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""

TIME_TREE_GET = """
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  for (let i = 0; i < arguments[0]; i++) {
    const start = performance.now();
    await window.__TESSARINE__.invoke("tree_get", {});
    times.push(performance.now() - start);
  }
  return times;
})().then(done, (e) => done({error: String(e)}));
"""


class TimedSession(Session):
    """A session that notes the wall-clock time of the request that starts the program."""

    def _request(self, method, path, body=None):
        if method == "POST" and path == "/session":
            self.launched_ms = time.time() * 1000
        return super()._request(method, path, body)


def median(values):
    return round(statistics.median(values), 2) if values else None


def wait_seen(session, selector, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = session.execute(SEEN_EPOCH_MS, selector)
        if value:
            return value
        time.sleep(0.01)
    raise RuntimeError("never saw " + selector)


def mark(session, name):
    """The mark's wall-clock time, or None when the page makes no such mark."""
    return session.execute(MARK_EPOCH_MS, name)


def wait_mark(session, name, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = mark(session, name)
        if value:
            return value
        time.sleep(0.02)
    raise RuntimeError("no mark " + name)


# Where a launch's time goes on the page's side: the document's navigation
# start (the program and its web process are up) and its loading steps, as
# wall-clock times.
NAVIGATION_EPOCH_MS = """
const n = performance.getEntriesByType("navigation")[0];
const at = (t) => performance.timeOrigin + t;
return n ? {navigation_start: performance.timeOrigin, response_end: at(n.responseEnd),
            dom_interactive: at(n.domInteractive), load_end: at(n.loadEventEnd)} : null;
"""


def launches(env, binary, count):
    seen_frame, seen_rows, frame, rows = [], [], [], []
    steps = {}
    for _ in range(count):
        with TimedSession(env, binary, ["--automation"], 60) as s:
            seen_frame.append(wait_seen(s, ".start-screen .start-header") - s.launched_ms)
            seen_rows.append(wait_seen(s, ".start-screen .target-row") - s.launched_ms)
            time.sleep(0.3)
            for name, value in (s.execute(NAVIGATION_EPOCH_MS) or {}).items():
                steps.setdefault(name + "_ms", []).append(value - s.launched_ms)
            if mark(s, ROWS_MARK):
                frame.append(mark(s, FRAME_MARK) - s.launched_ms)
                rows.append(mark(s, ROWS_MARK) - s.launched_ms)
    return {"frame_painted_ms": median(frame), "rows_painted_ms": median(rows),
            "frame_seen_ms": median(seen_frame), "rows_seen_ms": median(seen_rows),
            "frame_seen_samples_ms": [round(v) for v in seen_frame],
            "steps": {name: median(values) for name, values in steps.items()}}


def time_tree_get(session, runs):
    times = session.execute_async(TIME_TREE_GET, runs)
    if isinstance(times, dict):
        raise RuntimeError(times["error"])
    return {"median_ms": median(times), "min_ms": round(min(times), 2),
            "max_ms": round(max(times), 2)}


def wait_completed(session):
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        reply = session.invoke("tree_get").get("ok")
        if reply and reply["completed"]:
            return
        time.sleep(0.2)
    raise RuntimeError("the scan did not end")


def program_memory_kib(session):
    """The program's peak and current resident memory (VmHWM, VmRSS), read
    from /proc for the process the session's driver started; None when it
    cannot be found."""
    pids = subprocess.run(["pgrep", "-P", str(session.driver.pid)],
                          capture_output=True, text=True).stdout.split()
    for pid in pids:
        try:
            lines = open("/proc/%s/status" % pid).read().splitlines()
        except OSError:
            continue
        fields = {line.split(":")[0]: int(line.split()[1]) for line in lines
                  if line.startswith(("VmHWM:", "VmRSS:"))}
        if fields:
            return {"peak_rss_kib": fields.get("VmHWM"), "rss_kib": fields.get("VmRSS")}
    return None


def tree_get_only(env, binary, tree, runs):
    with TimedSession(env, binary, ["--automation"], 60) as s:
        s.wait_for(BRIDGE_READY)
        s.invoke("tree_initialize", {"path": tree})
        wait_completed(s)
        times = time_tree_get(s, runs)
        times["program_memory"] = program_memory_kib(s)
        return times


def scan_and_time(env, binary, tree, runs):
    with TimedSession(env, binary, ["--automation"], 60) as s:
        s.wait_for(BRIDGE_READY)
        wait_seen(s, ".start-screen .target-row")
        s.execute("window[arguments[0]] = () => Promise.resolve(arguments[1]);",
                  PICK_FOLDER_HOOK, tree)
        # The target rows and the Scan button are the start screen's buttons.
        s.click(s.find(".target-row:last-child"))
        s.wait_for("return document.querySelector('.start-scan') && "
                   "!document.querySelector('.start-scan').disabled")
        s.execute(RECORD_FRAMES)
        s.click(s.find(".start-scan"))
        wait_completed(s)
        # The page's own poll applies the last answer within its one-second delay.
        time.sleep(2.5)
        s.execute("window.__benchStop = true;")
        frames = s.execute("return window.__benchFrames;") or [0]
        times = time_tree_get(s, runs)
    return (
        {"count": len(frames), "median_ms": median(frames), "max_ms": round(max(frames), 1),
         "over_100ms": sum(1 for f in frames if f > 100),
         "p99_ms": round(sorted(frames)[int(0.99 * (len(frames) - 1))], 1)},
        times,
    )


def native_tree_get(build, tree, runs):
    out = subprocess.run([os.path.join(build, "bench", "tree_get_bench"), tree, "--runs", str(runs)],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--parts", default="launch,frames,tree_get")
    options = parser.parse_args()
    parts = set(options.parts.split(","))
    binary = os.path.join(options.build, "tessarine")
    tree = os.path.abspath(options.tree)

    result = {"tree": tree}
    with Environment() as env:
        if "launch" in parts:
            result["launch"] = launches(env, binary, options.launches)
        if "frames" in parts:
            result["frames_during_scan"], result["tree_get_page"] = scan_and_time(
                env, binary, tree, options.runs)
        elif "tree_get" in parts:
            result["tree_get_page"] = tree_get_only(env, binary, tree, options.runs)
    if "tree_get" in parts:
        result["tree_get_native"] = native_tree_get(options.build, tree, options.runs)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
