"""End to end: folders whose names are not valid UTF-8, in the real program
(build*/tessarine) under a private display, session bus and data folders,
driven through WebKitWebDriver (tests/e2e/webdriver.py).

Three folders sit side by side: b"bad\\xff\\xfename" (3 MiB), its look-alike
"bad\\ufffd\\ufffdname" (1 MiB, valid UTF-8 holding two U+FFFD) and the
Latin-1 b"lat1_\\xe9t\\xe9" (2 MiB). The list shows each legibly and apart.
For each in turn, as a user does it: open it from the list (the item panel
marks a name that is not valid text), add a file to it on disk and rescan it
by its shown path (the reply measures exactly that folder, the others stay as
they were), go back, mark it from the list and move it to the Trash through
the confirmation: exactly that folder lands in the Trash, the others stay on
disk. The program's path comes from $TESSARINE_BIN."""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import DIALOG_TEXT, ROW_NAMES, scan_from_start, screenshot  # noqa: E402
from tree_files import path_text  # noqa: E402
from tree_files import allocate, counted_size  # noqa: E402
from webdriver import ELEMENT_KEY, Environment, patience  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
MiB = 1024 * 1024

INVALID = b"bad\xff\xfename"
LOOK_ALIKE = "bad\ufffd\ufffdname".encode()
LATIN1 = b"lat1_\xe9t\xe9"
FOLDERS = [(INVALID, 3 * MiB), (LOOK_ALIKE, 1 * MiB), (LATIN1, 2 * MiB)]


def shown(native):
    """How the page shows a name or a path: each byte that is not valid text as "\\xHH"."""
    return re.sub("[\uef80-\uefff]", lambda m: "\\x%02X" % (ord(m.group()) - 0xEF00), path_text(native))


# The row of the child list whose name is shown as arguments[0], or null.
ROW = """
return Array.from(document.querySelectorAll('.child-list > li'))
    .find((li) => li.getAttribute('aria-label').startsWith(arguments[0] + ', ')) ?? null;
"""

# The button of the results' navigation whose text is arguments[0].
NAV_BUTTON = """
return Array.from(document.querySelectorAll('.results-nav button'))
    .find((b) => b.textContent === arguments[0]) ?? null;
"""


def element_id(element):
    return next(iter(element.values()))


def trash_records(data_home):
    """{original path as bytes: path in Trash/files} from the Trash's .trashinfo files."""
    trash = os.path.join(data_home, b"Trash")
    info = os.path.join(trash, b"info")
    records = {}
    for name in os.listdir(info) if os.path.isdir(info) else []:
        with open(os.path.join(info, name), "rb") as f:
            lines = f.read().splitlines()
        original = next(line[len(b"Path="):] for line in lines if line.startswith(b"Path="))
        records[urllib.parse.unquote_to_bytes(original)] = os.path.join(trash, b"files", name[:-len(b".trashinfo")])
    return records


