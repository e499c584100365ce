"""End to end: the real program (build*/tessarine) under a hard limit of 64
open files, as a container or a service may set, under a private display and
session bus, driven through WebKitWebDriver (tests/e2e/webdriver.py).

The program is given a hard limit of 64 open files of its own (its web
view's processes the same): it is started through prlimit with room for the
driver's connections to its inspector, which live in its process and count
against its limit, and once those are made its limit becomes 64 and what
they hold (limit_program). The web view alone has about 25 open before a
scan and takes about a dozen more at once while one runs (its
memory monitor's files, the shared memory of its messages): a lower limit
leaves a walk next to nothing, and a message the web view cannot send is
lost for good.

It scans, from the start screen, a tree that a walk cannot hold open:
thousands of folders, chains of folders deep below one another, and wide
folders of a thousand subfolders, with the walk's threads one per logical
processor (the program's own choice). While it runs
the test asks tree_get again and again through the page: every question is
answered. The scan finishes (the page says so, tree_get says completed), and
its total equals an independent count of the tree, or what is missing lies
in the folders the program tells unreadable, each with its reason: short of
descriptors (nothing in the tree changes).
StartUnderHardLimits starts the program, in a session with a window manager
and the accessibility bus and without the capabilities an ordinary user
lacks, under hard limits below and at what its window needs: below, each
start paints the page or says which limit it found and which it needs; at
it and above, each paints the page, ten starts of ten at it on a machine
loaded with two busy loops a core.
The program's path comes from $TESSARINE_BIN."""

import os
import resource
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import pick_folder_and_scan, wait_finished  # noqa: E402
from webdriver import Environment, _die_with_parent, patience  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
LIMIT = 64
# The open files the program's window needs to start, as it tells them.
NEEDED = 128

# Asks tree_get through the page's bridge again and again, each question as
# soon as the last is answered, until the scan is complete; counts the
# answers given while it ran and the longest wait for one.
ASK_AGAIN_AND_AGAIN = """
const a = window.__answers = {asked: 0, answered: 0, running: 0, longest_ms: 0, done: false, failed: null};
(async () => {
  while (!a.done) {
    const asked = performance.now();
    a.asked += 1;
    try {
      const reply = await window.__TESSARINE__.invoke('tree_get', {});
      a.answered += 1;
      a.longest_ms = Math.max(a.longest_ms, performance.now() - asked);
      if (reply && reply.completed) a.done = true;
      else if (reply) a.running += 1;
    } catch (error) {
      a.failed = String(error);
      a.done = true;
    }
  }
})();
return true;
"""


def make_tree(root):
    """About 12,000 folders: a grid three levels deep, chains 60 deep with a
    side folder at each level, and folders of 1,000 subfolders each; a small
    file in most of them."""
    def file(path, size):
        with open(path, "wb") as f:
            f.write(b"x" * size)

    for a in range(16):
        for b in range(16):
            for c in range(16):
                leaf = os.path.join(root, "grid", "a%d" % a, "b%d" % b, "c%d" % c)
                os.makedirs(leaf)
                file(os.path.join(leaf, "f"), 1 + a + b + c)
    for chain in range(32):
        folder = os.path.join(root, "deep", "chain%d" % chain)
        for level in range(60):
            os.makedirs(os.path.join(folder, "side"))
            file(os.path.join(folder, "side", "f"), 10 + level)
            folder = os.path.join(folder, "d")
        os.makedirs(folder)
    for wide in range(4):
        for i in range(1000):
            sub = os.path.join(root, "wide", "w%d" % wide, "s%d" % i)
            os.makedirs(sub)
            if i % 2 == 0:
                file(os.path.join(sub, "f"), 100 + i)


def counted(st):
    """What the Linux listing counts for an entry: its size, or its
    allocated blocks when fewer."""
    return min(st.st_size, st.st_blocks * 512)


def independent_count(root):
    """The bytes below `root` by the program's rule (every entry below the
    root, the folders' own entries too; each file of several links once;
    links not followed; other devices not entered), and the number of
    folders, by an independent walk."""
    device = os.lstat(root).st_dev
    seen = set()
    total, folders = 0, 0
    pending = [root]
    while pending:
        folder = pending.pop()
        folders += 1
        with os.scandir(folder) as entries:
            for e in entries:
                st = e.stat(follow_symlinks=False)
                if stat.S_ISDIR(st.st_mode):
                    if st.st_dev == device:
                        total += counted(st)
                        pending.append(e.path)
                    continue
                if st.st_nlink > 1:
                    if (st.st_dev, st.st_ino) in seen:
                        continue
                    seen.add((st.st_dev, st.st_ino))
                total += counted(st)
    return total, folders


