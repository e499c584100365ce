"""End to end: the main road in the real program (build*/tessarine) under a
private display and session bus, driven through WebKitWebDriver
(tests/e2e/webdriver.py). The test makes a folder, picks it on the start
screen through the folder-picker test hook, watches the scan toast, checks
that the child list and the chart show the folder's largest items with the
sizes written, and goes back to the start screen with New scan. Screenshots
of the start screen, the results and a scan in progress are kept as test
artefacts. The program's path comes from $TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import pick_folder_and_scan, screenshot  # noqa: E402
from tree_files import allocate, counted_size, write  # noqa: E402
from webdriver import Environment  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
MiB = 1024 * 1024

# Records every text the scan toast shows, in order, so that a scan too quick
# to catch with a poll still leaves its progress face on record.
RECORD_TOASTS = """
window.__toasts = [];
const record = () => {
  const toast = document.querySelector('.scan-toast');
  const text = toast ? toast.textContent : '';
  if (window.__toasts[window.__toasts.length - 1] !== text) window.__toasts.push(text);
};
new MutationObserver(record).observe(document.body, {subtree: true, childList: true, characterData: true});
return true;
"""

ROWS = """
return Array.from(document.querySelectorAll('.child-list > li'), (li) => li.getAttribute('aria-label'));
"""

CHART_TEXTS = """
return Array.from(document.querySelectorAll('svg.sunburst text'), (t) => t.textContent);
"""


class ScanRoad(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-road-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        # Large files get nodes of their own; small ones are counted in their folder.
        allocate(os.path.join(self.folder, "movie.mkv"), 150 * MiB)
        allocate(os.path.join(self.folder, "Projects", "archive.tar"), 120 * MiB)
        for name in ("a.txt", "b.txt", "ä ö.txt"):
            write(os.path.join(self.folder, "notes", name), 200 * 1024)
        write(os.path.join(self.folder, "readme.txt"), 2048)

    def test_pick_scan_browse_and_start_again(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.set_window_rect(width=1200, height=800)
            # Loaded: the rows are there (the whole-disk row at least, and "Another folder…").
            s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
            screenshot(s, "e2e-start.png")
            self.assertTrue(s.execute(RECORD_TOASTS))
            pick_folder_and_scan(s, self.folder)
            s.wait_for("return window.__toasts.some((t) => t.startsWith('Scan finished in'))", 60)
            toasts = s.execute("return window.__toasts")
            # The results view follows the start in the background, so a scan
            # this small may end before its scanning toast is ever drawn; when
            # that toast shows, it comes before the finish.
            scanning = [t for t in toasts if t.startswith("Scanning")]
            finished = next(i for i, t in enumerate(toasts) if t.startswith("Scan finished in"))
            self.assertTrue(all(toasts.index(t) < finished for t in scanning), toasts)

            # The child list: the largest items first, with the sizes written.
            rows = s.wait_for("const r = " + ROWS.strip()[len("return "):] + " return r.length >= 4 && r;", 20)
            names_and_sizes = [", ".join(r.split(", ")[:2]) for r in rows]
            # The root's own files: readme.txt and the two folders' entries.
            other = 2048 + sum(counted_size(os.path.join(self.folder, d)) for d in ("Projects", "notes"))
            self.assertEqual(names_and_sizes[:3], [
                "movie.mkv, 150 MB",
                "Projects, 120 MB",
                "notes, 600 kB",
            ])
            if other % 1024 == 0:
                self.assertEqual(names_and_sizes[3], f"Other files, {other // 1024} kB")
            else:
                self.assertTrue(names_and_sizes[3].startswith("Other files, "), names_and_sizes)
            self.assertEqual(s.execute("return document.querySelector('.item-details .item-name').textContent"),
                             self.folder)

            # The chart draws the same items, with the folder's total in its centre.
            texts = s.wait_for("const t = " + CHART_TEXTS.strip()[len("return "):] +
                               " return t.includes('movie.mkv') && t;", 20)
            self.assertIn("Projects", texts)
            self.assertIn("archive.tar", texts)
            self.assertEqual(s.execute("return document.querySelector('.sunburst-centre-size').textContent"),
                             s.execute("return document.querySelector('.item-details .item-size').textContent"))
            screenshot(s, "e2e-results.png")

            # New scan goes back to the start screen with the folder still chosen.
            s.click(s.find(".storage-top .kit-button"))
            s.wait_for("const row = document.querySelector('.target-other');"
                       " return !!row && row.getAttribute('aria-pressed') === 'true';", 20)
            self.assertTrue(s.execute("return !!document.querySelector('.start-cancel')"))

            # A scan in progress: the whole system volume takes long enough to catch.
            s.click(s.find(".start-rows .target-row:first-child"))
            s.click(s.find(".start-scan"))
            s.wait_for("const t = document.querySelector('.scan-toast');"
                       " return !!t && t.textContent.startsWith('Scanning');", 30)
            screenshot(s, "e2e-scanning.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
