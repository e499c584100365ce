"""End to end: what the results show of a folder in each state a user can
bring it to, in the real program (build*/tessarine) driven through
WebKitWebDriver (tests/e2e/webdriver.py), at the window's least size and a
large one, in English, German, Japanese and Arabic.

RemovedFolder scans a folder, removes it from the disk and presses Rescan:
the chart's place tells that the folder doesn't exist, with New scan, which
opens the start screen; nothing tells of administrator access (no lock, no
"Size unknown", no administrator sentence or button) and no second notice
says it again.

EmptiedFolder opens a folder whose one item is a folder and moves that item
to the Trash (with the confirmation and the result dialog switched off, so
that the moved size's toast tells the move): the chart's place says the
folder is empty, with Back; the sidebar names it with its path and size, the
breadcrumb ends with it, and the toast stands clear of the sentence in every
frame they share. Back goes to the folder above.

OneRingChart scans a folder holding only small files, whose chart is one
ring all the way round, and lifts the ring (the pointer on its row): the
lifted ring and every arc stay inside the chart's box, at 900 × 637 too.

LabelContrast marks folders for the Trash beside files drawn on grey rings,
in the light and the dark theme: each label on a hatched arc, and each on a
grey ring, has at least 4.5:1 contrast with what is drawn under its letters
(the hatched arc's halo, or the ring).

LongSubfolderName opens a subfolder named by 250 bytes that are not text
(0xFF each) at the window's least size: the sidebar's title keeps to two
lines and the folder's crumb to one, each cut in its middle, the chart, the
size and the list stay in the window; removed from the disk and rescanned,
the folder is told gone once, with Back, and offers no Rescan of itself.

AncestorRemoved opens a folder three levels down, removes the folder two
levels above it from the disk and presses Rescan, in English, Russian and
Arabic: the chart's place tells the folder gone once, with Back and no
Rescan, and no notice tells a failure or offers Retry; Back goes past the
folders gone to the nearest that still exists, measured again, with no
notice, and "What is this?" there answers as for any folder (no AI backend
here: that it is unavailable, never that a scan is running).

Screenshots of each are kept. The program's path comes from $TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import PICK_FOLDER, SETTLE, screenshot  # noqa: E402
from reach_e2e_test import BINARY, OUTSIDE, catalogue, click, row, window_of  # noqa: E402
from tree_files import allocate, write  # noqa: E402
from webdriver import Environment  # noqa: E402

MiB = 1024 * 1024
LANGUAGES = ("en", "de", "ja", "ar")
SIZES = ((700, 560), (1920, 1200))


def open_start_screen(s, code, width, height, stored=None):
    """Reloads the page in `code` with the local storage entries `stored`, the
    window giving the page `width` × `height`."""
    s.execute("localStorage.setItem('i18nextLng', arguments[0]);"
              " for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v); return true",
              code, stored or {})
    # A reload from inside a script can unload the page before the script's
    # answer is sent; WebDriver's own refresh waits for it.
    s.refresh()
    s.wait_for("return document.documentElement.lang === arguments[0]"
               " && document.querySelectorAll('.start-rows .target-row').length >= 2", 60, code)
    # The menu bar, now in that language, may take another height.
    window_of(s, width, height, 1)


def scan(s, folder):
    """Scans `folder` from the start screen and waits until its result is shown."""
    assert s.execute(PICK_FOLDER, folder)
    click(s, ".target-other")
    s.wait_for("return document.querySelector('.target-other .target-hint')?.title === arguments[0]", 20, folder)
    click(s, ".start-scan")
    s.wait_for("return !document.querySelector('.start-screen')"
               " && document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
               " && document.querySelector('.chart-crumb-root .path-text')?.title === arguments[0]", 120, folder)


def mark(s, name):
    """Marks the child list's row `name` for the Trash with its mark button."""
    s.execute("document.activeElement?.blur(); document.querySelector(arguments[0]).focus(); return true", row(name))
    # Mark checks the item again before it marks it, whether or not the row's
    # last check has come back yet.
    click(s, "%s .mark-button.can-mark, %s .mark-button.unknown" % (row(name), row(name)))
    s.wait_for("return !!document.querySelector(arguments[0])", 30, row(name) + " .mark-button.marked")


