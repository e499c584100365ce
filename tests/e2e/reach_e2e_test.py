"""End to end: every control within reach in the real program
(build*/tessarine) under a private display, session bus and data folders,
driven through WebKitWebDriver (tests/e2e/webdriver.py).

StartScreenInEveryLanguage shrinks the window to its least size and opens
the start screen in each of the 14 languages: "Another folder…" and Scan are
whole inside the window without scrolling.

SmallestWindow.test_scale_1, .test_scale_1_5 and .test_scale_2 run at the
toolkit's text scale 1, 1.5 and 2 (GDK_DPI_SCALE): the window at its least
size gives the page 700 × 560 CSS pixels at each; in French, Korean and Arabic the start
screen, the results with a marked item and the result of its move to the
Trash keep their controls inside the window. Screenshots of each are kept.

ScreensANewUserMeets, at 700 × 560 and 1920 × 1200 CSS pixels and text
scale 1 and 2, in English, German, French, Japanese and Arabic: the start screen's
rows stand clear of each other, and a failed start's message goes when
another folder is picked; in the results the sidebar header keeps whole
leading components, an ellipsis for the rest and the folder's long name
whole at its end, broken only at separators and spaces, and the name
copied from it is the name; a failed "Show in file manager" is told in the
page's language with the system's text beneath, clear of the breadcrumb,
the tabs and the chart; the breadcrumb shows the whole path where it has
room, the chart's centre draws no text below the page's smallest, and the
finish notice and the marked-items bar stay clear of the chart; a move the
system refuses (the program runs without root's power over file
permissions, into a folder it may not write) reads in the page's language
with the system's own text under it, told by the result dialog alone, and
the update card of a check the user asked for stays clear of the chart.
Screenshots of each are kept.

KeyboardOnly goes the whole road with real key presses alone: the folder
through "Another folder…", Scan, into the list, Mark by Tab and Enter, the
marked items' bar, the confirmation, the result's Done, and the settings
window by Ctrl+comma and Escape. The program's path comes from
$TESSARINE_BIN."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import PICK_FOLDER, SETTLE, screenshot  # noqa: E402
from settings_e2e import SettingsE2E, debug_environment  # noqa: E402
from tree_files import allocate  # noqa: E402
from webdriver import Environment  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
MiB = 1024 * 1024
LANGUAGES = ("en", "de", "es", "fr", "it", "ja", "ko", "pl", "pt-BR", "ru", "tr", "uk", "zh-Hans", "ar")

# The controls that are not whole inside the window: every shown button,
# link, field and tab stop outside the page's area, unless a box between it
# and the page scrolls it (the list of volumes, the child list).
OUTSIDE = """
const out = [];
const scrolled = (el) => {
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const s = getComputedStyle(a);
    if ((s.overflowY === 'auto' || s.overflowY === 'scroll') && a.scrollHeight > a.clientHeight + 1) return true;
  }
  return false;
};
for (const el of document.querySelectorAll("button, a[href], input, select, [tabindex='0']")) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || scrolled(el)) continue;
  if (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) {
    out.push((el.getAttribute('aria-label') || el.textContent || el.className).trim().slice(0, 40) +
             ' ' + JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round)));
  }
}
return out;
"""

# Where the start screen's actions stand, and whether the screen scrolled.
START_ACTIONS = """
const box = (sel) => { const e = document.querySelector(sel); if (!e) return null;
                       const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
return {window: [innerWidth, innerHeight], scrolled: document.querySelector('.start-screen').scrollTop,
        other: box('.target-other'), scan: box('.start-scan')};
"""

ACTIVE = """
const el = document.activeElement;
return el ? {tag: el.tagName, cls: String(el.className), label: el.getAttribute('aria-label'),
             text: (el.textContent || '').trim().slice(0, 60),
             row: el.closest('.child-row')?.getAttribute('aria-label')?.split(', ')[0] ?? null} : null;
"""


# The page's test hook that keeps the scan's finish notice until it is
# dismissed (ui/src/scan/ScanToast.tsx).
HOLD_FINISH_HOOK = "__TESSARINE_E2E_HOLD_FINISH__"


# Clicks the element arguments[0] names from inside the page. WebKitWebDriver
# places its pointer clicks in CSS pixels of a page at scale 1, so under a
# text scale they land elsewhere; the page's own click does not.
CLICK = "document.querySelector(arguments[0]).click(); return true"


def click(s, selector):
    s.wait_for("return !!document.querySelector(arguments[0])", 20, selector)
    s.execute(CLICK, selector)


# Counts the focus's moves in the page (installed once per page).
COUNT_FOCUS_MOVES = """
if (window.__focusMoves === undefined) {
  window.__focusMoves = 0;
  document.addEventListener('focusin', () => { window.__focusMoves++; }, true);
}
return true;
"""


def row(name):
    return '.child-list > li[aria-label^="%s, "]' % name


def inside(test, box, width, height, what):
    test.assertIsNotNone(box, what)
    left, top, right, bottom = box
    test.assertTrue(left >= -1 and top >= -1 and right <= width + 1 and bottom <= height + 1,
                    "%s at %s in %dx%d" % (what, box, width, height))


def smallest_window(s):
    """Shrinks the window below its least size: it stops at a page of 700 × 560."""
    s.set_window_rect(width=100, height=100)
    s.wait_for("return innerWidth === 700 && innerHeight === 560", 20)


def switch_language(s, code):
    """Opens the start screen in `code`, the window shrunk again to its least
    size (the menu bar, now in that language, may have another height)."""
    # A reload from inside a script can unload the page before the script's
    # answer is sent; WebDriver's own refresh waits for it.
    s.execute("localStorage.setItem('i18nextLng', arguments[0]); return true", code)
    s.refresh()
    s.wait_for("return document.documentElement.lang === arguments[0]"
               " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30, code)
    smallest_window(s)


class StartScreenInEveryLanguage(unittest.TestCase):
    def test_actions_inside_the_smallest_window(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            smallest_window(s)
            for code in LANGUAGES:
                switch_language(s, code)
                layout = s.execute(START_ACTIONS)
                with self.subTest(code=code, layout=layout):
                    self.assertEqual(layout["window"], [700, 560])
                    self.assertEqual(layout["scrolled"], 0)
                    inside(self, layout["other"], 700, 560, "Another folder")
                    inside(self, layout["scan"], 700, 560, "Scan")
            self.assertEqual(s.console_errors(), [])


class SmallestWindow(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-reach-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        allocate(os.path.join(self.folder, "Videos", "holiday.mp4"), 60 * MiB)
        allocate(os.path.join(self.folder, "keep.bin"), 20 * MiB)
        # One to move in each language: the same root scanned again shows the
        # result on display, so they are all there from the first scan.
        for code in ("fr", "ko", "ar"):
            allocate(os.path.join(self.folder, "move-%s.bin" % code), 120 * MiB)

    def run_at(self, scale):
        tag = "scale%s" % scale.replace(".", "_")
        with Environment() as env:
            env.env["GDK_DPI_SCALE"] = scale
            with env.session(BINARY, ["--automation"]) as s:
                smallest_window(s)
                for code in ("fr", "ko", "ar"):
                    name = "move-%s.bin" % code
                    switch_language(s, code)
                    layout = s.execute(START_ACTIONS)
                    inside(self, layout["scan"], 700, 560, "Scan (%s)" % code)
                    self.assertEqual(s.execute(OUTSIDE), [], "start screen, %s" % code)
                    screenshot(s, "e2e-reach-start-%s-%s.png" % (code, tag))

                    self.assertTrue(s.execute(PICK_FOLDER, self.folder))
                    click(s, ".target-other")
                    s.wait_for("return document.querySelector('.target-other .target-hint')"
                               "?.textContent === arguments[0]", 10, self.folder)
                    click(s, ".start-scan")
                    s.wait_for("return document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
                               " && !!document.querySelector(arguments[0])", 60, row(name))
                    # The row's actions show while it has the focus.
                    s.execute("document.activeElement?.blur(); document.querySelector(arguments[0]).focus(); return true",
                              row(name))
                    # Mark checks the item again before it marks it, whether or not the
                    # row's last check has come back yet.
                    click(s, "%s .mark-button.can-mark, %s .mark-button.unknown" % (row(name), row(name)))
                    s.wait_for("return !!document.querySelector('.trash-bar')", 20)
                    s.execute("document.activeElement.blur(); return true")
                    self.assertEqual(s.execute(OUTSIDE), [], "results, %s" % code)
                    screenshot(s, "e2e-reach-results-%s-%s.png" % (code, tag))

                    click(s, ".trash-bar .kit-button-danger")
                    click(s, "[role=dialog] .dialog-buttons .kit-button-danger")
                    s.wait_for("return !!document.querySelector('#trash-result-title')", 60)
                    # The dialog alone tells what the move did.
                    self.assertFalse(s.execute("return !!document.querySelector('.cleaned-up-toast')"))
                    self.assertEqual(s.execute(OUTSIDE), [], "Trash result, %s" % code)
                    screenshot(s, "e2e-reach-trash-result-%s-%s.png" % (code, tag))
                    click(s, "[role=dialog] .dialog-buttons .kit-button-primary")
                    s.wait_for("return !document.querySelector('[role=dialog]')", 20)
                    self.assertFalse(os.path.exists(os.path.join(self.folder, name)))
                self.assertEqual(s.console_errors(), [])

    def test_scale_1(self):
        self.run_at("1")

    def test_scale_1_5(self):
        self.run_at("1.5")

    def test_scale_2(self):
        self.run_at("2")


# Whether the start screen's rows stand clear of each other: no two overlap
# where they show, and each visible point of a row is that row's own.
ROWS_CLEAR = """
const rows = [...document.querySelectorAll('.target-row')];
const list = document.querySelector('.start-volumes').getBoundingClientRect();
const out = [];
const seen = rows.map((row) => {
  const r = row.getBoundingClientRect();
  const clip = row.closest('.start-volumes') ? list : {top: -Infinity, bottom: Infinity};
  return {row, left: r.left, right: r.right, top: Math.max(r.top, clip.top), bottom: Math.min(r.bottom, clip.bottom)};
});
for (const [i, a] of seen.entries()) {
  if (a.bottom - a.top < 1) continue;
  for (const b of seen.slice(i + 1)) {
    if (b.bottom - b.top >= 1 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) out.push('overlap ' + i);
  }
  for (let y = Math.ceil(a.top) + 1; y < a.bottom - 1; y += 4) {
    const hit = document.elementFromPoint((a.left + a.right) / 2, y);
    if (!hit || !a.row.contains(hit)) out.push('covered ' + i + ' at ' + y);
  }
}
return out.slice(0, 5);
"""

# The results screen as a new user reads it: the sidebar header's lines and
# whether a component is broken inside though it fits a line; the
# breadcrumb's path against the room it has; the chart centre's text height
# against the page's smallest text (11 px) in the same font, as drawn (the
# web view reports an SVG text's font size divided by the text scale); and
# how far each shown notice (the scan toast, the marked-items bar, a failed
# open's notice, the moved-size toast, the update card) reaches into the
# chart's bounding circle.
RESULTS_LAYOUT = """
if (!document.querySelector('.sunburst-centre-name') || !document.querySelector('svg.sunburst path.arc')) return null;
const probe = document.createElement('span');
probe.style.cssText = 'position: fixed; left: 0; top: 0; visibility: hidden; white-space: pre';
document.body.append(probe);
const measure = (text, font) => { probe.style.font = font; probe.textContent = text; return probe.getBoundingClientRect(); };
const header = document.querySelector('.storage-name');
const hs = getComputedStyle(header);
const line = parseFloat(hs.lineHeight) || 1.5 * parseFloat(hs.fontSize);
const broken = [...header.querySelectorAll('.path-piece:not(.long)')]
  .filter((p) => p.getBoundingClientRect().height > 1.5 * line).map((p) => p.textContent);
// The words of the last piece that break inside though they fit a line: their
// letters' boxes stand on more than one line.
const pieces = [...header.querySelectorAll('.path-piece')];
const lastText = pieces[pieces.length - 1].firstChild;
const brokenWords = [];
for (const match of lastText.textContent.matchAll(/[^ ]+/g)) {
  if (match[0].includes('\u00ad')) continue;
  const range = document.createRange();
  range.setStart(lastText, match.index);
  range.setEnd(lastText, match.index + match[0].length);
  if (new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size > 1) {
    brokenWords.push(match[0]);
  }
}
const crumb = document.querySelector('.chart-crumb-root .path-text');
const area = document.querySelector('.results-chart-area');
const as = getComputedStyle(area);
const room = area.clientWidth - parseFloat(as.paddingLeft) - parseFloat(as.paddingRight) - 24;
const crumbFont = getComputedStyle(crumb).font;
const name = document.querySelector('.sunburst-centre-name');
const nameBox = name.getBoundingClientRect();
const smallest = measure(name.textContent, '11px ' + getComputedStyle(name).fontFamily);
const svg = document.querySelector('svg.sunburst');
const box = svg.getBoundingClientRect();
const cx = box.left + box.width / 2, cy = box.top + box.height / 2;
let outer = 0;
for (const arc of svg.querySelectorAll('path.arc')) {
  outer = Math.max(outer, Number(arc.getAttribute('d').split(' ')[4]) + Number(arc.getAttribute('stroke-width')) / 2);
}
const covers = [];
for (const sel of ['.scan-toast', '.trash-bar', '.open-failure-notice', '.cleaned-up-toast', '.update-card']) {
  const el = document.querySelector(sel);
  if (!el) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const near = Math.hypot(Math.max(r.left - cx, 0, cx - r.right), Math.max(r.top - cy, 0, cy - r.bottom));
  if (near < outer - 0.5) covers.push(sel + ' ' + Math.round(outer - near));
}
const out = {
  header: {lines: Math.round(header.getBoundingClientRect().height / line), broken, brokenWords,
           pieces: pieces.map((p) => p.textContent.replace(/\u00ad/g, '')),
           title: header.title},
  crumb: {title: crumb.title, shown: crumb.textContent, room,
          whole: measure(crumb.title, crumbFont).width, shownWidth: measure(crumb.textContent, crumbFont).width,
          oneChar: measure('m', crumbFont).width},
  centre: {height: nameBox.height, smallest: smallest.height},
  covers, outer,
};
probe.remove();
return out;
"""

# The reasons and the system's texts in the result dialog's list of failures,
# and how each path's components stand: on one line each, or, for one longer
# than the line, broken inside with the wrap mark.
FAILURES = """
return [...document.querySelectorAll('.trash-dialog-list.failures li')].map((li) => ({
  reason: [...li.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''),
  detail: li.querySelector('.trash-failure-detail')?.textContent ?? null,
  pieces: [...li.querySelectorAll('.path-piece')].map((p) => {
    const s = getComputedStyle(p);
    const line = parseFloat(s.lineHeight) || 1.5 * parseFloat(s.fontSize);
    const lines = Math.round(p.getBoundingClientRect().height / line);
    return lines === 1 ? 'one line' : (p.classList.contains('long') ? 'long, marked ' : 'broken ') +
      (s.webkitHyphenateCharacter || s.hyphenateCharacter);
  })}));
"""

# Copies the sidebar header's last component, selected as a user selects it
# (after its separator), and answers what the copy wrote for the clipboard.
# The web view lets a script's copy command reach the clipboard only in a
# user's gesture: without one, the copy event the keys would send is sent
# by the script, with a clipboard of its own.
COPY_NAME = """
const pieces = document.querySelectorAll('.storage-name .path-piece');
const text = pieces[pieces.length - 1].firstChild;
const range = document.createRange();
range.setStart(text, 1);
range.setEnd(text, text.textContent.length);
getSelection().removeAllRanges();
getSelection().addRange(range);
let written = null;
window.addEventListener('copy', (e) => { written = e.clipboardData.getData('text/plain'); }, {once: true});
document.execCommand('copy');
if (written === null) {
  text.parentElement.dispatchEvent(new ClipboardEvent('copy', {clipboardData: new DataTransfer(), bubbles: true, cancelable: true}));
}
getSelection().removeAllRanges();
return written;
"""

# The notice of a failed open: its sentence, the system's text (null where
# it would only repeat the sentence), and whether it stands over the
# breadcrumb or the sidebar's tabs.
OPEN_FAILURE = """
const notice = document.querySelector('.open-failure-notice');
if (!notice) return null;
const r = notice.getBoundingClientRect();
const over = (sel) => { const o = document.querySelector(sel).getBoundingClientRect();
  return r.left < o.right - 0.5 && o.left < r.right - 0.5 && r.top < o.bottom - 0.5 && o.top < r.bottom - 0.5; };
return {sentence: notice.querySelector('strong').textContent,
        detail: notice.querySelector('.open-failure-detail')?.textContent ?? null,
        covers: ['.chart-crumbs', '.sidebar-tabs'].filter(over)};
"""


def catalogue(code):
    """The page's translation table `code`."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "locales", code,
                        "translation.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# The page's texts for a refusal of no permission, as each table has them.
def failure_text(code):
    return catalogue(code)["trash"]["failure"]["permission_denied"]


def has_file_manager():
    """Whether this system has a default handler of folders, which "Show in
    file manager" would start."""
    gio = shutil.which("gio")
    if gio is None:
        return False
    answer = subprocess.run([gio, "mime", "inode/directory"], capture_output=True, text=True)
    return answer.returncode == 0 and not answer.stdout.startswith("No default")


def without_permission_bypass(folder):
    """The program to start: the test build, run without the capabilities
    that let root ignore file permissions when the tests run as root (as CI
    does), so that a folder it may not write refuses a move as it would for
    any user."""
    if os.geteuid() != 0:
        return BINARY
    wrapper = os.path.join(folder, "tessarine-without-dac")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search"
                " --bounding-set=-dac_override,-dac_read_search -- %s \"$@\"\n" % shlex.quote(os.path.abspath(
                    shutil.which(BINARY) or BINARY)))
    os.chmod(wrapper, 0o755)
    return wrapper


