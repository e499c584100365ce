"""End to end: a folder the scan could not measure exactly, told in the real
program (build*/tessarine) by its own reason, driven through WebKitWebDriver
(tests/e2e/webdriver.py).

FolderChangedDuringTheScan scans a folder of 20,000 subfolders beside one
whose subfolders a helper process makes and removes without pause, and one
the program may not read (it runs without root's power over file
permissions). The walk's last look finds the busy folder's subfolders still
moving after its last round, and tells it as changed during the scan; where
a scan happened to see it settle, the test scans again, a bounded number of
times. Then, in English, German, Japanese and Arabic at the window's least
size: the finish notice's details tell the folder that could not be read and
the folder that changed, each in its own sentence of the page's catalogue;
the busy folder's panel tells what happened with Rescan and no administrator
scan, and the unreadable one's still offers "Scan as administrator".
Screenshots of each are kept. The program's path comes from $TESSARINE_BIN."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import PICK_FOLDER, screenshot  # noqa: E402
from reach_e2e_test import BINARY, OUTSIDE, catalogue, click, row, window_of, without_permission_bypass  # noqa: E402
from tree_files import allocate  # noqa: E402
from webdriver import Environment  # noqa: E402

MiB = 1024 * 1024
# Scans until the busy folder is told; each takes well under a second here.
SCANS = 20

# Makes and removes subfolders of argv[1] until it is stopped.
CHURN = """
import os, sys
n = 0
while True:
    try:
        os.mkdir(os.path.join(sys.argv[1], "n%d" % n))
        if n:
            os.rmdir(os.path.join(sys.argv[1], "n%d" % (n - 1)))
    except OSError:
        pass
    n += 1
"""

DETAILS = "return [...document.querySelectorAll('.toast-details p')].map((p) => p.textContent)"
PANEL = """
const panel = document.querySelector('.unreadable-panel');
return panel && {text: panel.querySelector('.unreadable-text').textContent,
                 buttons: [...panel.querySelectorAll('button')].map((b) => b.textContent)};
"""


class FolderChangedDuringTheScan(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-reasons-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "scanned")
        # Enough folders that each round of the last look takes longer than
        # a tick of the file system's coarse change stamps.
        for a in range(100):
            for b in range(200):
                os.makedirs(os.path.join(self.root, "bulk", "a%d" % a, "b%d" % b))
        allocate(os.path.join(self.root, "keep.bin"), 60 * MiB)
        # Large enough to have a row of its own.
        self.busy = os.path.join(self.root, "Busy")
        allocate(os.path.join(self.busy, "data.bin"), 60 * MiB)
        self.private = os.path.join(self.root, "Private")
        allocate(os.path.join(self.private, "secret.bin"), 10 * MiB)
        os.chmod(self.private, 0)
        self.addCleanup(os.chmod, self.private, 0o755)
        self.binary = without_permission_bypass(self.folder)
        churn = subprocess.Popen([sys.executable, "-c", CHURN, self.busy])
        self.addCleanup(churn.wait)
        self.addCleanup(churn.send_signal, signal.SIGKILL)

    def scan_until_told(self, s, changed):
        """Scans the root (again) until the finish notice tells the busy folder."""
        for _ in range(SCANS):
            s.wait_for("return document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
                       " && !!document.querySelector('.scan-toast-finish .toast-unreadable')", 60)
            click(s, ".toast-unreadable")
            s.wait_for("return !!document.querySelector('.toast-details')", 10)
            details = s.execute(DETAILS)
            if changed in details:
                return details
            # The notice of this scan goes first, so the next one is the next scan's.
            click(s, ".toast-dismiss")
            s.wait_for("return !document.querySelector('.scan-toast-finish')", 10)
            click(s, ".results-nav .kit-button:last-child")
        self.fail("the busy folder was never told as changed in %d scans" % SCANS)

    def test_each_reason_in_its_own_sentence(self):
        width, height, scale = 700, 560, 1
        with Environment() as env, env.session(self.binary, ["--automation"]) as s:
            window_of(s, width, height, scale)
            for code in ("en", "de", "ja", "ar"):
                with self.subTest(code=code):
                    words = catalogue(code)
                    toast, folder = words["toast"], words["unreadable"]
                    # One folder of each: the forms of one, the count written as a figure.
                    one = lambda text: text.replace("{{count}}", "1")  # noqa: E731
                    unread = one(toast.get("unreadable_one", toast["unreadable_other"]))
                    changed = one(toast.get("changed_one", toast["changed_other"]))
                    tag = "%s-%dx%d-scale%s" % (code, width, height, scale)

                    s.execute("localStorage.setItem('i18nextLng', arguments[0]); return true", code)
                    s.refresh()
                    s.wait_for("return document.documentElement.lang === arguments[0]"
                               " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30, code)
                    window_of(s, width, height, scale)
                    self.assertTrue(s.execute(PICK_FOLDER, self.root))
                    click(s, ".target-other")
                    s.wait_for("return document.querySelector('.target-other .target-hint')?.title === arguments[0]",
                               10, self.root)
                    click(s, ".start-scan")
                    details = self.scan_until_told(s, changed)
                    self.assertEqual(details, [unread, changed])
                    self.assertEqual(s.execute(OUTSIDE), [], "finish notice")
                    screenshot(s, "e2e-reasons-finished-%s.png" % tag)

                    s.execute("document.querySelector(arguments[0]).click(); return true", row("Busy"))
                    s.wait_for("return !!document.querySelector('.unreadable-panel')", 20)
                    self.assertEqual(s.execute(PANEL), {"text": folder["folderChanged"],
                                                        "buttons": [words["actions"]["rescan"]]})
                    self.assertEqual(s.execute(OUTSIDE), [], "changed folder's panel")
                    screenshot(s, "e2e-reasons-changed-%s.png" % tag)

                    click(s, ".chart-crumb-root")
                    s.wait_for("return !!document.querySelector(arguments[0])", 20, row("Private"))
                    s.execute("document.querySelector(arguments[0]).click(); return true", row("Private"))
                    s.wait_for("return !!document.querySelector('.unreadable-panel button')", 20)
                    self.assertEqual(s.execute(PANEL), {"text": folder["folderAdmin"],
                                                        "buttons": [folder["scanAsAdmin"]]})
                    screenshot(s, "e2e-reasons-unreadable-%s.png" % tag)
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main()