def back_to_start(s):
    """New scan: the start screen over the results."""
    click(s, ".storage-header .kit-button")
    s.wait_for("return !!document.querySelector('.start-screen')", 20)


# The chart's place when it holds a sentence: its text, its buttons, and
# what of it stands outside the chart's area.
MESSAGE = """
const m = document.querySelector('.chart-message-box .chart-message');
if (!m) return null;
const area = document.querySelector('.results-chart-area').getBoundingClientRect();
const outside = [m, ...m.querySelectorAll('*')].filter((e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && (r.left < area.left - 0.5 || r.right > area.right + 0.5 || r.top < area.top - 0.5 || r.bottom > area.bottom + 0.5);
}).map((e) => e.className.baseVal ?? e.className);
return {text: m.querySelector('.chart-message-text')?.textContent ?? null,
        path: m.querySelector('.chart-message-path')?.title ?? null,
        buttons: [...m.querySelectorAll('button')].map((b) => b.textContent), outside};
"""


def told_in_chart(s, text):
    """Waits until the chart's place holds the sentence `text`; that place (MESSAGE)."""
    return s.wait_for("const m = (function () {%s})(); return m && m.text === arguments[0] && m" % MESSAGE, 120, text)


class RemovedFolder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-removed-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def run_at(self, width, height):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            for code in LANGUAGES:
                with self.subTest(code=code, size=(width, height)):
                    words = catalogue(code)
                    tag = "%s-%dx%d" % (code, width, height)
                    root = os.path.join(self.folder, "Removed-%s-%d" % (code, width))
                    allocate(os.path.join(root, "Photos", "holiday.mp4"), 60 * MiB)
                    write(os.path.join(root, "notes.txt"), 5000)
                    open_start_screen(s, code, width, height)
                    scan(s, root)

                    # Gone from its path in one step: the program may be at work
                    # inside it (the Trash's rename probe), which a removal
                    # entry by entry would race.
                    os.rename(root, root + "-gone")
                    click(s, ".results-nav .kit-button:last-child")
                    told = told_in_chart(s, words["errors"]["pathNotFound"])
                    self.assertEqual(told["path"], root)
                    self.assertEqual(told["buttons"], [words["app"]["newScan"]])
                    self.assertEqual(told["outside"], [])
                    page = s.execute("return document.body.innerText")
                    for never in (words["unreadable"]["unknownSize"], words["unreadable"]["folderAdmin"],
                                  words["unreadable"]["scanAsAdmin"], words["app"]["scanFailed"]):
                        self.assertNotIn(never, page)
                    self.assertEqual(s.execute("return document.querySelectorAll("
                                               "'.unreadable-panel, .unreadable-lock, .scan-toast [role=alert]').length"), 0)
                    self.assertEqual(s.execute(OUTSIDE), [])
                    screenshot(s, "e2e-removed-folder-%s.png" % tag)

                    # New scan, in the sentence.
                    click(s, ".chart-message .kit-button-primary")
                    s.wait_for("return !!document.querySelector('.start-screen')", 20)
            self.assertEqual(s.console_errors(), [])

    def test_smallest(self):
        self.run_at(*SIZES[0])

    def test_large(self):
        self.run_at(*SIZES[1])


