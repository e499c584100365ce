#!/usr/bin/env python3
"""The road from the size tree to pixels in the real program (build-ci/tessarine
by default, in a WebKitGTK window, driven through WebKitWebDriver as the
end-to-end tests drive it; a build made for testing, such as the ci preset's,
since a shipped build refuses --automation). In one run it measures:

  launch     launch to start screen painted: from the session request that
             starts the program to the page's "start frame painted" mark
             (and to "start rows painted", the volume rows on screen), over
             --launches starts;
  frames     frame times (a requestAnimationFrame recorder in the page) while
             the page scans TREE as a user starts it ("Another folder…",
             Scan) and polls it to the end; with --timeline FILE, also each
             frame's start, the page's timed steps and the page's changes
             (a MutationObserver's records, counted by element and kind)
             between frames, from the click on Scan, to FILE: to tell what
             the long frames hold (the observer costs the page some time);
  tree_get   `tree_get` on the scanned TREE from the page's invoke to the
             resolved promise, --runs times, beside the native reply time
             (bench/tree_get_bench on the same tree, same run); without
             frames, also the program's peak memory after the scan;
  zoom       zoom frames of the chart (bench/chart_zoom.js): a tree made for
             it in a temporary folder (one folder holding five levels of five
             folders, about 1,400 arcs) is scanned from the start screen, then
             the chart zooms into that folder and out again --zoom-rounds
             times; beside them the browser's floor (as many paths written
             each frame, in a bare SVG) and idle frames. With --reply-out the
             tree's `tree_get` answer is written to a file, for the same
             measurement in Chromium (ui/bench/chart-zoom.mjs);
  answers    with --answers-out FILE: scans TREE through the bridge and
             writes the `tree_get` answers of the scan (asked every 250 ms,
             each new one kept) to FILE, for the page's work per answer in
             Chromium (ui/bench/tree-answers.mjs).

The launches also report where the time went on the native side ("steps":
the program's start-up lines in its debug log, from the launch request; and
two durations: gl_probe_took_ms, the GL renderer probe's own time, and
gl_probe_waited_ms, how long the first window waited for it) and the
machine's load averages before and after ("load"). The frames part also
reports the long tasks (the engine's "longtask" entries where it has them,
else the frames over 50 ms) and the page's own timed steps ("page_work": per
step name, and per tree answer the longest step and their sum).

The session's accessibility bus (--a11y): "running" (the default) starts it
and its registry before the first launch, as a desktop session has them, so
the program's toolkit and web process connect to buses that are up; "off"
turns the toolkit's accessibility bridge off (NO_AT_BRIDGE=1), as the
end-to-end tests run; "on-demand" leaves it to the first program that asks,
as under a bare dbus-run-session (the bus starts during that launch).

Prints one JSON line. Needs a display or Xvfb, dbus-daemon, WebKitWebDriver.
Each run starts with an empty cache folder (XDG_CACHE_HOME), so the GL
driver compiles its shaders anew, as at a user's first start; --cache-home
keeps one folder across runs, as a returning user's is (under Mesa's software
renderer this takes most of the second-long frames out of a scan).

usage: bench/window_bench.py TREE [--runs N] [--launches L] [--build DIR]
                             [--parts launch,frames,tree_get,zoom]
                             [--zoom-rounds R] [--reply-out FILE]
                             [--answers-out FILE]
                             [--cache-home DIR] [--timeline FILE]
                             [--a11y running|off|on-demand] [--env NAME=VALUE ...]
(--env sets a variable for the programs started, for experiments such as
WEBKIT_DISABLE_COMPOSITING_MODE=1; the output lists it)
(tree_get without frames scans TREE through the bridge, not the start screen)
"""

import argparse
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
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


# The program's start-up as its debug log tells it: step name → the first
# line that contains the text.
NATIVE_STEPS = (
    ("program_started", "start-up: building the application context"),
    ("application_built", "start-up: application built"),
    ("event_loop_running", "start-up: event loop running"),
    ("compositing_chosen", "web view compositing"),
    ("window_created", "start-up: windows created"),
    ("setup_done", "start-up: set-up done"),
    ("page_load_started", "page load window=main event=started"),
    ("page_load_finished", "page load window=main event=finished"),
    ("volumes_list_asked", "invoke command=volumes_list"),
)
# What the launches log: the program's own start-up lines, the toolkit's at
# the default level.
LAUNCH_LOG_FILTER = "warn,tessarine_lib=debug"
LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z ")


# The GL probe's own time and how long the first window waited for it.
GL_PROBE = re.compile(r"GL probe took_ms=(\d+) waited_ms=(\d+)")