def open_file_limits(pid):
    with open("/proc/%d/limits" % pid) as f:
        line = next(line for line in f if line.startswith("Max open files"))
    return tuple(int(v) for v in line.split()[3:5])


# The program starts with this many descriptors beyond its own limit, for the
# driver's connections, until limit_program has counted them.
DRIVER_ROOM = 16


def limited_wrapper(place, binary, limit):
    """A script that starts `binary` through prlimit with a hard limit of
    `limit` open files (and room for the driver's connections), or of what
    its window needs to start when that is more (a lower limit is then set
    on the running program, limit_program); its path."""
    path = os.path.join(place, "limited-%d" % limit)
    start = max(limit + DRIVER_ROOM, NEEDED)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec prlimit --nofile=%d:%d -- %s \"$@\"\n"
                % (start, start, shlex.quote(binary)))
    os.chmod(path, 0o755)
    return path


def descriptors(pid):
    """The targets of the open descriptors of process `pid`."""
    targets = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            targets.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:  # closed meanwhile
            pass
    return targets


def drivers_descriptors(pid):
    """How many descriptors of the program serve WebKitWebDriver: its TCP
    sockets on the port of the inspector server that the driver had it open
    (WEBKIT_INSPECTOR_SERVER in its environment), listening or connected
    (the driver's connections, and the program's own to that server)."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        server = next(v for v in f.read().split(b"\0") if v.startswith(b"WEBKIT_INSPECTOR_SERVER="))
    port = "%04X" % int(server.rsplit(b":", 1)[1])
    on_port = set()
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            next(f)
            for line in f:
                fields = line.split()
                if port in (fields[1].rsplit(":", 1)[1], fields[2].rsplit(":", 1)[1]):
                    on_port.add("socket:[%s]" % fields[9])
    return sum(target in on_port for target in descriptors(pid))


def children(pid):
    """The processes whose parent is `pid` (the web view's)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat_line = f.read()
        except OSError:
            continue
        if int(stat_line[stat_line.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def limit_program(pid, limit):
    """Gives the program, started through limited_wrapper, `limit` open
    files of its own: its hard limit becomes `limit` and what the driver's
    connections hold, and its web view's processes' `limit`. The program
    counts the driver's descriptors among those it has open, so what it has
    for itself is what it has in a desktop session under `limit`. Answers
    (the driver's descriptors, the program's own)."""
    driver = drivers_descriptors(pid)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit + driver, limit + driver))
    for child in children(pid):
        resource.prlimit(child, resource.RLIMIT_NOFILE, (limit, limit))
    return driver, len(descriptors(pid)) - driver


class ScanUnderAHardLimitOfSixtyFourFiles(unittest.TestCase):
    def setUp(self):
        self.place = tempfile.mkdtemp(prefix="tessarine-e2e-limit-")
        self.addCleanup(shutil.rmtree, self.place, True)
        self.folder = os.path.join(self.place, "tree")
        make_tree(self.folder)
        self.binary = os.path.realpath(shutil.which(BINARY) or BINARY)
        self.wrapper = limited_wrapper(self.place, self.binary, LIMIT)

    def test_the_scan_finishes_exact_or_told_and_the_page_keeps_answering(self):
        expected, folders = independent_count(self.folder)
        self.assertGreater(folders, 10000)
        with Environment(desktop=True) as env, env.session(self.wrapper, ["--automation"], timeout=120) as s:
            pid = s.program_pid(self.binary)
            s.set_window_rect(width=1200, height=800)
            s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 60)
            driver, own = limit_program(pid, LIMIT)
            self.assertEqual(open_file_limits(pid), (LIMIT + driver, LIMIT + driver))
            print("%d descriptors open in the program before the scan, and %d of the driver's"
                  % (own, driver), file=sys.stderr)
            # The page asks from before the scan starts until it is complete.
            self.assertTrue(s.execute(ASK_AGAIN_AND_AGAIN))
            pick_folder_and_scan(s, self.folder)
            answers = s.wait_for("return window.__answers.done && window.__answers", 150)
            print("%d folders, %d logical processors: %d answers while the scan ran, the longest"
                  " wait for one %d ms" % (folders, len(os.sched_getaffinity(0)), answers["running"],
                                          answers["longest_ms"]), file=sys.stderr)
            self.assertIsNone(answers["failed"])
            self.assertEqual(answers["answered"], answers["asked"])
            self.assertGreater(answers["running"], 0, "the scan ended before it was asked")
            wait_finished(s)

            reply = s.invoke("tree_get")["ok"]
            self.assertTrue(reply["completed"])
            self.assertIsNone(reply["error"])
            self.assertEqual(reply["tree"]["name"], self.folder)
            told = s.invoke("tree_unreadable")["ok"]
            print("%d folders told unreadable: %s" % (len(told), sorted({u.get("reason") for u in told},
                                                                        key=str)), file=sys.stderr)
            # Nothing in the tree changes: a folder told was short of
            # descriptors, and says so. What is missing, if anything, lies
            # below the outermost of them (their own entries count in their
            # parents).
            for u in told:
                self.assertEqual(u.get("reason"), "out_of_descriptors", u)
            paths = sorted(u["path"] for u in told)
            outermost = [p for p in paths if not any(p.startswith(q + "/") for q in paths)]
            missing = sum(independent_count(p)[0] for p in outermost)
            self.assertLessEqual(expected - missing, reply["tree"]["total_size"])
            self.assertLessEqual(reply["tree"]["total_size"], expected)
            self.assertEqual(reply["tree"]["unreadable_count"], len(told))
            # And it goes on answering.
            self.assertIn("ok", s.invoke("tree_get"))
            self.assertEqual(s.console_errors(), [])