class AncestorRemoved(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-ancestor-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def open_folder(self, s, name):
        """Opens the child list's folder `name` and waits until the chart shows it."""
        s.execute("document.querySelector(arguments[0]).click(); return true", row(name))
        s.wait_for("return document.querySelector('.chart-crumb[aria-current=location]')?.textContent === arguments[0]"
                   " && document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'", 60, name)

    def run_at(self, width, height):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            for code in ("en", "ru", "ar"):
                with self.subTest(code=code, size=(width, height)):
                    words = catalogue(code)
                    tag = "%s-%dx%d" % (code, width, height)
                    root = os.path.join(self.folder, "Home-%s-%d" % (code, width))
                    projects = os.path.join(root, "Projects")
                    old = os.path.join(projects, "Old projects")
                    assets = os.path.join(old, "2019", "assets")
                    allocate(os.path.join(assets, "big.psd"), 120 * MiB)
                    allocate(os.path.join(old, "2019", "notes.bin"), 40 * MiB)
                    allocate(os.path.join(projects, "Designs", "logo.svg"), 30 * MiB)
                    write(os.path.join(root, "notes.txt"), 5000)
                    open_start_screen(s, code, width, height)
                    scan(s, root)
                    for name in ("Projects", "Old projects", "2019", "assets"):
                        self.open_folder(s, name)

                    # The parent's parent gone from its path in one step.
                    os.rename(old, os.path.join(self.folder, "gone-%s-%d" % (code, width)))
                    click(s, ".results-nav .kit-button:last-child")
                    told = told_in_chart(s, words["errors"]["pathNotFound"])
                    self.assertEqual(told["path"], assets)
                    self.assertEqual(told["buttons"], [words["actions"]["back"]])
                    self.assertEqual(told["outside"], [])
                    nav = s.execute("return [...document.querySelectorAll('.results-nav button')].map((b) => b.textContent)")
                    self.assertNotIn(words["actions"]["rescan"], nav)
                    self.assertNotIn(words["app"]["scanFailed"], s.execute("return document.body.innerText"))
                    self.assertEqual(s.execute("return document.querySelectorAll('.scan-toast [role=alert]').length"), 0)
                    screenshot(s, "e2e-ancestor-removed-%s.png" % tag)

                    # Back: past the folders gone, to Projects, measured again.
                    click(s, ".chart-message .kit-button")
                    s.wait_for("return document.querySelector('.chart-crumb[aria-current=location]')?.textContent === 'Projects'"
                               " && document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
                               " && !!document.querySelector(arguments[0])", 60, row("Designs"))
                    self.assertFalse(s.execute("return !!document.querySelector(arguments[0])", row("Old projects")))
                    self.assertNotIn(words["app"]["scanFailed"], s.execute("return document.body.innerText"))
                    self.assertEqual(s.execute("return document.querySelectorAll('.scan-toast [role=alert]').length"), 0)

                    # "What is this?" answers as for any folder.
                    click(s, row("Designs") + " .row-extra")
                    answer = s.wait_for("return document.querySelector('.explanation-panel .ai-error')?.textContent", 60)
                    self.assertEqual(answer, words["ai"]["errors"]["ai_unavailable"])
                    screenshot(s, "e2e-ancestor-removed-back-%s.png" % tag)
                    s.execute("document.querySelector('.explanation-panel .explanation-header .icon-button').click(); return true")
                    back_to_start(s)
            self.assertEqual(s.console_errors(), [])

    def test_smallest(self):
        self.run_at(*SIZES[0])

    def test_large(self):
        self.run_at(*SIZES[1])


# Records, in every frame from now on, whether the moved size's toast and the
# chart's sentence showed together and by how much they overlapped at most.
WATCH_TOAST = """
window.__shared = {together: 0, overlap: 0};
const tick = () => {
  const t = document.querySelector('.cleaned-up-toast');
  const m = document.querySelector('.chart-message-box .chart-message');
  if (t && m) {
    const a = t.getBoundingClientRect(), b = m.getBoundingClientRect();
    const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    window.__shared.together++;
    window.__shared.overlap = Math.max(window.__shared.overlap, Math.min(w, h));
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
"""

ITEM = """
return {name: document.querySelector('.item-name')?.textContent ?? null,
        path: document.querySelector('.item-path')?.title ?? null,
        size: document.querySelector('.item-size')?.textContent ?? null,
        rows: document.querySelectorAll('.child-list > li').length,
        crumbs: [...document.querySelectorAll('.chart-crumb')].map((c) => c.textContent),
        current: document.querySelector('.chart-crumb[aria-current=location]')?.textContent ?? null};
"""


class EmptiedFolder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-emptied-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "Home")
        # Large enough that each emptied folder is folded away from the answer
        # unless the page asks to keep it.
        allocate(os.path.join(self.root, "keep.bin"), 400 * MiB)
        for code in LANGUAGES:
            for width, _ in SIZES + ((1000, 700),):
                allocate(os.path.join(self.root, "Docs-%s-%d" % (code, width), "Old", "video.mkv"), 20 * MiB)

    def run_at(self, width, height):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            for code in LANGUAGES:
                with self.subTest(code=code, size=(width, height)):
                    words = catalogue(code)
                    tag = "%s-%dx%d" % (code, width, height)
                    name = "Docs-%s-%d" % (code, width)
                    docs = os.path.join(self.root, name)
                    open_start_screen(s, code, width, height, {"tessarine.skipTrashConfirmation": "true",
                                                               "tessarine.skipTrashResult": "true"})
                    scan(s, self.root)
                    s.execute("document.querySelector(arguments[0]).click(); return true", row(name))
                    s.wait_for("return !!document.querySelector(arguments[0])", 30, row("Old"))

                    mark(s, "Old")
                    s.execute(WATCH_TOAST)
                    click(s, ".trash-bar .kit-button-danger")
                    told = told_in_chart(s, words["app"]["folderEmpty"])
                    self.assertFalse(os.path.exists(os.path.join(docs, "Old")))
                    self.assertEqual(told["path"], docs)
                    self.assertEqual(told["buttons"], [words["actions"]["back"]])
                    self.assertEqual(told["outside"], [])
                    item = s.execute(ITEM)
                    self.assertEqual((item["name"], item["path"], item["rows"]), (name, docs, 0))
                    self.assertTrue(item["size"])
                    self.assertEqual((item["crumbs"][-1], item["current"]), (name, name))
                    s.wait_for("return !!document.querySelector('.cleaned-up-toast')"
                               " && window.__shared.together > 0", 30)
                    s.execute_async(SETTLE)
                    screenshot(s, "e2e-emptied-folder-%s.png" % tag)
                    shared = s.execute("return window.__shared")
                    self.assertLessEqual(shared["overlap"], 0, "the toast over the sentence")
                    self.assertEqual(s.execute(OUTSIDE), [])

                    click(s, ".chart-message .kit-button")
                    s.wait_for("return document.querySelectorAll('.chart-crumb').length === 1"
                               " && !!document.querySelector('svg.sunburst path.arc')", 30)
                    back_to_start(s)
            self.assertEqual(s.console_errors(), [])

    def test_smallest(self):
        self.run_at(*SIZES[0])

    def test_medium(self):
        self.run_at(1000, 700)

    def test_large(self):
        self.run_at(*SIZES[1])