def native_steps(log_text, launched_ms):
    """The wall-clock offsets of NATIVE_STEPS in a launch's log, from the launch
    request, and the GL probe's durations."""
    found = {}
    probe = GL_PROBE.search(log_text)
    if probe:
        found["gl_probe_took"] = float(probe.group(1))
        found["gl_probe_waited"] = float(probe.group(2))
    for line in log_text.splitlines():
        stamp = LOG_TIME.match(line)
        if not stamp:
            continue
        for name, text in NATIVE_STEPS:
            if name not in found and text in line:
                at = datetime.datetime.strptime(stamp.group(1), "%Y-%m-%dT%H:%M:%S.%f")
                epoch_ms = at.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000
                found[name] = epoch_ms - launched_ms
    return found


def launches(env, binary, count):
    seen_frame, seen_rows, frame, rows = [], [], [], []
    steps = {}
    filter_before = env.env.get("TESSARINE_LOG")
    env.env["TESSARINE_LOG"] = LAUNCH_LOG_FILTER
    try:
        for _ in range(count):
            with TimedSession(env, binary, ["--automation"], 60) as s:
                seen_frame.append(wait_seen(s, ".start-screen .start-header") - s.launched_ms)
                seen_rows.append(wait_seen(s, ".start-screen .target-row") - s.launched_ms)
                # The marks follow the paints, which can come after the
                # elements are in the document; a build without them has none.
                try:
                    wait_mark(s, FRAME_MARK, timeout=10)
                    wait_mark(s, ROWS_MARK, timeout=10)
                except RuntimeError:
                    pass
                for name, value in (s.execute(NAVIGATION_EPOCH_MS) or {}).items():
                    steps.setdefault(name + "_ms", []).append(value - s.launched_ms)
                for name, value in native_steps(s.log(), s.launched_ms).items():
                    steps.setdefault(name + "_ms", []).append(value)
                if mark(s, ROWS_MARK):
                    frame.append(mark(s, FRAME_MARK) - s.launched_ms)
                    rows.append(mark(s, ROWS_MARK) - s.launched_ms)
    finally:
        if filter_before is None:
            env.env.pop("TESSARINE_LOG", None)
        else:
            env.env["TESSARINE_LOG"] = filter_before
    ordered = sorted(steps.items(), key=lambda item: statistics.median(item[1]))
    return {"frame_painted_ms": median(frame), "rows_painted_ms": median(rows),
            "frame_seen_ms": median(seen_frame), "rows_seen_ms": median(seen_rows),
            "frame_painted_samples_ms": [round(v) for v in frame],
            "frame_seen_samples_ms": [round(v) for v in seen_frame],
            "steps": {name: median(values) for name, values in ordered}}


def start_accessibility_bus(env):
    """Starts the session's accessibility bus and its registry, as a desktop
    session has them running before any program starts."""
    env.env.pop("NO_AT_BRIDGE", None)
    reply = subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply=literal",
                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                           env=env.env, capture_output=True, text=True, timeout=30, check=True)
    address = reply.stdout.strip()
    if not address:
        raise RuntimeError("the accessibility bus did not start")
    # The registry is started on the accessibility bus by its first caller.
    subprocess.run(["dbus-send", "--bus=" + address, "--dest=org.a11y.atspi.Registry",
                    "--print-reply", "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer.Ping"],
                   env=env.env, capture_output=True, timeout=30, check=True)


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


# The scan's end as the page hears it (the `scan-finished` event), so that
# the benchmark waits without asking `tree_get` itself: each such call would
# hand the whole tree to WebDriver, work in the page that a user's scan never
# has, in the middle of the frames being measured.
LISTEN_FINISHED = """
window.__benchFinished = false;
window.__TESSARINE__.listen("scan-finished", () => { window.__benchFinished = true; });
"""


def wait_finished(session):
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        if session.execute("return window.__benchFinished;"):
            return
        time.sleep(0.5)
    raise RuntimeError("the scan did not end")


def scan_from_start_screen(session, tree, before_scan=None):
    """Scans TREE as a user starts it: "Another folder…" (the picker hook), then Scan."""
    session.wait_for(BRIDGE_READY)
    wait_seen(session, ".start-screen .target-row")
    session.execute("window[arguments[0]] = () => Promise.resolve(arguments[1]);",
                    PICK_FOLDER_HOOK, tree)
    session.execute(LISTEN_FINISHED)
    # The target rows and the Scan button are the start screen's buttons.
    session.click(session.find(".target-other"))
    session.wait_for("return document.querySelector('.start-scan') && "
                     "!document.querySelector('.start-scan').disabled")
    if before_scan:
        before_scan()
    session.click(session.find(".start-scan"))
    wait_finished(session)
    # The page's own poll applies the last answer within its one-second delay.
    time.sleep(2.5)


