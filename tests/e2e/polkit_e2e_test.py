"""End to end through a real polkit: the two things the program does as root,
asked for by an unprivileged user through /usr/bin/pkexec and the polkit
daemon, as on a desktop.

Set up as root (skipped otherwise): a system D-Bus when none runs, polkitd,
the program's own polkit actions (packaging/com.tessarine.policy.in naming a
copy of the program that both users can run) and a rules file that grants
those actions without a password to one test user and refuses them to
another. Then, as those users:
- the real window scans a folder holding a folder only root may read and
  measures it through "Scan as administrator": the merged totals equal an
  independent walk's (each inode counted once);
- the measuring mode refuses an exchange folder swapped for a link after
  the prompt, and writes nothing where the link points;
- the refused user gets pkexec's refusal;
- the installing mode refuses a package swapped after the user's side
  verified it and installs nothing; the signed package it then installs for
  real (a small package of the program's name, purged again; skipped where
  the program's package is installed on this machine).
The program's path comes from $TESSARINE_BIN."""

import base64
import hashlib
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
GRANTED = "tessarine-e2e"
REFUSED = "tessarine-e2e-no"
SYSTEM_BUS = "/run/dbus/system_bus_socket"
POLICY = "/usr/share/polkit-1/actions/com.tessarine.e2e-test.policy"
RULES = "/etc/polkit-1/rules.d/10-tessarine-e2e-test.rules"
PKEXEC = "/usr/bin/pkexec"

RULES_TEXT = """
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("com.tessarine.") != 0) return polkit.Result.NOT_HANDLED;
  if (subject.user == "%s") return polkit.Result.YES;
  if (subject.user == "%s") return polkit.Result.NO;
  return polkit.Result.NOT_HANDLED;
});
""" % (GRANTED, REFUSED)


def counted_size(st):
    """What the Linux listing counts for an entry: its size, or its allocated blocks when fewer."""
    return min(st.st_size, st.st_blocks * 512)