# How far the chart's drawing reaches from its centre: every arc (its middle
# radius and half its band), the lifted copy (its outer edge and half its
# outline) while one is lifted; against half the chart box's smaller side,
# and the box against the chart's block and the window.
REACH = """
const svg = document.querySelector('svg.sunburst');
if (!svg || svg.closest('[aria-busy=true]')) return null;
const b = svg.getBoundingClientRect();
const block = document.querySelector('.chart-block').getBoundingClientRect();
let arcs = 0;
for (const p of svg.querySelectorAll('path.arc')) {
  arcs = Math.max(arcs, Number(p.getAttribute('d').split(' ')[4]) + Number(p.getAttribute('stroke-width')) / 2);
}
const layer = svg.querySelector('[data-highlighted-path]');
const sector = layer && layer.querySelector('g > path');
const lifted = sector ? Number(sector.getAttribute('d').split(' ')[4]) + Number(sector.getAttribute('stroke-width')) / 2 : null;
return {half: Math.min(b.width, b.height) / 2, arcs, lifted, rings: svg.querySelectorAll('path.arc').length,
        box: [b.left, b.top, b.right, b.bottom], block: [block.left, block.top, block.right, block.bottom],
        window: [innerWidth, innerHeight]};
"""


class OneRingChart(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-one-ring-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "Small files")
        for i in range(30):
            write(os.path.join(self.root, "note-%02d.txt" % i), 3000 + 100 * i)

    def check(self, s, tag):
        # The pointer on the ring's row lifts the ring; the lift plays for 160 ms.
        s.hover(s.find(".child-list > li:first-child"))
        # Lifted in full: its outer edge 7 px beyond the ring's, and its outline.
        reach = s.wait_for("const r = (function () {%s})();"
                           " return r && r.lifted !== null && r.lifted >= r.arcs + 8 && r;" % REACH, 30)
        screenshot(s, "e2e-one-ring-%s.png" % tag)
        self.assertEqual(reach["rings"], 2, reach)
        self.assertLessEqual(reach["lifted"], reach["half"] + 0.5, reach)
        self.assertLessEqual(reach["arcs"], reach["half"] + 0.5, reach)
        left, top, right, bottom = reach["box"]
        block = reach["block"]
        self.assertTrue(left >= block[0] - 0.5 and top >= block[1] - 0.5 and
                        right <= block[2] + 0.5 and bottom <= block[3] + 0.5, reach)
        self.assertTrue(right <= reach["window"][0] and bottom <= reach["window"][1], reach)
        s.hover(s.find(".storage-header"))

    def run_at(self, sizes):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            for code in LANGUAGES:
                for width, height in sizes:
                    tag = "%s-%dx%d" % (code, width, height)
                    with self.subTest(code=code, size=(width, height)):
                        open_start_screen(s, code, width, height)
                        scan(s, self.root)
                        self.check(s, tag)
                        back_to_start(s)
            self.assertEqual(s.console_errors(), [])

    def test_smallest_and_900x637(self):
        self.run_at(((700, 560), (900, 637)))

    def test_large(self):
        self.run_at((SIZES[1],))


