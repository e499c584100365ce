"""End to end: moves to the Trash from the page of the real program
(build*/tessarine) under a private display, session bus and data folders,
driven through WebKitWebDriver (tests/e2e/webdriver.py).

TrashFromThePage scans a folder it made, asks trash_check about a movable
folder and a trash folder inside it, then moves both with a large file
through trash_items: the movable items land in the freedesktop Trash of the
environment's XDG_DATA_HOME with their .trashinfo records, the next tree_get
no longer shows them, and the trash folder is refused and left as it was.

TrashFlowInTheWindow does what a user does: picks the folder on the start
screen, marks three items with the list's mark buttons, one of which is then
removed from the disk behind the program's back, moves them with the marked
items' bar and its confirmation, and reads the result: two moved, the
vanished one listed as no longer existing, in the result dialog and no
toast beside it; the moved items are in the Trash,
and all three are gone from the list, the totals and the marks. Screenshots
of both dialogs are kept as test artefacts.

TrashBarInTheSmallestWindow marks an item at the window's smallest size in
German, Japanese and Arabic: the marked items' bar stays over the chart with
its move button whole and inside the window. Its screenshots also show an
Arabic folder name drawn on the chart.

HomeOutsideHome runs the program with HOME in the scanned folder, far from
/home: the home folder's row shows it protected, and trash_items refuses it
and its standard folders, moving nothing. The program's path comes from
$TESSARINE_BIN.

TrashWhereFileSystemsMeet (root only: it mounts) asks through the page about
items reached through other names and on other file systems: the data folder
holding the Trash, reached through a bind mount of the folder holding it and
through a link to that folder, is refused at trash_check and by trash_items
and stays; on vfat through FUSE (fusefat on a loop image) a file moves into
that file system's own Trash with its .trashinfo, and a folder, which fusefat
would empty as it renames it, is refused at the check with the reason the
move gives and stays whole, its row telling why in the page's language
(German here), and a folder swapped in at a file's name while the file is
moved again and again is never renamed; in a btrfs image, a folder
inside a subvolume is refused at the check with the reason the move gives,
and the subvolume itself with its own."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import DIALOG_TEXT, ROW_NAMES, pick_folder_and_scan, scan_from_start, screenshot  # noqa: E402
from reach_e2e_test import catalogue  # noqa: E402
from tree_files import allocate, write  # noqa: E402
from webdriver import Environment, patience  # noqa: E402

BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
MiB = 1024 * 1024
BRIDGE_READY = "return !!window.__TESSARINE__ && document.readyState === 'complete'"
# What the check and the move answer for a folder on a file system that cannot
# rename without replacing (vfat through FUSE): a code, which the page words.
FOLDER_MOVE_UNSAFE = {"code": "folder_move_unsafe"}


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


def entry_bytes(path):
    """What the folder entry at `path` itself occupies, by the listing's rule:
    its length, or its allocated blocks when fewer. A moved folder frees it
    too, and the walk counted it in the folder above."""
    st = os.lstat(path)
    return min(st.st_size, st.st_blocks * 512)


def make_folder(test):
    """A temporary folder, removed after the test: a folder of two files
    ("old"), a large file ("large.bin") and a folder to keep ("keep")."""
    folder = tempfile.mkdtemp(prefix="tessarine-e2e-trash-")
    test.addCleanup(shutil.rmtree, folder, True)
    allocate(os.path.join(folder, "old", "video.mkv"), 120 * MiB)
    write(os.path.join(folder, "old", "notes.txt"), 5000)
    allocate(os.path.join(folder, "large.bin"), 150 * MiB)
    allocate(os.path.join(folder, "keep", "disk.img"), 110 * MiB)
    return folder


def assert_moved_to_trash(test, data_home, folder):
    """make_folder's "old" and "large.bin" are whole in the Trash of
    `data_home`, with their records, and gone from `folder`; "keep" stays."""
    old = os.path.join(folder, "old")
    large = os.path.join(folder, "large.bin")
    records = trash_records(data_home)
    test.assertEqual(sorted(records), sorted([old, large]))
    test.assertEqual(os.path.getsize(os.path.join(records[old], "video.mkv")), 120 * MiB)
    test.assertEqual(os.path.getsize(os.path.join(records[old], "notes.txt")), 5000)
    test.assertEqual(os.path.getsize(records[large]), 150 * MiB)
    test.assertFalse(os.path.lexists(old))
    test.assertFalse(os.path.lexists(large))
    test.assertTrue(os.path.exists(os.path.join(folder, "keep", "disk.img")))


class TrashFromThePage(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)
        allocate(os.path.join(self.folder, ".Trash-1000", "files", "earlier.bin"), 130 * MiB)

    def scan(self, s, root=None):
        self.assertEqual(s.invoke("tree_initialize", {"path": root or self.folder}), {"ok": None})
        deadline = time.monotonic() + patience(60)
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

            old_entry = entry_bytes(old)
            reply = s.invoke("trash_items", {"paths": [old, system, large]})["ok"]
            self.assertEqual(reply["trashed"], [large, old])
            self.assertEqual(reply["trashed_bytes"], sizes["large.bin"] + sizes["old"] + old_entry)
            self.assertEqual(reply["failed"], [{"path": system, "reason": {"code": "system"}}])

            assert_moved_to_trash(self, data_home, self.folder)
            # The refused folder is untouched.
            self.assertEqual(os.listdir(system), ["earlier.bin"])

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



def row(name):
    """The CSS selector of a child-list row by its item's name."""
    return '.child-list > li[aria-label^="%s, "]' % name