def independent_total(folder):
    """Everything below `folder` (not its own entry), each inode once, not crossing file systems."""
    device = os.lstat(folder).st_dev
    seen = set()
    total = 0
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            st = os.lstat(os.path.join(top, name))
            if st.st_dev != device or (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            total += counted_size(st)
        dirs[:] = [d for d in dirs if os.lstat(os.path.join(top, d)).st_dev == device]
    return total


def bus_alive():
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(SYSTEM_BUS)
        return True
    except OSError:
        return False


def ensure_user(name):
    try:
        return pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", name], check=True)
        return pwd.getpwnam(name)


def minisign_key():
    """A fresh Ed25519 key: (sign(data, version) -> .minisig text, the key as the program takes it)."""
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    secret = Ed25519PrivateKey.generate()
    public = secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    key_id = os.urandom(8)
    public_file = "untrusted comment: e2e key\n%s\n" % base64.b64encode(b"Ed" + key_id + public).decode()

    def sign(data, version):
        digest = hashlib.blake2b(data, digest_size=64).digest()
        signature = secret.sign(digest)
        comment = "timestamp:1\tversion:%s" % version
        global_signature = secret.sign(signature + comment.encode())
        return ("untrusted comment: e2e\n%s\ntrusted comment: %s\n%s\n" % (
            base64.b64encode(b"ED" + key_id + signature).decode(), comment,
            base64.b64encode(global_signature).decode()))

    return sign, base64.b64encode(public_file.encode()).decode()


class ThroughRealPolkit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("setting up polkit and the test users needs root")
        st = os.stat(PKEXEC)
        if st.st_uid != 0 or not st.st_mode & 0o4000 or not os.access("/usr/lib/polkit-1/polkitd", os.X_OK):
            raise unittest.SkipTest("no set-user-ID pkexec or polkitd: run scripts/setup")
        cls.processes = []
        cls.base = tempfile.mkdtemp(prefix="tessarine-polkit-")
        os.chmod(cls.base, 0o755)
        # The program and the page steps where both users may run and read them.
        cls.program = os.path.join(cls.base, "tessarine")
        shutil.copy2(BINARY, cls.program)
        os.chmod(cls.program, 0o755)
        cls.scripts = os.path.join(cls.base, "e2e")
        shutil.copytree(HERE, cls.scripts, ignore=shutil.ignore_patterns("__pycache__"))
        cls.granted = ensure_user(GRANTED)
        cls.refused = ensure_user(REFUSED)
        with open(os.path.join(SOURCE, "packaging", "com.tessarine.policy.in")) as f:
            policy = f.read().replace("@TESSARINE_POLKIT_PROGRAM@", cls.program)
        policy = policy.replace("@TESSARINE_HOMEPAGE@", "https://tessarine.app/")
        with open(POLICY, "w") as f:
            f.write(policy)
        os.makedirs(os.path.dirname(RULES), exist_ok=True)
        with open(RULES, "w") as f:
            f.write(RULES_TEXT)
        if not bus_alive():
            os.makedirs("/run/dbus", exist_ok=True)
            if os.path.exists("/run/dbus/pid"):
                os.unlink("/run/dbus/pid")
            subprocess.run(["dbus-daemon", "--system", "--fork"], capture_output=True, check=True)
            # The bus stays when the test ends: tests beside this one may
            # have programs on it by then (the web process of a window
            # among them), and GLib ends a program with SIGTERM when its
            # system bus goes away. scripts/test starts one for the whole run.
        # A polkit daemon of the test's own that has read the test's policy and rules.
        polkitd = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug", "--replace"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.processes.append(polkitd)
        deadline = time.monotonic() + 30
        while not cls.polkit_ready():
            if time.monotonic() > deadline or polkitd.poll() is not None:
                raise AssertionError("polkitd did not start")
            time.sleep(0.1)

    @staticmethod
    def polkit_ready():
        ask = subprocess.run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.PolicyKit1"], capture_output=True, text=True)
        return ask.returncode == 0 and "boolean true" in ask.stdout

    @classmethod
    def tearDownClass(cls):
        for p in cls.processes:
            p.terminate()
            p.wait(10)
        for path in (POLICY, RULES):
            if os.path.exists(path):
                os.unlink(path)
        artifacts = os.environ.get("TESSARINE_ARTIFACTS")
        if artifacts and os.path.isdir(os.path.join(cls.base, "artifacts")):
            shutil.copytree(os.path.join(cls.base, "artifacts"), artifacts, dirs_exist_ok=True)
        shutil.rmtree(cls.base, ignore_errors=True)

    def as_user(self, user, argv, timeout=300, env=None):
        """Runs `argv` as `user` (not root), with a plain environment of its own."""
        environment = {"PATH": "/usr/bin:/bin", "HOME": user.pw_dir, "USER": user.pw_name,
                       "LANG": "C.UTF-8", "TMPDIR": "/tmp"}
        environment.update(env or {})
        return subprocess.run(["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                               "--init-groups", "--"] + argv,
                              env=environment, capture_output=True, text=True, timeout=timeout)

    def users_folder(self, user, name):
        path = os.path.join(self.base, name)
        os.makedirs(path, mode=0o700)
        os.chown(path, user.pw_uid, user.pw_gid)
        return path

    def test_remeasures_a_root_only_folder_through_the_page(self):
        data = self.users_folder(self.granted, "data")
        os.chmod(data, 0o755)
        for name, size in (("open/a.bin", 300_000), ("locked/secret.bin", 2_000_000),
                           ("locked/deeper/more.bin", 700_000), ("open/b.bin", 5_000)):
            path = os.path.join(data, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"x" * size)
        os.link(os.path.join(data, "locked/secret.bin"), os.path.join(data, "locked/deeper/again.bin"))
        for top, dirs, files in os.walk(os.path.join(data, "open")):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.chown(name, self.granted.pw_uid, self.granted.pw_gid)
        os.chmod(os.path.join(data, "locked"), 0o700)  # root's only
        artifacts = os.path.join(self.base, "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        os.chown(artifacts, self.granted.pw_uid, self.granted.pw_gid)
        ran = self.as_user(self.granted, [sys.executable, os.path.join(self.scripts, "polkit_window.py"),
                                          self.program, data, "locked"],
                           env={"TESSARINE_ARTIFACTS": artifacts})
        self.assertEqual(ran.returncode, 0, ran.stdout[-3000:] + ran.stderr[-6000:])
        measured = json.loads(ran.stdout.strip().splitlines()[-1])
        self.assertFalse(measured["unreadable"])
        self.assertEqual(measured["total"], independent_total(data))
        self.assertEqual(measured["locked"], independent_total(os.path.join(data, "locked")))

    def exchange(self, user, name):
        """A private exchange folder of `user` holding paths.json for an empty list."""
        folder = self.users_folder(user, name)
        paths = os.path.join(folder, "paths.json")
        with open(paths, "w") as f:
            f.write("[]")
        os.chown(paths, user.pw_uid, user.pw_gid)
        return folder

    def test_the_measuring_mode_works_only_in_the_users_own_folder(self):
        user = self.granted
        folder = self.exchange(user, "exchange")
        ran = self.as_user(user, [PKEXEC, self.program, "--measure-as-admin",
                                  folder + "/paths.json", folder + "/results.json"])
        self.assertEqual(ran.returncode, 0, ran.stderr)
        st = os.lstat(folder + "/results.json")
        self.assertEqual((st.st_uid, st.st_mode & 0o777), (user.pw_uid, 0o600))
        # Swapped for a link after the password was given: refused, nothing written.
        elsewhere = self.exchange(user, "elsewhere")
        swapped = os.path.join(self.base, "swapped")
        self.exchange(user, "swapped")
        shutil.rmtree(swapped)
        os.symlink(elsewhere, swapped)
        ran = self.as_user(user, [PKEXEC, self.program, "--measure-as-admin",
                                  swapped + "/paths.json", swapped + "/results.json"])
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(ran.stderr, "error reading paths: Too many levels of symbolic links (os error 40)\n")
        self.assertEqual(os.listdir(elsewhere), ["paths.json"])

    def test_a_user_polkit_refuses_gets_nothing(self):
        folder = self.exchange(self.refused, "refused")
        ran = self.as_user(self.refused, [PKEXEC, self.program, "--measure-as-admin",
                                          folder + "/paths.json", folder + "/results.json"])
        self.assertEqual(ran.returncode, 127, ran.stderr)
        self.assertEqual(os.listdir(folder), ["paths.json"])

    def test_the_installing_mode_installs_only_the_signed_package(self):
        installed = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", "tessarine"],
                                   capture_output=True, text=True)
        if installed.returncode == 0 and installed.stdout.endswith(" installed"):
            self.skipTest("the program's package is installed on this machine")
        user = self.granted
        folder = self.users_folder(user, "update")
        sign, key = minisign_key()
        packages = {}
        for name, text in (("signed", "the update"), ("other", "someone else's package")):
            root = os.path.join(self.base, "pkg-" + name)
            os.makedirs(os.path.join(root, "DEBIAN"))
            os.makedirs(os.path.join(root, "usr/share/doc/tessarine-e2e"))
            with open(os.path.join(root, "usr/share/doc/tessarine-e2e", name), "w") as f:
                f.write(text)
            with open(os.path.join(root, "DEBIAN/control"), "w") as f:
                f.write("Package: tessarine\nVersion: 99.0.0\nArchitecture: all\n"
                        "Maintainer: e2e <e2e@localhost>\nDescription: end-to-end test package\n")
            deb = os.path.join(folder, name + ".deb")
            subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], check=True,
                           capture_output=True)
            os.chown(deb, user.pw_uid, user.pw_gid)
            with open(deb, "rb") as f:
                packages[name] = f.read()
        signature = sign(packages["signed"], "99.0.0")
        package = os.path.join(folder, "update.deb")
        self.addCleanup(subprocess.run, ["dpkg", "--purge", "tessarine"], capture_output=True)

        # The user's side verified update.deb; another package takes its name
        # while the password is asked for.
        os.rename(os.path.join(folder, "other.deb"), package)
        ran = self.as_user(user, [PKEXEC, self.program, "--install-update", package, "99.0.0", signature, key])
        self.assertEqual(ran.returncode, 1, ran.stderr)
        self.assertTrue(ran.stderr.startswith("refused the package: its signature does not hold"), ran.stderr)
        self.assertFalse(os.path.exists("/usr/share/doc/tessarine-e2e"))

        os.rename(os.path.join(folder, "signed.deb"), package)
        ran = self.as_user(user, [PKEXEC, self.program, "--install-update", package, "99.0.0", signature, key])
        self.assertEqual(ran.returncode, 0, ran.stderr)
        version = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", "tessarine"],
                                 capture_output=True, text=True)
        self.assertEqual(version.stdout, "99.0.0")
        self.assertTrue(os.path.exists("/usr/share/doc/tessarine-e2e/signed"))
        self.assertEqual(os.listdir("/var/cache/tessarine"), [])  # the checked copy is gone


if __name__ == "__main__":
    unittest.main()