# For each label on a hatched arc or on a grey ring (a file's or a group's,
# by the ring's colour in arguments[0]): its colour's contrast with what is
# drawn under its letters, the halo on a hatched arc, else the ring.
CONTRASTS = """
const svg = document.querySelector('svg.sunburst');
if (!svg || svg.closest('[aria-busy=true]')) return null;
const rgb = (s) => s.match(/[\\d.]+/g).slice(0, 3).map(Number);
const lum = (c) => {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
};
const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
const grey = arguments[0].map(rgb).map(String);
const out = [];
for (const text of svg.querySelectorAll('g > text')) {
  // An arc's label stands beside the arc (and its hatch) in the arc's group.
  const siblings = [...text.parentNode.children];
  const arc = siblings.find((e) => e.matches('path.arc'));
  if (!arc || !text.textContent.trim() || getComputedStyle(text).display === 'none') continue;
  const hatched = siblings.some((e) => e.matches('path[data-marked]'));
  const ring = rgb(getComputedStyle(arc).stroke);
  if (!hatched && !grey.includes(String(ring))) continue;
  const cs = getComputedStyle(text);
  const under = hatched ? rgb(cs.stroke) : ring;
  out.push({name: text.textContent, hatched, ratio: ratio(rgb(cs.fill), under),
            halo: hatched ? parseFloat(cs.strokeWidth) : 0});
}
return out;
"""
# The file and group rings' colours in each theme (ui/src/chart/colors.ts).
GREY_RINGS = {"light": ["rgb(196, 202, 210)", "rgb(221, 225, 230)"],
              "dark": ["rgb(74, 81, 92)", "rgb(53, 59, 68)"]}


class LabelContrast(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-contrast-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "Home")
        allocate(os.path.join(self.root, "Videos", "movie-one.mkv"), 400 * MiB)
        allocate(os.path.join(self.root, "Videos", "movie-two.mkv"), 300 * MiB)
        allocate(os.path.join(self.root, "Games", "Steam", "data.pak"), 350 * MiB)
        allocate(os.path.join(self.root, "Music", "album.flac"), 150 * MiB)
        allocate(os.path.join(self.root, "Documents", "report.pdf"), 120 * MiB)
        allocate(os.path.join(self.root, "backup.tar"), 250 * MiB)

    def run_at(self, width, height):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            for code in LANGUAGES:
                open_start_screen(s, code, width, height)
                scan(s, self.root)
                for name in ("Videos", "Music", "backup.tar"):
                    mark(s, name)
                s.execute("document.activeElement?.blur(); return true")
                s.hover(s.find(".storage-header"))
                for theme in ("light", "dark"):
                    with self.subTest(code=code, theme=theme, size=(width, height)):
                        s.execute("window.__TESSARINE__.emit('preferences-changed', {theme: arguments[0]});"
                                  " return true", theme)
                        s.wait_for("return document.documentElement.dataset.theme === arguments[0]", 20, theme)
                        for _ in range(3):
                            s.execute_async(SETTLE)
                        seen = s.wait_for("const c = (function () {%s})(arguments[0]);"
                                          " return c && c.some((l) => l.hatched) && c.some((l) => !l.hatched) && c"
                                          % CONTRASTS, 30, GREY_RINGS[theme])
                        screenshot(s, "e2e-label-contrast-%s-%s-%dx%d.png" % (code, theme, width, height))
                        self.assertEqual([l for l in seen if l["ratio"] < 4.5], [], seen)
                        self.assertEqual([l for l in seen if l["hatched"] and l["halo"] < 3], [], seen)
                click(s, ".trash-bar .trash-clear")
                back_to_start(s)
            self.assertEqual(s.console_errors(), [])

    def test_smallest(self):
        self.run_at(*SIZES[0])

    def test_large(self):
        self.run_at(*SIZES[1])