# A frame this long holds a long task (the longtask API's threshold).
LONG_TASK_MS = 50


def page_work(entries):
    """The page's own timed steps: per name the count, longest and median;
    per tree answer (the steps from one "tree-answer" to the next) the
    longest step and the sum of the top-level steps (a step inside another
    counts once)."""
    by_name = {}
    for e in entries:
        by_name.setdefault(e["name"], []).append(e["duration"])
    steps = {name: {"count": len(d), "max_ms": round(max(d), 1), "median_ms": median(d)}
             for name, d in sorted(by_name.items())}
    ordered = sorted(entries, key=lambda e: e["start"])
    answers, current, end = [], None, -1.0
    for e in ordered:
        if e["name"] == "tree-answer":
            current = {"longest_step_ms": 0.0, "total_ms": 0.0, "steps": 0}
            answers.append(current)
        if current is None:
            continue
        current["longest_step_ms"] = max(current["longest_step_ms"], e["duration"])
        if e["start"] >= end:  # top-level: not inside the step before
            current["total_ms"] += e["duration"]
            current["steps"] += 1
            end = e["start"] + e["duration"]
    for a in answers:
        a["longest_step_ms"] = round(a["longest_step_ms"], 1)
        a["total_ms"] = round(a["total_ms"], 1)
    return {"steps": steps, "answers": answers}


# The page's changes for --timeline: per batch of mutation records, its time
# and the count of records by "tag.class:kind[:attribute]".
RECORD_CHANGES = """
window.__benchChanges = [];
new MutationObserver((records) => {
  const counts = {};
  for (const r of records) {
    const t = r.target;
    const what = t.nodeType === 1 ? `${t.tagName.toLowerCase()}.${(t.getAttribute("class") || "").split(" ")[0]}` : "#text";
    const key = `${what}:${r.type}${r.attributeName ? ":" + r.attributeName : ""}`;
    counts[key] = (counts[key] || 0) + 1;
  }
  window.__benchChanges.push([performance.now(), counts]);
}).observe(document.body, {subtree: true, attributes: true, childList: true, characterData: true});
"""


def write_timeline(session, path):
    """Frames, the page's steps and its changes, in ms from the click on Scan."""
    t0 = session.execute("return window.__benchScanClicked;")
    starts = session.execute("return window.__benchFrameStarts;") or []
    frames = session.execute("return window.__benchFrames;") or []
    work = session.execute("return window.__TESSARINE_WORK_LOG__;") or []
    changes = session.execute("return window.__benchChanges;") or []
    timeline = {
        "frames": [[round(s - t0, 1), round(d, 1)] for s, d in zip(starts, frames)],
        "steps": [[round(w["start"] - t0, 1), round(w["duration"], 1), w["name"]]
                  for w in sorted(work, key=lambda w: w["start"])],
        "changes": [[round(t - t0, 1), counts] for t, counts in changes],
    }
    with open(path, "w") as f:
        json.dump(timeline, f)


def scan_and_time(env, binary, tree, runs, timeline=None):
    with TimedSession(env, binary, ["--automation"], 60) as s:
        def before_scan():
            s.execute(read_script("record_frames.js"))
            if timeline:
                s.execute(RECORD_CHANGES)
            s.execute("window.__benchScanClicked = performance.now();")

        scan_from_start_screen(s, tree, before_scan)
        s.execute("window.__benchStop = true;")
        frames = s.execute("return window.__benchFrames;") or [0]
        long_tasks = s.execute("return window.__benchLongTasks;")
        work = s.execute("return window.__TESSARINE_WORK_LOG__;") or []
        if timeline:
            write_timeline(s, timeline)
        times = time_tree_get(s, runs)
    ordered = sorted(frames)
    if long_tasks is None:
        long_tasks = {"source": "frames over %d ms" % LONG_TASK_MS,
                      "count": sum(1 for f in frames if f > LONG_TASK_MS)}
    else:
        long_tasks = {"source": "longtask", "count": len(long_tasks),
                      "max_ms": round(max(long_tasks), 1) if long_tasks else None}
    return (
        {"count": len(frames), "median_ms": median(frames), "max_ms": round(max(frames), 1),
         "over_100ms": sum(1 for f in frames if f > 100),
         "p95_ms": round(ordered[int(0.95 * (len(frames) - 1))], 1),
         "p99_ms": round(ordered[int(0.99 * (len(frames) - 1))], 1),
         "long_tasks": long_tasks},
        page_work(work),
        times,
    )


ZOOM_FANOUT = 5
ZOOM_LEVELS = 4