# The hard limits of the window test below, of the program's own
# descriptors (limit_program): the lowest leaves the walk nothing beside the
# web view's reserve, the highest a few walking threads.
LIMITS = (40, 64)
RUNS = 3

# The window under each limit, as a desktop session runs it: the page stays
# drawn and answering, the scan ends (the walk takes nothing from what the
# web view keeps; where nothing else is free, the top is told as short of
# descriptors), and a click afterwards still does what it does.
class TheWindowKeepsAnsweringUnderHardLimits(unittest.TestCase):
    def setUp(self):
        self.place = tempfile.mkdtemp(prefix="tessarine-e2e-limits-")
        self.addCleanup(shutil.rmtree, self.place, True)
        self.folder = os.path.join(self.place, "tree")
        for a in range(10):
            for b in range(20):
                leaf = os.path.join(self.folder, "a%d" % a, "b%d" % b)
                os.makedirs(leaf)
                with open(os.path.join(leaf, "f"), "wb") as f:
                    f.write(b"x" * (1 + a + b))
        self.binary = os.path.realpath(shutil.which(BINARY) or BINARY)

    def test_each_limit_three_times(self):
        expected, _ = independent_count(self.folder)
        for limit in LIMITS:
            for run in range(RUNS):
                with self.subTest(limit=limit, run=run):
                    self.one_run(limit, expected)

    def one_run(self, limit, expected):
        with Environment(desktop=True) as env, \
                env.session(limited_wrapper(self.place, self.binary, limit), ["--automation"],
                            timeout=120) as s:
            pid = s.program_pid(self.binary)
            s.set_window_rect(width=1200, height=800)
            s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 60)
            driver, before = limit_program(pid, limit)
            self.assertEqual(open_file_limits(pid), (limit + driver, limit + driver))
            pick_folder_and_scan(s, self.folder)
            wait_finished(s, 120)
            reply = s.invoke("tree_get")["ok"]
            self.assertTrue(reply["completed"])
            told = s.invoke("tree_unreadable")["ok"]
            for u in told:
                self.assertEqual(u.get("reason"), "out_of_descriptors", u)
            if not told:
                self.assertEqual(reply["tree"]["total_size"], expected)
            print("limit %d: %d of the program's own open before the scan (and %d of the driver's, %d"
                  " after it), %d folders told short, %d of %d bytes"
                  % (limit, before, driver, drivers_descriptors(pid), len(told), reply["tree"]["total_size"],
                     expected), file=sys.stderr)
            # A click afterwards is answered: New scan brings the start screen back.
            s.click(s.find(".storage-header .kit-button"))
            s.wait_for("return !!document.querySelector('.start-screen')", 30)
            self.assertEqual(s.console_errors(), [])



