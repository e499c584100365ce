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

KeyboardOnly goes the whole road with real key presses alone: the folder
through "Another folder…", Scan, into the list, Mark by Tab and Enter, the
marked items' bar, the confirmation, the result's Done, and the settings
window by Ctrl+comma and Escape. The program's path comes from
$TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import PICK_FOLDER, screenshot  # noqa: E402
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
                    s.wait_for("return !!document.querySelector('.cleaned-up-toast')", 20)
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

            # After the scan the focus is on the list's first row, the largest item.
            s.wait_for("return document.activeElement?.closest('.child-row')?.getAttribute('aria-label')"
                       "?.startsWith('large.bin, ')", 60)
            s.wait_for("return !!document.querySelector(arguments[0])", 20, row("large.bin") + " .mark-button.can-mark")
            self.keys.press("Tab")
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