class TrashFlowInTheWindow(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)
        allocate(os.path.join(self.folder, "gone.bin"), 140 * MiB)

    def mark(self, s, name):
        """Points at the row, waits for its mark button to offer marking, and clicks it."""
        s.hover(s.find(row(name)))
        button = row(name) + " .mark-button.can-mark"
        s.wait_for("return !!document.querySelector(arguments[0])", 20, button)
        s.click(s.find(button))
        s.wait_for("return document.querySelector(arguments[0])?.getAttribute('aria-pressed') === 'true'",
                   20, row(name) + " .mark-button.marked")

    def test_mark_items_and_move_them_to_the_trash(self):
        old = os.path.join(self.folder, "old")
        large = os.path.join(self.folder, "large.bin")
        gone = os.path.join(self.folder, "gone.bin")
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            data_home = env.env["XDG_DATA_HOME"]
            s.set_window_rect(width=1200, height=800)
            scan_from_start(s, self.folder)
            names = s.wait_for(ROW_NAMES.replace("return ", "const r = ", 1) + " return r.length >= 4 && r;", 20)
            self.assertEqual(names[:4], ["large.bin", "gone.bin", "old", "keep"])
            before = s.invoke("tree_get")["ok"]
            sizes = {c["name"]: c["total_size"] for c in before["tree"]["children"]}

            self.mark(s, "large.bin")
            self.mark(s, "old")
            self.mark(s, "gone.bin")
            s.wait_for("return document.querySelector('.trash-count')?.textContent"
                       " === '3 items marked for deletion'", 20)
            # Removed behind the program's back after it was marked.
            os.remove(gone)
            old_entry = entry_bytes(old)

            s.click(s.find(".trash-bar .kit-button-danger"))
            confirm = s.wait_for(DIALOG_TEXT, 20, "Move 3 items to the Trash?")
            for path in (large, old, gone):
                self.assertIn(path, confirm)
            screenshot(s, "e2e-trash-confirm.png")
            s.click(s.find("[role=dialog] .dialog-buttons .kit-button-danger"))

            result = s.wait_for(DIALOG_TEXT, 60, "Moved 2 items to the Trash")
            self.assertIn("1 item no longer existed and is no longer marked:" + gone, result)
            self.assertNotIn("couldn't be moved", result)
            self.assertRegex(result, r"They still take up 270(\.\d+)? MB on the disk\.")
            # The dialog alone tells what the move did.
            self.assertFalse(s.execute("return !!document.querySelector('.cleaned-up-toast')"))
            screenshot(s, "e2e-trash-result.png")

            assert_moved_to_trash(self, data_home, self.folder)

            # Done: the dialog goes, no mark is left, and the list has read the
            # tree again without the moved and the vanished items.
            s.click(s.find("[role=dialog] .dialog-buttons .kit-button-primary"))
            s.wait_for("return !document.querySelector('[role=dialog]')", 20)
            self.assertFalse(s.execute("return !!document.querySelector('.trash-bar')"))
            names = s.wait_for(ROW_NAMES.replace("return ", "const r = ", 1) +
                               " return !r.includes('old') && !r.includes('gone.bin') && r;", 30)
            self.assertEqual(names[0], "keep")
            self.assertNotIn("large.bin", names)
            after = s.invoke("tree_get")["ok"]
            self.assertEqual(after["tree"]["total_size"], before["tree"]["total_size"] -
                             sizes["large.bin"] - sizes["old"] - old_entry - sizes["gone.bin"])
            # Asked again, the vanished item is no longer in the scan.
            self.assertEqual(s.invoke("trash_check", {"path": gone}), {"ok": {"code": "not_in_scan"}})
            self.assertEqual(s.console_errors(), [])


