"""End to end: moves to the Trash from the page of the real program
(build*/tessarine) under a private display, session bus and data folders,
driven through WebKitWebDriver (tests/e2e/webdriver.py). The test scans a
folder it made, asks trash_check about a movable folder and a trash folder
inside it, then moves both with a large file through trash_items: the
movable items land in the freedesktop Trash of the environment's
XDG_DATA_HOME with their .trashinfo records, the next tree_get no longer
shows them, and the trash folder is refused and left as it was. The
program's path comes from $TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_files import allocate, write  # noqa: E402
from webdriver import Environment  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
MiB = 1024 * 1024
BRIDGE_READY = "return !!window.__TESSARINE__ && document.readyState === 'complete'"


def trash_records(data_home):
    """{original path: path in Trash/files} from the Trash's .trashinfo files."""
    trash = os.path.join(data_home, "Trash")
    records = {}
    info = os.path.join(trash, "info")
    for name in os.listdir(info) if os.path.isdir(info) else []:
        with open(os.path.join(info, name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        assert lines[0] == "[Trash Info]", lines
        original = next(line[len("Path="):] for line in lines if line.startswith("Path="))
        assert any(line.startswith("DeletionDate=") for line in lines), lines
        records[urllib.parse.unquote(original)] = os.path.join(trash, "files", name[:-len(".trashinfo")])
    return records


class TrashFromThePage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-trash-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        allocate(os.path.join(self.folder, "old", "video.mkv"), 120 * MiB)
        write(os.path.join(self.folder, "old", "notes.txt"), 5000)
        allocate(os.path.join(self.folder, "large.bin"), 150 * MiB)
        allocate(os.path.join(self.folder, "keep", "disk.img"), 110 * MiB)
        allocate(os.path.join(self.folder, ".Trash-1000", "files", "earlier.bin"), 130 * MiB)

    def scan(self, s):
        self.assertEqual(s.invoke("tree_initialize", {"path": self.folder}), {"ok": None})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            reply = s.invoke("tree_get")["ok"]
            if reply and reply["completed"]:
                return reply
            time.sleep(0.05)
        self.fail("the scan did not complete")

    def test_check_then_move_from_the_page(self):
        old = os.path.join(self.folder, "old")
        large = os.path.join(self.folder, "large.bin")
        system = os.path.join(self.folder, ".Trash-1000", "files")
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            data_home = env.env["XDG_DATA_HOME"]
            s.wait_for(BRIDGE_READY, 30)
            before = self.scan(s)
            names = [c["name"] for c in before["tree"]["children"]]
            for name in ("old", "large.bin", "keep", ".Trash-1000"):
                self.assertIn(name, names)
            sizes = {c["name"]: c["total_size"] for c in before["tree"]["children"]}

            self.assertEqual(s.invoke("trash_check", {"path": old}), {"ok": None})
            self.assertEqual(s.invoke("trash_check", {"path": system}), {"ok": {"code": "system"}})
            self.assertEqual(s.invoke("trash_check", {"path": self.folder}),
                             {"ok": {"code": "scan_root"}})

            reply = s.invoke("trash_items", {"paths": [old, system, large]})["ok"]
            self.assertEqual(reply["trashed"], [large, old])
            self.assertEqual(reply["trashed_bytes"], sizes["large.bin"] + sizes["old"])
            self.assertEqual(reply["failed"], [{"path": system, "reason": {"code": "system"}}])

            # In the environment's Trash, whole, with their records.
            records = trash_records(data_home)
            self.assertEqual(sorted(records), sorted([old, large]))
            self.assertEqual(os.path.getsize(os.path.join(records[old], "video.mkv")), 120 * MiB)
            self.assertEqual(os.path.getsize(os.path.join(records[old], "notes.txt")), 5000)
            self.assertEqual(os.path.getsize(records[large]), 150 * MiB)
            self.assertFalse(os.path.lexists(old))
            self.assertFalse(os.path.lexists(large))
            # The refused folder is untouched.
            self.assertEqual(os.listdir(system), ["earlier.bin"])
            self.assertTrue(os.path.exists(os.path.join(self.folder, "keep", "disk.img")))

            after = s.invoke("tree_get")["ok"]
            names = [c["name"] for c in after["tree"]["children"]]
            self.assertNotIn("old", names)
            self.assertNotIn("large.bin", names)
            self.assertIn("keep", names)
            self.assertEqual(after["tree"]["total_size"],
                             before["tree"]["total_size"] - reply["trashed_bytes"])

            # A second look at a moved item: gone from the scan.
            self.assertEqual(s.invoke("trash_check", {"path": old}), {"ok": {"code": "not_in_scan"}})
            self.assertEqual(s.invoke("item_actions", {"path": old}),
                             {"error": "preview_unavailable", "type": "string"})
            self.assertEqual(s.console_errors(), [])
            s.screenshot("trash-from-the-page.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