# How the results stand with a long name opened: the lines of the sidebar's
# title and of the crumb bar, the chart's size, and whether the chart, the
# size and the first row lie inside the window.
LONG_NAME = """
const lines = (e) => e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight);
const within = (e) => {
  const r = e.getBoundingClientRect();
  return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight + 0.5 && r.right <= window.innerWidth + 0.5;
};
const chart = document.querySelector('.sunburst');
const box = chart.getBoundingClientRect();
return {title: lines(document.querySelector('.item-details .item-name')),
        crumbs: lines(document.querySelector('.chart-crumbs')),
        chart: Math.min(box.width, box.height),
        within: ['.sunburst', '.item-details .item-size', '.child-list > li'].filter((s) => !within(document.querySelector(s)))};
"""


class LongSubfolderName(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-long-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_smallest(self):
        width, height = SIZES[0]
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            for code in LANGUAGES:
                with self.subTest(code=code):
                    words = catalogue(code)
                    root = os.path.join(self.folder, "Long-%s" % code)
                    long = os.path.join(os.fsencode(root), b"\xff" * 250)
                    allocate(os.path.join(long, b"holiday.mp4"), 60 * MiB)
                    allocate(os.path.join(long, b"clip.mp4"), 20 * MiB)
                    write(os.path.join(root, "notes.txt"), 5000)
                    open_start_screen(s, code, width, height)
                    scan(s, root)

                    # The largest row is the long name's folder.
                    click(s, ".child-list > li")
                    s.wait_for("return document.querySelectorAll('.chart-crumb').length === 2"
                               " && document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'", 60)
                    # The name's lines are fitted again once the page's
                    # fonts have come, and the chart follows its box's new
                    # size a frame or two later: what still stands after 40
                    # frames fails.
                    s.execute_async(SETTLE)
                    facts = s.execute(LONG_NAME)
                    for _ in range(40):
                        if not facts["within"]:
                            break
                        s.execute_async(SETTLE)
                        facts = s.execute(LONG_NAME)
                    self.assertLessEqual(facts["title"], 2.5, facts)
                    self.assertLessEqual(facts["crumbs"], 2.5, facts)
                    self.assertGreaterEqual(facts["chart"], 200, facts)
                    self.assertEqual(facts["within"], [], facts)
                    self.assertEqual(s.execute(OUTSIDE), [])
                    screenshot(s, "e2e-long-subfolder-%s.png" % code)

                    # Gone from its path in one step, then rescanned: told once, with Back, and no Rescan.
                    os.rename(long, os.path.join(os.fsencode(self.folder), b"gone-" + code.encode()))
                    click(s, ".results-nav .kit-button:last-child")
                    told = told_in_chart(s, words["errors"]["pathNotFound"])
                    self.assertEqual(told["buttons"], [words["actions"]["back"]])
                    s.wait_for("return ![...document.querySelectorAll('.results-nav button')]"
                               ".some((b) => b.textContent === arguments[0])", 20, words["actions"]["rescan"])
                    self.assertEqual(s.execute("return document.querySelectorAll('.scan-toast [role=alert]').length"), 0)
                    screenshot(s, "e2e-long-subfolder-gone-%s.png" % code)
                    back_to_start(s)
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
