"""End to end: a folder the scan could not read, three levels below the
scanned one, can be found from the top once the finish notice has gone, in
the real program (build*/tessarine) driven through WebKitWebDriver
(tests/e2e/webdriver.py).

The program runs without root's power over file permissions, so the folder
of mode 000 is refused. At the window's least size (text scale 1) and at
1920 × 1200 (text scale 2), in English, German, Japanese and Arabic: after
the notice is dismissed, every folder on the way down carries its mark on
its row and on its ring, down to the locked folder itself; and the sidebar's
header, selected whole and copied, gives the scanned folder's path, never
the text it is drawn with. Screenshots of each are kept. The program's path
comes from $TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import PICK_FOLDER, screenshot  # noqa: E402
from reach_e2e_test import click, row, window_of, without_permission_bypass  # noqa: E402
from tree_files import allocate  # noqa: E402
from webdriver import Environment  # noqa: E402

MiB = 1024 * 1024

# The marks of the folder rows shown and of the arcs drawn, by name and path.
MARKS = """
const rows = {};
for (const li of document.querySelectorAll('.child-list > li')) {
  rows[li.getAttribute('aria-label').split(', ')[0]] = !!li.querySelector('.holds-mark');
}
const arcs = {};
for (const arc of document.querySelectorAll('path.arc[data-path]')) {
  arcs[arc.getAttribute('data-path')] = !!arc.parentNode.querySelector('[data-holds]');
}
return {rows, arcs, header: !!document.querySelector('.item-details .holds-note')};
"""

# Selects the sidebar header's path whole (as a triple click does) and
# copies it: what the page wrote to the clipboard, and the text drawn.
COPY_HEADER = """
const name = document.querySelector('.storage-name');
const range = document.createRange();
range.selectNodeContents(name.parentNode);
getSelection().removeAllRanges();
getSelection().addRange(range);
// A copy as the page sees one (a script's execCommand sends none here).
const data = new DataTransfer();
document.dispatchEvent(new ClipboardEvent('copy', {clipboardData: data, bubbles: true, cancelable: true}));
getSelection().removeAllRanges();
return {written: data.getData('text/plain'), drawn: name.textContent};
"""


class AFolderNotReadIsMarkedOnTheWayDown(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-marks-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        # A long path, so that the header draws it shortened.
        self.root = os.path.join(self.folder, "home", "user", "Sauvegardes et exports des appareils photo",
                                 "Côte d'Azur 2024 et toute la famille")
        self.way = [".cache", "thumbnails", "large"]
        allocate(os.path.join(self.root, "keep.bin"), 20 * MiB)
        allocate(os.path.join(self.root, "Videos", "holiday.mp4"), 30 * MiB)
        below = self.root
        for name in self.way:
            below = os.path.join(below, name)
            allocate(os.path.join(below, "f.bin"), 8 * MiB)
        self.locked = os.path.join(below, "locked")
        allocate(os.path.join(self.locked, "inner.bin"), MiB)
        os.chmod(self.locked, 0)
        self.addCleanup(os.chmod, self.locked, 0o755)
        self.binary = without_permission_bypass(self.folder)

    def run_at(self, width, height, scale):
        tag = "%dx%d-scale%s" % (width, height, scale)
        screen = "3840x2560" if scale != "1" else "1920x1200"
        with Environment(screen=screen) as env:
            env.env["GDK_DPI_SCALE"] = scale
            with env.session(self.binary, ["--automation"]) as s:
                for code in ("en", "de", "ja", "ar"):
                    with self.subTest(code=code, size=tag):
                        s.execute("localStorage.setItem('i18nextLng', arguments[0]); return true", code)
                        s.refresh()
                        s.wait_for("return document.documentElement.lang === arguments[0]"
                                   " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30, code)
                        window_of(s, width, height, float(scale))
                        self.one_language(s, "%s-%s" % (code, tag))
                self.assertEqual(s.console_errors(), [])

    def one_language(self, s, tag):
        self.assertTrue(s.execute(PICK_FOLDER, self.root))
        click(s, ".target-other")
        click(s, ".start-scan")
        s.wait_for("return !document.querySelector('.start-screen')"
                   " && !!document.querySelector('.scan-toast .toast-dismiss')", 60)
        # The notice stays until it is dismissed; then the marks tell the way.
        click(s, ".scan-toast .toast-dismiss")
        s.wait_for("return !document.querySelector('.scan-toast')", 10)

        copied = s.execute(COPY_HEADER)
        self.assertEqual(copied["written"].strip(), self.root, copied)

        path = self.root
        for depth, name in enumerate(self.way + ["locked"]):
            child = os.path.join(path, name)
            s.wait_for("return !!document.querySelector(arguments[0])", 20, row(name))
            marks = s.wait_for("const m = (function () {%s})(); return m.arcs[arguments[0]] !== undefined && m"
                               % MARKS, 20, child)
            # The folder shown holds the locked one: its header says so.
            self.assertTrue(marks["header"], "header of %s" % path)
            if name == "locked":
                # The locked folder has its own look; it holds nothing more.
                self.assertFalse(marks["rows"][name], name)
                self.assertFalse(marks["arcs"][child], child)
            else:
                self.assertTrue(marks["rows"][name], "row of %s: %s" % (name, marks["rows"]))
                self.assertTrue(marks["arcs"][child], "ring of %s" % child)
                # Nothing else is marked.
                self.assertEqual([n for n, m in marks["rows"].items() if m], [name])
            if depth == 0:
                screenshot(s, "marks-%s.png" % tag)
            if name != "locked":
                click(s, row(name))
                s.wait_for("return document.querySelector('.item-details .item-name')?.textContent"
                           " === arguments[0]", 20, name)
            path = child
        # Back to the start screen for the next language.
        click(s, ".storage-header .kit-button")
        s.wait_for("return !!document.querySelector('.start-screen')", 20)

    def test_smallest_scale_1(self):
        self.run_at(700, 560, "1")

    def test_large_scale_2(self):
        self.run_at(1920, 1200, "2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