def window_of(s, width, height, scale):
    """Sizes the window so that the page gets `width` × `height` CSS pixels at `scale`."""
    if (width, height) == (700, 560):
        smallest_window(s)
        return
    # The window's rectangle is in the screen's pixels, frame and menu bar
    # included: set, then corrected by what the page got.
    s.set_window_rect(width=round(width * scale), height=round(height * scale))
    for _ in range(4):
        s.wait_for("return innerWidth > 0", 10)
        inner = s.execute("return [innerWidth, innerHeight]")
        if inner == [width, height]:
            return
        rect = s.window_rect()
        s.set_window_rect(width=round(rect["width"] + (width - inner[0]) * scale),
                          height=round(rect["height"] + (height - inner[1]) * scale))
        s.wait_for("return innerWidth !== arguments[0] || innerHeight !== arguments[1]", 10, *inner)
    inner = s.execute("return [innerWidth, innerHeight]")
    assert inner == [width, height], inner


class ScreensANewUserMeets(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-round-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        # A home folder whose path has names with spaces and apostrophes, as
        # the header breaks them; in it a folder the program may not write.
        # The folder's own name is long, of many words.
        self.name = "Sauvegardes et exports des appareils photo de toute la famille"
        self.root = os.path.join(self.folder, "home", "user", "Photos de vacances", "Côte d'Azur 2024", self.name)
        allocate(os.path.join(self.root, "Videos", "holiday.mp4"), 60 * MiB)
        allocate(os.path.join(self.root, "keep.bin"), 20 * MiB)
        self.locked = os.path.join(self.root, "Locked")
        # A name longer than the result dialog's line: it breaks inside, marked.
        self.kept = "kept_scan_of_the_holiday_photos_from_the_cote_d_azur_trip_2024_final_version_copy.bin"
        allocate(os.path.join(self.locked, self.kept), 120 * MiB)
        # One item for each language that the move takes, so that it tells
        # what it freed: the same root scanned again shows the result on
        # display, so they are all there from the first scan.
        for code in ("en", "de", "fr", "ja", "ar"):
            allocate(os.path.join(self.root, "move-%s.bin" % code), 120 * MiB)
        os.chmod(self.locked, 0o555)
        self.addCleanup(os.chmod, self.locked, 0o755)
        self.binary = without_permission_bypass(self.folder)

    def run_at(self, width, height, scale):
        tag = "%dx%d-scale%s" % (width, height, scale)
        screen = "3840x2560" if width > 1000 and scale != "1" else "1920x1200"
        with Environment(screen=screen) as env:
            env.env["GDK_DPI_SCALE"] = scale
            with env.session(self.binary, ["--automation"]) as s:
                window_of(s, width, height, float(scale))
                for code in ("en", "de", "fr", "ja", "ar"):
                    with self.subTest(code=code):
                        s.execute("localStorage.setItem('i18nextLng', arguments[0]); return true", code)
                        s.refresh()
                        s.wait_for("return document.documentElement.lang === arguments[0]"
                                   " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30, code)
                        # The menu bar, now in that language, may take another height.
                        window_of(s, width, height, float(scale))
                        self.one_language(s, code, "%s-%s" % (code, tag))
                self.assertEqual(s.console_errors(), [])

    def one_language(self, s, code, tag):
        self.assertEqual(s.execute(ROWS_CLEAR), [], "start rows")

        # A folder gone before the scan: its message, then gone with it.
        missing = os.path.join(self.folder, "gone")
        self.assertTrue(s.execute(PICK_FOLDER, missing))
        click(s, ".target-other")
        s.wait_for("return document.querySelector('.target-other .target-hint')?.title === arguments[0]", 10, missing)
        click(s, ".start-scan")
        s.wait_for("return !!document.querySelector('.start-error')", 20)
        screenshot(s, "e2e-round3-start-error-%s.png" % tag)
        self.assertTrue(s.execute(PICK_FOLDER, self.root))
        click(s, ".target-other")
        s.wait_for("return document.querySelector('.target-other .target-hint')?.title === arguments[0]", 10, self.root)
        self.assertFalse(s.execute("return !!document.querySelector('.start-error')"))
        self.assertEqual(s.execute(ROWS_CLEAR), [], "start rows after picking")
        screenshot(s, "e2e-round3-start-%s.png" % tag)

        movable = "move-%s.bin" % code
        # The results: the finish notice as the scan ends, then an item
        # marked inside the folder it may not leave, and one it may. The
        # notice is held until it has been looked at (it goes by itself six
        # seconds after the scan, when a loaded machine may not have drawn
        # the list yet), then dismissed.
        s.execute("window[arguments[0]] = true; return true", HOLD_FINISH_HOOK)
        click(s, ".start-scan")
        s.wait_for("return document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
                   " && !!document.querySelector(arguments[0]) && !!document.querySelector('.scan-toast-finish')",
                   60, row("Locked"))
        self.assertEqual(self.settled(s)["covers"], [], "the finish notice")
        screenshot(s, "e2e-round3-finished-%s.png" % tag)
        click(s, ".scan-toast .toast-dismiss")
        s.wait_for("return !document.querySelector('.scan-toast-finish')", 10)
        s.execute("document.querySelector(arguments[0]).click(); return true", row("Locked"))
        kept = row(self.kept)
        s.wait_for("return !!document.querySelector(arguments[0])", 20, kept)
        s.execute("document.activeElement?.blur(); document.querySelector(arguments[0]).focus(); return true", kept)
        click(s, "%s .mark-button.can-mark, %s .mark-button.unknown" % (kept, kept))
        s.wait_for("return !!document.querySelector('.trash-bar')", 20)
        s.execute("document.activeElement.blur(); return true")
        # Back at the root, whose path the header and the breadcrumb show.
        click(s, ".chart-crumb-root")
        s.wait_for("return !!document.querySelector(arguments[0])", 20, row("Locked"))
        s.execute("document.activeElement?.blur(); document.querySelector(arguments[0]).focus(); return true",
                  row(movable))
        click(s, "%s .mark-button.can-mark, %s .mark-button.unknown" % (row(movable), row(movable)))
        s.wait_for("return !!document.querySelector(arguments[0])", 20, row(movable) + " .child-name.marked")
        s.execute("document.activeElement.blur(); return true")
        layout = self.settled(s)
        screenshot(s, "e2e-round3-results-%s.png" % tag)
        self.assertEqual(layout["covers"], [], layout)
        header = layout["header"]
        # Whole leading components, then an ellipsis for the rest, then the
        # folder's whole name; where two lines cannot hold even the ellipsis
        # and the name, the name cut in its middle. The path is whole on hover.
        components = ["/" + c for c in self.root.split("/")[1:]]
        last = header["pieces"][-1]
        if last != "/" + self.name:
            self.assertEqual(header["pieces"][:-1], ["/…"], layout)
            head, cut, tail = last[1:].partition("…")
            self.assertTrue(cut and head.strip() and tail.strip(), layout)
            self.assertTrue(self.name.startswith(head) and self.name.endswith(tail), layout)
        leading = header["pieces"][:-1]
        kept = leading[:-1] if leading and leading[-1] == "/…" else leading
        self.assertEqual(kept, components[:len(kept)], layout)
        self.assertTrue(kept == components[:-1] or leading[-1] == "/…", layout)
        self.assertLessEqual(header["lines"], 2, layout)
        self.assertEqual(header["title"], self.root, layout)
        self.assertEqual(header["broken"], [], layout)
        self.assertEqual(header["brokenWords"], [], layout)
        # A copy of the name gives it whole; of a name drawn cut, the whole path.
        self.assertEqual(s.execute(COPY_NAME), self.name if last == "/" + self.name else self.root)
        crumb = layout["crumb"]
        if crumb["whole"] <= crumb["room"] - 4:
            self.assertEqual(crumb["shown"], crumb["title"], layout)
        else:
            self.assertGreater(crumb["shownWidth"], crumb["room"] - 3 * crumb["oneChar"], layout)
        self.assertGreaterEqual(layout["centre"]["height"], layout["centre"]["smallest"] - 0.5, layout)

        # "Show in file manager" where no application shows folders: told in the page.
        if not has_file_manager():
            s.execute("document.querySelectorAll(arguments[0] + ' .row-extra')[1].click(); return true",
                      row("Videos"))
            s.wait_for("return !!document.querySelector('.open-failure-notice')", 20)
            s.execute_async(SETTLE)
            said = s.execute(OPEN_FAILURE)
            screenshot(s, "e2e-round4-open-failed-%s.png" % tag)
            self.assertEqual(self.settled(s)["covers"], [], "the failed open's notice")
            self.assertEqual(said, {"sentence": catalogue(code)["fileActions"]["noFileManager"],
                                    "detail": None, "covers": []})
            click(s, ".open-failure-notice .kit-button")
            s.wait_for("return !document.querySelector('.open-failure-notice')", 10)

        # The move the system refuses, in the page's language.
        click(s, ".trash-bar .kit-button-danger")
        click(s, "[role=dialog] .dialog-buttons .kit-button-danger")
        s.wait_for("return !!document.querySelector('#trash-result-title')", 60)
        self.assertEqual(s.execute(OUTSIDE), [], "refused move")
        # The dialog alone tells what the move did: no toast beside it.
        self.assertFalse(s.execute("return !!document.querySelector('.cleaned-up-toast')"))
        self.assertFalse(os.path.exists(os.path.join(self.root, movable)))
        failures = s.execute(FAILURES)
        self.assertEqual([(f["reason"], f["detail"]) for f in failures],
                         [(" — " + failure_text(code), "Permission denied (os error 13)")])
        # Every component on a line of its own but the long name, broken with the mark.
        self.assertEqual(set(failures[0]["pieces"][:-1]), {"one line"}, failures)
        self.assertEqual(failures[0]["pieces"][-1], 'long, marked "\u21b5"', failures)
        screenshot(s, "e2e-round3-refused-%s.png" % tag)
        click(s, "[role=dialog] .dialog-buttons .kit-button-primary")
        s.wait_for("return !document.querySelector('[role=dialog]')", 20)
        self.assertTrue(os.path.exists(os.path.join(self.locked, self.kept)))

        # A check for updates the user asked for: its card in the top end
        # corner, under the breadcrumb, clear of the chart.
        s.execute("window.__TESSARINE__.emit('check-for-updates', null); return true")
        s.wait_for("return !!document.querySelector('.update-card')", 20)
        layout = self.settled(s)
        screenshot(s, "e2e-round5-update-card-%s.png" % tag)
        self.assertEqual(layout["covers"], [], "the update card")

    @staticmethod
    def settled(s):
        """The results' layout once the chart has made room for the notices
        that just came (it follows their size a frame or two later), and
        the header's path has been fitted to its box again; the checks fail
        on what still stands after 40 frames."""
        s.execute_async(SETTLE)
        layout = s.execute(RESULTS_LAYOUT)
        for _ in range(40):
            # The header's path is fitted again after its box changes size,
            # which a new storage report or the sidebar's scroll bar can do.
            if layout is not None and not layout["covers"] and layout["header"]["lines"] <= 2:
                break
            s.execute_async(SETTLE)
            layout = s.execute(RESULTS_LAYOUT)
        assert layout is not None, "no chart drawn"
        return layout

    def test_smallest_scale_1(self):
        self.run_at(700, 560, "1")

    def test_smallest_scale_2(self):
        self.run_at(700, 560, "2")

    def test_large_scale_1(self):
        self.run_at(1920, 1200, "1")

    def test_large_scale_2(self):
        self.run_at(1920, 1200, "2")


class KeyboardOnly(SettingsE2E):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-keys-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        allocate(os.path.join(self.folder, "large.bin"), 150 * MiB)
        allocate(os.path.join(self.folder, "keep", "small.bin"), 30 * MiB)

    def focus_on(self, s, condition, what, limit=40, key=("Tab",)):
        """Presses `key` until the focused element meets `condition` (a
        function of the ACTIVE record), at most `limit` times."""
        # A key press reaches the page some time after XTest sent it: each
        # press is waited for (the focus moving) before the next one, so that
        # no press queued meanwhile carries the focus past the element.
        s.execute(COUNT_FOCUS_MOVES)
        for _ in range(limit):
            active = s.execute(ACTIVE)
            if active and condition(active):
                return active
            moves = s.execute("return window.__focusMoves")
            self.keys.press(*key)
            s.wait_for("return window.__focusMoves > arguments[0]", 10, moves)
        self.fail("Tab never reached " + what + "; last: " + repr(s.execute(ACTIVE)))

    def test_the_whole_road_by_keyboard(self):
        with debug_environment() as env, env.session(BINARY, ["--automation"]) as s, self.display(env, s):
            s.set_window_rect(width=1100, height=760)
            s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
            self.assertTrue(s.execute(PICK_FOLDER, self.folder))
            self.keys.focus(self.main_x)
            # The start screen gives the focus to Scan; Shift+Tab goes back to "Another folder…".
            s.wait_for("return document.activeElement?.classList.contains('start-scan')", 20)
            self.keys.press("Shift_L", "Tab")
            s.wait_for("return document.activeElement === "
                       "document.querySelector('.target-other')", 10)
            self.keys.press("Return")
            s.wait_for("return document.querySelector('.target-other .target-hint')"
                       "?.textContent === arguments[0]", 10, self.folder)
            self.focus_on(s, lambda a: "start-scan" in a["cls"], "Scan")
            self.keys.press("Return")
            s.wait_for("return !document.querySelector('.start-screen')", 30)

            # After the scan the focus is on the list's first row, the largest
            # item. While the scan runs a row can be drawn anew, and the focus
            # it held is on the page until the list's next frame gives it
            # back: the keys wait for the scan's end and the frames after it.
            s.wait_for("return document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'", 60)
            on_first_row = ("return document.activeElement?.closest('.child-row')?.getAttribute('aria-label')"
                            "?.startsWith('large.bin, ')")
            s.wait_for(on_first_row, 60)
            s.wait_for("return !!document.querySelector(arguments[0])", 20, row("large.bin") + " .mark-button.can-mark")
            s.execute_async(SETTLE)
            s.wait_for(on_first_row, 10)
            # The key reaches the page some time after it was sent: its focus
            # move is waited for.
            s.execute(COUNT_FOCUS_MOVES)
            moves = s.execute("return window.__focusMoves")
            self.keys.press("Tab")
            s.wait_for("return window.__focusMoves > arguments[0]", 10, moves)
            active = s.execute(ACTIVE)
            self.assertEqual((active["row"], active["label"]), ("large.bin", "Mark for deletion"), active)
            self.keys.press("Return")
            s.wait_for("return document.querySelector('.trash-count')?.textContent === '1 item marked for deletion'", 20)

            # On to the marked items' bar and its move button, past the list.
            # The bar's and the dialogs' buttons are pressed with Space.
            self.focus_on(s, lambda a: "kit-button-danger" in a["cls"] and a["row"] is None, "the move button")
            self.keys.press("space")
            s.wait_for("return !!document.querySelector('[role=dialog]')", 20)
            self.focus_on(s, lambda a: "kit-button-danger" in a["cls"], "the confirmation's move button", limit=6)
            self.keys.press("space")
            s.wait_for("return !!document.querySelector('#trash-result-title')", 60)
            # The result's focus starts on Done.
            s.wait_for("return document.activeElement?.classList.contains('kit-button-primary')", 10)
            self.keys.press("space")
            s.wait_for("return !document.querySelector('[role=dialog]')", 20)
            self.assertFalse(os.path.exists(os.path.join(self.folder, "large.bin")))

            # The settings window by its accelerator, and away with Escape.
            self.keys.press("Control_L", "comma")
            settings = self.settings_handle(s)
            windows = self.wait(lambda: len(self.x11.windows_of(self.pid)) == 2 and self.x11.windows_of(self.pid),
                                "two windows")
            settings_x = next(w for w in windows if w != self.main_x)
            self.keys.focus(settings_x)
            s.switch_to_window(settings)
            s.wait_for("return !!document.querySelector('.settings-footer .kit-button')", 20)
            # The key goes to the focused window: on a loaded display the
            # focus can come after the window's first frame.
            s.wait_for("return document.hasFocus()", 20)
            self.keys.press("Escape")
            self.wait(lambda: self.x11.windows_of(self.pid) == [self.main_x], "Escape to hide it")
            s.switch_to_window(self.main)
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main()