# Where the marked items' bar and its buttons stand, and on how many lines the
# move button's text runs.
BAR_LAYOUT = """
const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const bar = document.querySelector('.trash-bar');
const move = bar.querySelector('.kit-button-danger');
const tops = new Set();
const walker = document.createTreeWalker(move, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
  const range = document.createRange();
  range.selectNodeContents(t);
  for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
}
return {window: [innerWidth, innerHeight], bar: box(bar), move: box(move),
        clear: box(bar.querySelector('.trash-clear')), moveLines: tops.size,
        moveCut: move.scrollWidth > move.clientWidth};
"""


class TrashBarInTheSmallestWindow(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)
        allocate(os.path.join(self.folder, "مستندات عربية", "تقرير.bin"), 140 * MiB)

    def test_move_button_whole_in_every_script(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            # Smaller than the window may be: it stops at its least size.
            s.set_window_rect(width=100, height=100)
            s.wait_for("return innerWidth === 700 && innerHeight === 560", 20)
            for code in ("de", "ja", "ar"):
                # A reload from inside a script can unload the page before the
                # script's answer is sent; WebDriver's own refresh waits for it.
                s.execute("localStorage.setItem('i18nextLng', arguments[0]); return true", code)
                s.refresh()
                s.wait_for("return document.documentElement.lang === arguments[0]"
                           " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30, code)
                # The menu bar, now in that language, may have another height.
                s.set_window_rect(width=100, height=100)
                s.wait_for("return innerWidth === 700 && innerHeight === 560", 20)
                pick_folder_and_scan(s, self.folder)
                s.wait_for("return document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
                           " && document.querySelectorAll('.child-list > li').length >= 4", 60)
                s.hover(s.find(row("large.bin")))
                button = row("large.bin") + " .mark-button.can-mark"
                s.wait_for("return !!document.querySelector(arguments[0])", 20, button)
                s.click(s.find(button))
                s.wait_for("return !!document.querySelector('.trash-bar')", 20)
                s.hover(s.find(".storage-header"))
                layout = s.execute(BAR_LAYOUT)
                left, top, right, bottom = layout["move"]
                bar_left, bar_top, bar_right, bar_bottom = layout["bar"]
                with self.subTest(code=code, layout=layout):
                    self.assertEqual(layout["window"], [700, 560])
                    self.assertGreaterEqual(left, bar_left)
                    self.assertLessEqual(right, bar_right)
                    self.assertLessEqual(right, 700)
                    self.assertLessEqual(bottom, 560)
                    self.assertEqual(layout["moveLines"], 1)
                    self.assertFalse(layout["moveCut"])
                    self.assertGreaterEqual(layout["clear"][0], bar_left)
                    self.assertLessEqual(layout["clear"][2], bar_right)
                screenshot(s, "e2e-trash-bar-%s-700x560.png" % code)
            self.assertEqual(s.console_errors(), [])


class HomeOutsideHome(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-home-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.home = os.path.join(self.folder, "srv", "user1")
        allocate(os.path.join(self.home, "Documents", "thesis.pdf"), 110 * MiB)
        allocate(os.path.join(self.home, "projects", "build.img"), 120 * MiB)

    def test_the_home_folder_is_protected_wherever_it_lies(self):
        documents = os.path.join(self.home, "Documents")
        projects = os.path.join(self.home, "projects")
        with Environment() as env:
            env.env["HOME"] = self.home
            with env.session(BINARY, ["--automation"]) as s:
                s.set_window_rect(width=1200, height=800)
                scan_from_start(s, os.path.join(self.folder, "srv"))
                s.wait_for(ROW_NAMES.replace("return ", "const r = ", 1) + " return r[0] === 'user1';", 20)

                # The home folder's row offers no mark: a padlock says why.
                s.hover(s.find(row("user1")))
                padlock = s.wait_for("return document.querySelector(arguments[0])?.getAttribute('aria-label')",
                                     20, row("user1") + " .mark-button.blocked")
                self.assertTrue(padlock.startswith(
                    "Can't be deleted: it's a home folder or one of its standard folders"), padlock)
                screenshot(s, "e2e-home-protected.png")

                self.assertEqual(s.invoke("trash_check", {"path": self.home}),
                                 {"ok": {"code": "user_folder"}})
                self.assertEqual(s.invoke("trash_check", {"path": projects}), {"ok": None})
                reply = s.invoke("trash_items", {"paths": [self.home, documents]})["ok"]
                self.assertEqual(reply["trashed"], [])
                self.assertEqual(reply["failed"], [{"path": self.home, "reason": {"code": "user_folder"}}])
                reply = s.invoke("trash_items", {"paths": [documents]})["ok"]
                self.assertEqual(reply["failed"], [{"path": documents, "reason": {"code": "user_folder"}}])

                self.assertTrue(os.path.exists(os.path.join(documents, "thesis.pdf")))
                self.assertEqual(trash_records(env.env["XDG_DATA_HOME"]), {})
                self.assertEqual(s.console_errors(), [])


def run(command):
    """Runs a shell command; its exit status and its output."""
    done = subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


class TrashWhereFileSystemsMeet(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount file systems")
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-mounts-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def mount(self, command, point):
        """Mounts with `command` (its mount point last) at `point`, unmounted after the test."""
        os.makedirs(point, exist_ok=True)
        status, out = run("%s '%s'" % (command, point))
        if status != 0:
            self.skipTest("cannot mount here: %s: %s" % (command, out))
        self.addCleanup(lambda: run("umount '%s' || umount -l '%s'" % (point, point)))

    scan = TrashFromThePage.scan

    def test_the_data_folder_through_a_bind_mount_and_through_a_link(self):
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(BRIDGE_READY, 30)
            data = env.env["XDG_DATA_HOME"]
            holder = os.path.dirname(data)
            write(os.path.join(holder, "movable", "f"), 3000)
            bound = os.path.join(self.folder, "bound")
            self.mount("mount --bind '%s'" % holder, bound)
            linked = os.path.join(self.folder, "linked")
            os.symlink(holder, linked)
            self.scan(s, holder)
            direct = s.invoke("trash_check", {"path": data})["ok"]
            self.assertEqual(direct, {"code": "holds_trash"})
            for root in (bound, linked):
                with self.subTest(root=root):
                    self.scan(s, root)
                    alias = os.path.join(root, os.path.basename(data))
                    self.assertEqual(s.invoke("trash_check", {"path": alias}), {"ok": direct})
                    self.assertEqual(s.invoke("trash_check", {"path": os.path.join(root, "movable")}),
                                     {"ok": None})
                    reply = s.invoke("trash_items", {"paths": [alias]})["ok"]
                    self.assertEqual(reply["trashed"], [])
                    self.assertEqual(reply["failed"], [{"path": alias, "reason": direct}])
                    self.assertTrue(os.path.isdir(os.path.join(data, "com.tessarine")))
                    self.assertEqual(trash_records(data), {})
            self.assertEqual(s.console_errors(), [])

    def mount_image(self, name, size, make, mount):
        """An image of `size` made by `make` and mounted by `mount` (each a
        command, the image's path last, then the mount point's); the mount
        point. Skips the test where the tools are missing."""
        tools = [make.split()[0], mount.split()[0]]
        if run(" && ".join("command -v %s" % tool for tool in tools))[0] != 0:
            self.skipTest("%s is missing" % " or ".join(tools))
        image = os.path.join(self.folder, name + ".img")
        status, out = run("truncate -s %s '%s' && %s '%s'" % (size, image, make, image))
        self.assertEqual(status, 0, out)
        point = os.path.join(self.folder, name)
        self.mount("%s '%s'" % (mount, image), point)
        return point

    def test_a_move_on_fuse_vfat_lands_in_its_own_trash(self):
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing")
        point = self.mount_image("fat", "160M", "mkfs.vfat", "fusefat -o rw+")
        write(os.path.join(point, "old", "notes.txt"), 5000)
        # Large enough to be a node of the tree, which a move takes.
        big = 104857600
        write(os.path.join(point, "big.bin"), big)
        item = os.path.join(point, "big.bin")
        folder = os.path.join(point, "old")
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(BRIDGE_READY, 30)
            self.scan(s, point)
            self.assertEqual(s.invoke("trash_check", {"path": item}), {"ok": None})
            # The folder is refused at the check with the reason the move gives.
            refused = s.invoke("trash_check", {"path": folder})["ok"]
            self.assertEqual(refused, FOLDER_MOVE_UNSAFE)
            reply = s.invoke("trash_items", {"paths": [item, folder]})["ok"]
            self.assertEqual(reply["trashed"], [item])
            self.assertEqual(reply["failed"], [{"path": folder, "reason": refused}])
            trash = os.path.join(point, ".Trash-%d" % os.geteuid())
            self.assertEqual(os.path.getsize(os.path.join(trash, "files", "big.bin")), big)
            with open(os.path.join(trash, "info", "big.bin.trashinfo"), encoding="utf-8") as f:
                record = f.read().splitlines()
            self.assertEqual(record[0], "[Trash Info]")
            self.assertIn("Path=" + urllib.parse.quote(item), record)
            self.assertFalse(os.path.lexists(item))
            self.assertFalse(os.path.lexists(os.path.join(trash, "info", "old.trashinfo")))
            # Looked at past the kernel's cache of names (one second by default).
            time.sleep(1.5)
            self.assertEqual(os.path.getsize(os.path.join(folder, "notes.txt")), 5000)
            self.assertEqual(s.console_errors(), [])

    def test_a_folder_on_fuse_vfat_tells_why_in_the_pages_language(self):
        """In German, a folder on vfat through FUSE shows the padlock with the
        catalogue's German reason, and nothing of the program's own words."""
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing")
        point = self.mount_image("fat", "32M", "mkfs.vfat", "fusefat -o rw+")
        write(os.path.join(point, "Alte Fotos", "bild.jpg"), 5000)
        words = catalogue("de")
        reason = words["contextMenu"]["cantTrash"].replace("{{reason}}", words["trash"]["reason"]["folder_move_unsafe"])
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.set_window_rect(width=1200, height=800)
            s.wait_for(BRIDGE_READY, 30)
            s.execute("localStorage.setItem('i18nextLng', 'de'); return true")
            s.refresh()
            s.wait_for("return document.documentElement.lang === 'de'"
                       " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
            pick_folder_and_scan(s, point)
            s.wait_for(ROW_NAMES.replace("return ", "const r = ", 1) + " return r.includes('Alte Fotos');", 60)
            s.hover(s.find(row("Alte Fotos")))
            padlock = s.wait_for("return document.querySelector(arguments[0])?.getAttribute('aria-label')",
                                 20, row("Alte Fotos") + " .mark-button.blocked")
            self.assertEqual(padlock, "%s. %s" % (reason, words["sidebar"]["openToFind"]))
            # Its tip, as the user reads it.
            s.hover(s.find(row("Alte Fotos") + " .mark-button.blocked"))
            tip = s.wait_for("return document.querySelector('.row-tip')?.textContent", 20)
            self.assertEqual(tip, padlock)
            screenshot(s, "e2e-trash-fat-folder-de.png")
            self.assertTrue(os.path.exists(os.path.join(point, "Alte Fotos", "bild.jpg")))
            self.assertEqual(s.console_errors(), [])

    def test_a_folder_swapped_in_on_fuse_vfat_is_never_renamed(self):
        """While the page moves a file again and again, another thread keeps
        putting a folder holding a file at its name and taking it away: the
        move answers moved, missing or changed, never renames the folder
        (which fusefat would empty) and never sends one to the Trash."""
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing")
        point = self.mount_image("fat", "160M", "mkfs.vfat", "fusefat -o rw+")
        big = 104857600
        item = os.path.join(point, "big.bin")
        aside = os.path.join(point, "aside.bin")
        write(item, big)
        trash = os.path.join(point, ".Trash-%d" % os.geteuid())
        lost = []
        swapped = [0]
        stop = threading.Event()
        racing = threading.Event()  # set while the page moves the file
        cycle = threading.Lock()    # held through one swap, the file back at its name after

        def swap():
            while not stop.is_set():
                if not racing.wait(0.05):
                    continue
                with cycle:
                    if not racing.is_set():
                        continue
                    try:
                        os.rename(item, aside)
                    except FileNotFoundError:
                        continue  # in the Trash until the test puts it back
                    try:
                        os.mkdir(item)
                        marker = os.path.join(item, "marker")
                        with open(marker, "w") as f:
                            f.write("kept")
                        os.remove(marker)
                        remove_folder(item)
                        swapped[0] += 1
                    except OSError as e:
                        lost.append(repr(e))
                    try:
                        os.rename(aside, item)
                    except OSError as e:
                        lost.append(repr(e))
                        stop.set()

        def remove_folder(folder):
            # fusefat, serving several requests at once, now and then
            # refuses to remove a folder that another request has just
            # looked at (EPERM); a moment later it removes it.
            for _ in range(100):
                try:
                    os.rmdir(folder)
                    return
                except PermissionError:
                    time.sleep(0.02)
            os.rmdir(folder)

        outcomes = {}
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(BRIDGE_READY, 30)
            swapper = threading.Thread(target=swap)
            swapper.start()
            try:
                for _ in range(25):
                    self.assertEqual(lost, [])
                    self.assertTrue(os.path.isfile(item))
                    # Scanned anew while the file stands, then moved while
                    # the folder comes and goes. A scan of the folder already
                    # scanned is kept as it is, and a move that found the
                    # file gone took it out of that tree: another folder is
                    # scanned between, so that each round starts afresh.
                    self.scan(s, self.folder)
                    self.scan(s, point)
                    racing.set()
                    reply = s.invoke("trash_items", {"paths": [item]})["ok"]
                    racing.clear()
                    with cycle:
                        pass
                    for failed in reply["failed"]:
                        outcomes[failed["reason"]["code"]] = outcomes.get(failed["reason"]["code"], 0) + 1
                        self.assertIn(failed["reason"]["code"], ("missing", "changed"), failed)
                    if reply["trashed"]:
                        outcomes["moved"] = outcomes.get("moved", 0) + 1
                        moved = os.path.join(trash, "files", "big.bin")
                        self.assertTrue(os.path.isfile(moved))
                        os.rename(moved, item)
                        os.remove(os.path.join(trash, "info", "big.bin.trashinfo"))
            finally:
                stop.set()
                swapper.join()
            self.assertEqual(s.console_errors(), [])
        print("outcomes %s, folders swapped in %d" % (outcomes, swapped[0]), file=sys.stderr)
        self.assertEqual(lost, [])
        self.assertGreater(swapped[0], 0)
        files = os.path.join(trash, "files")
        for name in os.listdir(files) if os.path.isdir(files) else []:
            self.assertFalse(os.path.isdir(os.path.join(files, name)), name)

    def test_a_subvolume_item_is_refused_at_the_check_as_at_the_move(self):
        point = self.mount_image("btrfs", "160M", "mkfs.btrfs -q", "mount -o loop")
        status, out = run("cd '%s' && btrfs -q subvolume create sub && mkdir -p sub/dir plain/dir"
                          " && head -c 6000 /dev/zero > sub/dir/f && head -c 5000 /dev/zero > plain/dir/f" % point)
        self.assertEqual(status, 0, out)
        sub = os.path.join(point, "sub")
        inside = os.path.join(sub, "dir")
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            s.wait_for(BRIDGE_READY, 30)
            self.scan(s, point)
            self.assertEqual(s.invoke("trash_check", {"path": sub}), {"ok": {"code": "subvolume"}})
            checked = s.invoke("trash_check", {"path": inside})["ok"]
            self.assertEqual(checked, {"code": "cross_device"})
            reply = s.invoke("trash_items", {"paths": [inside, os.path.join(point, "plain", "dir")]})["ok"]
            self.assertEqual(reply["failed"], [{"path": inside, "reason": checked}])
            self.assertEqual(reply["trashed"], [os.path.join(point, "plain", "dir")])
            self.assertTrue(os.path.exists(os.path.join(inside, "f")))
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
