"""The Debian package as a user gets it: built by CPack from the build folder,
unpacked into a temporary root (dpkg-deb -x), checked there with the tools
desktops use (desktop-file-validate, appstreamcli), and its program started
from that root in a real window, where it answers a command through the page's
bridge. The window, framed by a window manager that draws its icon, is saved
as installed-window.png among the test artefacts. Installed by dpkg into a
root of its own, then removed and purged, the package takes away on purge the
folder the program made as root, and only that.

Environment (set by CMake): TESSARINE_CPACK_CONFIG, the build's
CPackConfig.cmake; TESSARINE_INSTALLED_PROGRAM, the program the build
elevates; TESSARINE_ARTIFACTS. Run alone: package_test.py."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from webdriver import Environment, artifacts_dir, patience  # noqa: E402

APP_ID = "com.tessarine"
VERSION = "1.0.2"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
BRIDGE_READY = "return !!window.__TESSARINE__ && document.readyState === 'complete'"


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)


def control_field(deb, name):
    return run(["dpkg-deb", "--field", deb, name]).stdout.strip()


def package_names(relation):
    """The package names of a Depends-style field (versions and arches dropped)."""
    names = set()
    for item in relation.split(","):
        for alternative in item.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tessarine-package-")
        built = run(["cpack", "-G", "DEB", "--config", os.environ["TESSARINE_CPACK_CONFIG"],
                     "-B", cls.work])
        if built.returncode != 0:
            raise AssertionError("cpack failed:\n" + built.stdout + built.stderr)
        cls.deb = os.path.join(cls.work, "tessarine_%s_amd64.deb" % VERSION)
        cls.root = os.path.join(cls.work, "root")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError("dpkg-deb -x failed:\n" + unpacked.stderr)
        cls.binary = os.path.join(cls.root, "usr", "bin", "tessarine")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_control_fields_and_dependencies(self):
        self.assertEqual(control_field(self.deb, "Package"), "tessarine")
        self.assertEqual(control_field(self.deb, "Version"), VERSION)
        self.assertEqual(control_field(self.deb, "Architecture"), "amd64")
        self.assertEqual(control_field(self.deb, "Recommends"), "pkexec")
        depends = package_names(control_field(self.deb, "Depends"))
        self.assertIn("libwebkit2gtk-4.1-0", depends)
        self.assertIn("libgtk-3-0", depends)
        # Every library the program links comes from a package it depends on
        # (dpkg-shlibdeps found them; here the other way round, by ldd).
        listing = run(["dpkg-query", "--show", "--showformat=${db:Status-Abbrev}|${Package}|${Provides}\\n"])
        installed = {}  # installed package: the names it provides
        for line in listing.stdout.splitlines():
            status, name, provides = line.split("|", 2)
            if status.startswith("ii"):
                installed[name] = package_names(provides)
        resolved = run(["ldd", self.binary]).stdout
        self.assertNotIn("not found", resolved)
        needed = re.findall(r"NEEDED\s+(\S+)", run(["objdump", "-p", self.binary]).stdout)
        self.assertTrue(needed)
        paths = {}  # library: the paths it is known by (dpkg may list either)
        for library in needed:
            match = re.search(r"^\s*" + re.escape(library) + r" => (\S+)", resolved, re.M)
            self.assertIsNotNone(match, library)
            paths[library] = {match.group(1), os.path.realpath(match.group(1))}
        # One query for all: dpkg-query reads its whole database for each call.
        owners = {}
        searched = run(["dpkg-query", "--search", *sorted(set().union(*paths.values()))])
        for line in searched.stdout.splitlines():
            package, path = line.split(": ", 1)
            owners[path] = package.split(":")[0]
        for library, known in paths.items():
            found = {owners[p] for p in known if p in owners}
            self.assertEqual(len(found), 1, library)
            package = found.pop()
            # The dependency may name the package or a name it provides
            # (libspdlog1.10 provides libspdlog1.10-fmt9).
            self.assertTrue(({package} | installed.get(package, set())) & depends, library)
        # Each dependency is installed here, or provided by a package that is.
        provided = set().union(*installed.values())
        for name in depends:
            self.assertTrue(name in installed or name in provided, name)

    def test_files_all_belong_to_the_package(self):
        files = sorted(os.path.relpath(os.path.join(d, f), self.root)
                       for d, _, names in os.walk(self.root) for f in names)
        expected = ["usr/bin/tessarine",
                    "usr/share/applications/%s.desktop" % APP_ID,
                    "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
                    "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                    "usr/share/polkit-1/actions/%s.policy" % APP_ID]
        expected += ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES]
        self.assertEqual(files, sorted(expected))
        # No configuration files, and one maintainer script (postrm, for the
        # purge): removing the package removes every file it brought (the
        # desktop's caches follow through their own packages' triggers).
        control = run(["dpkg-deb", "--ctrl-tarfile", self.deb])
        members = run(["tar", "-tv"], input=control.stdout).stdout.splitlines()
        modes = {line.split()[-1].lstrip("./"): line.split()[0] for line in members
                 if line.split()[-1] not in ("./", ".")}
        self.assertEqual(sorted(modes), ["control", "md5sums", "postrm"])
        self.assertEqual(modes["postrm"], "-rwxr-xr-x")
        for size in ICON_SIZES:
            with open(os.path.join(self.root, "usr/share/icons/hicolor/%dx%d/apps/%s.png"
                                   % (size, size, APP_ID)), "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")),
                             (size, size))

    def test_purge_removes_the_programs_root_folder_and_nothing_of_users(self):
        """Installed by dpkg into a root of its own (a database of its own
        there; the scripts run outside a chroot, with DPKG_ROOT naming that
        root): removing the package keeps the folder the installing side of
        updates made, purging takes it away, and the user's own folders and
        the system's other caches stay."""
        if os.geteuid() != 0:
            self.skipTest("dpkg installs as root")
        root = os.path.join(self.work, "installed")
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", "updates"))
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", "info"))
        open(os.path.join(root, "var", "lib", "dpkg", "status"), "w").close()
        dpkg = ["dpkg", "--root=" + root, "--log=/dev/null", "--force-script-chrootless", "--force-depends"]
        done = run(dpkg + ["--install", self.deb])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr", "bin", "tessarine")))
        cache = os.path.join(root, "var", "cache", "tessarine")
        os.makedirs(cache, mode=0o700)
        kept = [os.path.join(root, "home", "ann", ".config", APP_ID, "settings.json"),
                os.path.join(root, "home", "ann", ".local", "share", APP_ID, "ai-answers-v1.json"),
                os.path.join(root, "root", ".config", APP_ID, "settings.json"),
                os.path.join(root, "var", "cache", "apt", "pkgcache.bin")]
        for path in kept + [os.path.join(cache, "update-0123456789abcdef.deb")]:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("x")

        done = run(dpkg + ["--remove", "tessarine"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(os.path.exists(os.path.join(root, "usr", "bin", "tessarine")))
        self.assertTrue(os.path.isdir(cache))
        done = run(dpkg + ["--purge", "tessarine"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(os.path.lexists(cache))
        for path in kept:
            self.assertTrue(os.path.isfile(path), path)

    def test_polkit_actions_name_the_installed_program(self):
        import xml.etree.ElementTree as ET
        policy = ET.parse(os.path.join(self.root, "usr/share/polkit-1/actions/%s.policy" % APP_ID))
        actions = {}
        for action in policy.getroot().iter("action"):
            notes = {a.get("key"): a.text for a in action.iter("annotate")}
            # The program the build elevates: /usr/bin/tessarine as shipped,
            # the test build's own place in a build made for testing.
            self.assertEqual(notes["org.freedesktop.policykit.exec.path"],
                             os.environ.get("TESSARINE_INSTALLED_PROGRAM", "/usr/bin/tessarine"))
            actions[action.get("id")] = notes["org.freedesktop.policykit.exec.argv1"]
            self.assertEqual(action.find("defaults/allow_active").text, "auth_admin")
        self.assertEqual(actions, {"com.tessarine.measure-as-admin": "--measure-as-admin",
                                   "com.tessarine.install-update": "--install-update"})

    def test_desktop_entry_and_metainfo_validate(self):
        desktop = os.path.join(self.root, "usr/share/applications/%s.desktop" % APP_ID)
        checked = run(["desktop-file-validate", desktop])
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        with open(desktop) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin", entry["Exec"]), os.X_OK))
        # The whole installed tree: metainfo, its launchable desktop entry and
        # the icons. The identifier com.tessarine is a reverse domain name of
        # two labels; AppStream warns below three, which this program's fixed
        # identity cannot follow, so that one warning counts as information.
        checked = run(["appstreamcli", "validate-tree", "--no-net", "--pedantic",
                       "--override=cid-desktopapp-is-not-rdns=info", self.root])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("W:", checked.stdout)
        self.assertNotIn("E:", checked.stdout)

    def test_installed_program_answers_in_its_window(self):
        with Environment() as env:
            manager = None
            if shutil.which("openbox"):
                # A window manager frames the window and draws its icon.
                manager = subprocess.Popen(["openbox", "--sm-disable"], env=env.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                with env.session(self.binary, ["--automation"]) as s:
                    s.wait_for(BRIDGE_READY)
                    self.assertEqual(s.invoke("plugin:app|version"), {"ok": VERSION})
                    s.wait_for("return document.body.innerText.includes('%s')" % VERSION)
                    self.assertEqual(s.console_errors(), [])
                    # The program's own icon in several sizes, not the 32 x 32
                    # fallback alone (an X server may refuse the largest).
                    icons = self.window_icon_sizes(env)
                    for size in (16, 32, 48, 64, 128):
                        self.assertIn((size, size), icons)
                    if manager is not None:
                        self.save_screenshot(env)
            finally:
                if manager is not None:
                    manager.terminate()
                    manager.wait(timeout=10)

    def window_icon_sizes(self, env, timeout=20):
        """The sizes in _NET_WM_ICON of the program's top-level window."""
        deadline = time.monotonic() + patience(timeout)
        while time.monotonic() < deadline:
            tree = run(["xwininfo", "-root", "-tree"], env=env.env).stdout
            for window in re.findall(r"(0x[0-9a-f]+) \"Tessarine\": \(\"tessarine\" \"Tessarine\"\)", tree):
                shown = run(["xprop", "-id", window, "_NET_WM_ICON"], env=env.env).stdout
                sizes = [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", shown)]
                if sizes:
                    return sizes
            time.sleep(0.2)
        self.fail("the program's window has no icon")

    def save_screenshot(self, env, timeout=20):
        """Saves the focused window with the manager's frame once the page
        shows in it: the web view paints a moment after the page is ready."""
        path = os.path.join(artifacts_dir(), "installed-window.png")
        probe = os.path.join(self.work, "window.ppm")
        deadline = time.monotonic() + patience(timeout)
        failed = ""
        while time.monotonic() < deadline:
            # A grab can fail for a moment ("no image grabbed: Resource
            # temporarily unavailable" on a loaded machine): tried again.
            taken = run(["scrot", "--overwrite", "--focused", "--border", probe], env=env.env)
            if taken.returncode != 0:
                failed = taken.stderr
            elif self.shows_ink(probe):
                run(["scrot", "--overwrite", "--focused", "--border", path], env=env.env)
                print("the installed program's window:", path)
                return
            time.sleep(0.2)
        self.fail("the window shows no page" + (": the last grab failed: " + failed if failed else ""))

    @staticmethod
    def shows_ink(ppm):
        """Whether the picture's middle (below the title and menu bars, inside
        the frame's borders) holds the page's dark text colour."""
        with open(ppm, "rb") as f:
            data = f.read()
        fields, at = [], 0
        while len(fields) < 4:  # P6, width, height, maximum, comments skipped
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        width, height = int(fields[1]), int(fields[2])
        pixels = data[at + 1:]
        for row in range(height // 4, height * 3 // 4):
            line = pixels[row * width * 3:(row + 1) * width * 3]
            if any(max(line[i:i + 3]) < 60 for i in range(30, len(line) - 30, 3)):
                return True
        return False


if __name__ == "__main__":
    unittest.main()