def told_limit(limit):
    """The sentence the program ends with under a hard limit of `limit` open files."""
    return ("Tessarine cannot open its window: it may have only %d files open at once (the hard"
            " limit of open files), and its window needs %d; raise that limit (ulimit -Hn, or"
            " LimitNOFILE= of a service) and start it again." % (limit, NEEDED))


# Root may pass any number of descriptors in messages between processes; an
# ordinary user may have no more in flight at once, all their processes
# together, than the sender's limit of open files (ETOOMANYREFS: "Too many
# references: cannot splice"), and the web view's processes pass theirs so.
# The program is started without the two capabilities that lift that rule,
# as a user's session runs it.
AS_A_USER = ["setpriv", "--bounding-set=-sys_admin,-sys_resource",
             "--inh-caps=-sys_admin,-sys_resource", "--"]


def first_frame_or_sentence(env, binary, limit):
    """Starts the program under a hard limit of `limit` open files, as a
    user's session would (AS_A_USER), to quit once the first frame of its
    page is painted; answers "first-paint" when it was painted, or the line
    it said on standard error about its limit (the program then waits at its
    message dialog, and is ended here), or None when neither came."""
    program = subprocess.Popen(AS_A_USER + ["prlimit", "--nofile=%d:%d" % (limit, limit), "--", binary,
                                            "--exit-after-first-paint"],
                               env=env.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    outcome = []
    came = threading.Event()

    def read(stream, wanted):
        for line in stream:
            if wanted(line.rstrip("\n")):
                outcome.append(line.rstrip("\n"))
                came.set()

    readers = [threading.Thread(target=read, args=(program.stdout, lambda l: l == "first-paint")),
               threading.Thread(target=read, args=(program.stderr, lambda l: "files open at once" in l))]
    for reader in readers:
        reader.start()
    came.wait(patience(30))
    program.terminate()
    program.wait(patience(10))
    for reader in readers:
        reader.join()
    program.stdout.close()
    program.stderr.close()
    return outcome[0] if outcome else None


class BusyLoops:
    """Two processes per logical processor, each spinning until closed: a
    machine as loaded as a user's can be while the program starts (every
    message between its processes then waits its turn, and more of their
    descriptors are in flight at once)."""

    def __init__(self):
        self.loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                       preexec_fn=_die_with_parent)
                      for _ in range(2 * len(os.sched_getaffinity(0)))]

    def close(self):
        for loop in self.loops:
            loop.kill()
        for loop in self.loops:
            loop.wait()


class StartUnderHardLimits(unittest.TestCase):
    """The program started under a hard limit of open files in a desktop
    session (a window manager and the accessibility bus running), as a
    user's session runs it (AS_A_USER): below what its window needs, it
    paints its page or says which limit it found and which it needs, every
    time, never a blank window; at that number and above it starts as it
    always does, on a machine loaded twice over too."""

    def setUp(self):
        self.binary = os.path.realpath(shutil.which(BINARY) or BINARY)
        self.env = Environment(desktop=True).__enter__()
        self.addCleanup(self.env.close)
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)

    def test_under_forty_it_paints_or_says_why_in_every_run(self):
        for run in range(10):
            with self.subTest(run=run):
                self.assertIn(first_frame_or_sentence(self.env, self.binary, 40),
                              ("first-paint", told_limit(40)))

    def test_just_under_what_the_window_needs_it_says_why(self):
        self.assertEqual(first_frame_or_sentence(self.env, self.binary, NEEDED - 1),
                         told_limit(NEEDED - 1))

    def test_at_what_the_window_needs_it_paints_every_time_under_load(self):
        loops = BusyLoops()
        self.addCleanup(loops.close)
        for run in range(10):
            with self.subTest(run=run):
                self.assertEqual(first_frame_or_sentence(self.env, self.binary, NEEDED), "first-paint")

    def test_far_above_what_the_window_needs_it_paints(self):
        self.assertEqual(first_frame_or_sentence(self.env, self.binary, 4096), "first-paint")


if __name__ == "__main__":
    unittest.main(verbosity=2)