class NamesThatAreNotText(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-names-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.fsencode(self.folder)
        for name, size in FOLDERS:
            allocate(os.path.join(self.root, name, b"data.bin"), size)

    def counted(self, name, files):
        """What the scan counts inside one of the folders: its files (the
        folder's own entry counts in its parent)."""
        return sum(counted_size(os.path.join(self.root, name, f)) for f in files)

    def child_totals(self, s):
        """{name's text form: total size} of the scanned folder's children, from tree_get."""
        reply = s.invoke("tree_get")["ok"]
        self.assertEqual(reply["tree"]["name"], path_text(self.root))
        return {c["name"]: c["total_size"] for c in reply["tree"]["children"]}

    def row(self, s, name):
        row = s.wait_for(ROW, 20, shown(name))
        return element_id(row)

    def open_and_rescan(self, s, name):
        """Opens the folder from the list, adds a file to it, rescans it by its shown path."""
        s.click(self.row(s, name))
        s.wait_for("return document.querySelector('.item-details .item-name')?.textContent === arguments[0]",
                   20, shown(name))
        full = os.path.join(self.root, name)
        self.assertEqual(s.execute("return document.querySelector('.item-details .item-path').title"), shown(full))
        mark = s.execute("return document.querySelector('.item-details .not-text-mark')?.textContent ?? null")
        self.assertEqual(mark, None if name == LOOK_ALIKE else "not valid text")
        screenshot(s, "e2e-names-%s.png" % name.hex())

        allocate(os.path.join(full, b"more.bin"), MiB)
        before = self.child_totals(s)
        s.click(element_id(s.wait_for(NAV_BUTTON, 20, "Rescan")))
        wanted = self.counted(name, [b"data.bin", b"more.bin"])
        deadline = time.monotonic() + patience(60)
        while self.child_totals(s).get(path_text(name)) != wanted:
            self.assertLess(time.monotonic(), deadline, "the rescan did not measure %r" % name)
            time.sleep(0.1)
        after = self.child_totals(s)
        for other in before:
            if other != path_text(name):
                self.assertEqual(after[other], before[other], other)
        s.wait_for("return !document.querySelector('.results-nav button')?.disabled", 30)
        s.click(element_id(s.wait_for(NAV_BUTTON, 20, "Back")))
        s.wait_for("return document.querySelector('.item-details .item-name')?.textContent === arguments[0]",
                   20, self.folder)

    def mark_and_move(self, s, data_home, name):
        """Marks the folder with its row's mark button and moves it to the Trash."""
        row = self.row(s, name)
        # The pointer may rest on this row already (the list moved under it):
        # away first, so that pointing at the row asks the safety check again.
        s.hover(s.find(".item-details"))
        s.hover(row)
        s.wait_for("return !!arguments[0].querySelector('.mark-button.can-mark')", 20, {ELEMENT_KEY: row})
        s.click(element_id(s.execute("return arguments[0].querySelector('.mark-button')", {ELEMENT_KEY: row})))
        s.wait_for("return document.querySelector('.trash-count')?.textContent === '1 item marked for deletion'", 20)

        s.click(s.find(".trash-bar .kit-button-danger"))
        confirm = s.wait_for(DIALOG_TEXT, 20, "Move 1 item to the Trash?")
        full = os.path.join(self.root, name)
        self.assertIn(shown(full), confirm)
        self.assertEqual("not valid text" in confirm, name != LOOK_ALIKE)
        screenshot(s, "e2e-names-confirm-%s.png" % name.hex())
        before = trash_records(data_home)
        s.click(s.find("[role=dialog] .dialog-buttons .kit-button-danger"))
        result = s.wait_for(DIALOG_TEXT, 60, "Moved 1 item to the Trash")
        self.assertNotIn("couldn't be moved", result)

        # Exactly the marked folder is in the Trash, whole; the others are on disk.
        records = trash_records(data_home)
        self.assertEqual(sorted(set(records) - set(before)), [full])
        self.assertTrue(os.path.exists(os.path.join(records[full], b"data.bin")))
        self.assertFalse(os.path.lexists(full))
        s.click(s.find("[role=dialog] .dialog-buttons .kit-button-primary"))
        s.wait_for("return !document.querySelector('[role=dialog]')", 20)
        s.wait_for(ROW_NAMES.replace("return ", "const r = ", 1) + " return !r.includes(arguments[0]);",
                   30, shown(name))

    def test_each_folder_is_rescanned_and_moved_by_its_shown_path(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            data_home = os.fsencode(env.env["XDG_DATA_HOME"])
            s.set_window_rect(width=1200, height=800)
            scan_from_start(s, self.folder)
            names = s.wait_for(ROW_NAMES.replace("return ", "const r = ", 1) + " return r.length >= 3 && r;", 20)
            # Largest first; each shown legibly, the look-alikes apart.
            self.assertEqual(names[:3], [shown(INVALID), shown(LATIN1), shown(LOOK_ALIKE)])
            self.assertEqual(names[0], "bad\\xFF\\xFEname")
            self.assertEqual(names[1], "lat1_\\xE9t\\xE9")
            self.assertEqual(names[2], "bad\ufffd\ufffdname")
            totals = self.child_totals(s)
            for name, _ in FOLDERS:
                self.assertEqual(totals[path_text(name)], self.counted(name, [b"data.bin"]))
            screenshot(s, "e2e-names-list.png")

            for i, (name, _size) in enumerate(FOLDERS):
                self.open_and_rescan(s, name)
                self.mark_and_move(s, data_home, name)
                for other, _size in FOLDERS[i + 1:]:
                    self.assertTrue(os.path.isdir(os.path.join(self.root, other)))
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