def make_zoom_tree(parent):
    """A tree whose chart has about 1,400 arcs, nearly all below one folder:
    ROOT/zoom/ holds ZOOM_LEVELS levels of ZOOM_FANOUT folders, each folder of
    the last level one 64 KiB file (large enough to be kept in the answer);
    ROOT/other.bin (64 KiB) stands beside it.
    Returns (ROOT, the folder to zoom into)."""
    root = os.path.join(parent, "zoom-tree")
    os.makedirs(root)
    with open(os.path.join(root, "other.bin"), "wb") as f:
        f.write(b"\1" * 65536)
    level = [os.path.join(root, "zoom")]
    os.makedirs(level[0])
    for _ in range(ZOOM_LEVELS):
        level = [os.path.join(folder, "d%d" % i) for folder in level for i in range(ZOOM_FANOUT)]
        for folder in level:
            os.makedirs(folder)
    for folder in level:
        with open(os.path.join(folder, "f.bin"), "wb") as f:
            f.write(b"\1" * 65536)
    return root, os.path.join(root, "zoom")


def read_script(name):
    with open(os.path.join(REPO, "bench", name)) as f:
        return f.read()


def zoom_frames(env, binary, rounds, reply_out):
    parent = tempfile.mkdtemp(prefix="tessarine-zoom-")
    try:
        root, target = make_zoom_tree(parent)
        with TimedSession(env, binary, ["--automation"], 60) as s:
            scan_from_start_screen(s, root)
            if reply_out:
                with open(reply_out, "w") as f:
                    json.dump({"reply": s.invoke("tree_get")["ok"], "target": target}, f)
            result = s.execute_async(read_script("chart_zoom.js"), target, rounds)
        if isinstance(result, dict) and "error" in result:
            raise RuntimeError(result["error"])
        return result
    finally:
        shutil.rmtree(parent, ignore_errors=True)


def record_answers(env, binary, tree, path):
    """The scan's `tree_get` answers from start to end, every new one once."""
    answers = []
    with TimedSession(env, binary, ["--automation"], 60) as s:
        s.wait_for(BRIDGE_READY)
        s.invoke("tree_initialize", {"path": tree})
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            reply = s.invoke("tree_get").get("ok")
            if reply and (not answers or reply != answers[-1]):
                answers.append(reply)
            if reply and reply["completed"] and not reply.get("storage_pending"):
                break
            time.sleep(0.25)
        else:
            raise RuntimeError("the scan did not end")
    with open(path, "w") as f:
        json.dump(answers, f)
    return {"count": len(answers), "file": path}


def native_tree_get(build, tree, runs):
    out = subprocess.run([os.path.join(build, "bench", "tree_get_bench"), tree, "--runs", str(runs)],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(REPO, "build-ci"))
    parser.add_argument("--parts", default="launch,frames,tree_get")
    parser.add_argument("--a11y", choices=("running", "off", "on-demand"), default="running")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--zoom-rounds", type=int, default=5)
    parser.add_argument("--reply-out", default=None)
    parser.add_argument("--answers-out", default=None)
    parser.add_argument("--cache-home", default=None)
    parser.add_argument("--timeline", default=None)
    options = parser.parse_args()
    extra_env = dict(item.split("=", 1) for item in options.env)
    parts = set(options.parts.split(","))
    binary = os.path.join(options.build, "tessarine")
    tree = os.path.abspath(options.tree)

    result = {"tree": tree, "a11y": options.a11y, "env": extra_env,
              "load": {"before": [round(v, 2) for v in os.getloadavg()]}}
    with Environment() as env:
        env.env.update(extra_env)
        if options.cache_home:
            os.makedirs(options.cache_home, exist_ok=True)
            env.env["XDG_CACHE_HOME"] = os.path.abspath(options.cache_home)
        if options.a11y == "running":
            start_accessibility_bus(env)
        elif options.a11y == "on-demand":
            env.env.pop("NO_AT_BRIDGE", None)
        if "launch" in parts:
            result["launch"] = launches(env, binary, options.launches)
        if "frames" in parts:
            result["frames_during_scan"], result["page_work"], result["tree_get_page"] = scan_and_time(
                env, binary, tree, options.runs, options.timeline)
        elif "tree_get" in parts:
            result["tree_get_page"] = tree_get_only(env, binary, tree, options.runs)
        if "zoom" in parts:
            result["zoom"] = zoom_frames(env, binary, options.zoom_rounds, options.reply_out)
        if "answers" in parts:
            if not options.answers_out:
                parser.error("--parts answers needs --answers-out FILE")
            result["answers"] = record_answers(env, binary, tree, options.answers_out)
    if "tree_get" in parts:
        result["tree_get_native"] = native_tree_get(options.build, tree, options.runs)
    result["load"]["after"] = [round(v, 2) for v in os.getloadavg()]
    print(json.dumps(result))


if __name__ == "__main__":
    main()
