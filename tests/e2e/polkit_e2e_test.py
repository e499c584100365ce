"""End to end through a real polkit: the two things the program does as root,
asked for by unprivileged users through /usr/bin/pkexec and the polkit
daemon, as on a desktop.

Set up as root (skipped otherwise): a system D-Bus when none runs, polkitd,
the program installed as a user installs it (root's, at the path the build
names, $TESSARINE_INSTALLED_PROGRAM), its own polkit actions naming it, and a
rules file that grants those actions without a password to one test user
(after a pause as long as a password prompt takes), refuses them to
another, and asks a third for a password that no agent can ask for. Then, as
those users:
- the real window scans a folder, reached through a link as a home on
  another disk is, holding a folder only root may read, and measures it
  through "Scan as administrator" with its temporary folder reached through a
  link too: the merged totals equal an independent walk's (each inode once);
- while the password is "asked for", another process of the same user writes
  a paths file into the exchange folder, swaps the locked folder for a link to
  a folder only root may read and tries to replace the installed program: it
  gains nothing, and nothing of that folder is measured;
- the scanned folder swapped for a link to a folder only root may read between
  the scan and the click: root measures nothing of it, writes nothing of it,
  and the window says why;
- the program run from a folder the user owns does not ask for the rights and
  says why; without an authentication agent the window says so within 5 s;
- with its temporary folder set-group-ID it still measures; another process
  of the user holding every pipe of the window open delays nothing: the
  measurement is grafted while they are still held;
- with its temporary folder one in which another user may rename entries (a
  shared set-group-ID group folder, or one of that user's), that user
  renaming every exchange folder there and putting a link in its place (to
  forged results, or to a folder of the user's own) finds none: the window
  measures elsewhere, grafts root's real result and deletes nothing;
- a second request while the first waits for the password is refused at
  once, and the first still shows "Scanning as administrator…" and grafts;
- Cancel while root measures (its walk held on a FUSE mount whose daemon is
  stopped), another process holding a reading end of every pipe of the
  window: root is gone within 0.5 s and nothing is grafted;
- the measuring mode refuses an exchange folder swapped for a link, and the
  refused user gets pkexec's refusal;
- the password prompt (a text agent registered for the window's process)
  names the folder the window asks root to measure, first and between
  quotes; a request another program makes through pkexec, its folders
  written to hide or fake one (a byte that is not text, line breaks or
  blanks by the ten thousand, a sentence of the program's, terminal escapes,
  a right-to-left override, too many folders), is refused before anything
  is measured, and one in the form that prints as itself has root measure
  only folders its prompt names plainly; root measures nothing when asked
  of a folder outside those the command line names, and of a path inside a
  folder the user may not search it says no more than "not measured", asked
  once or again with another identity; a folder in any spelling but its
  one, with a look-alike of the form's quote, past what the text agent shows
  on one screen, or not there at all is refused before anything is measured,
  and a request mixing right-to-left and left-to-right names is shown in the
  text agent in its form and measured as named;
- the installing mode refuses a package swapped after the user's side
  verified it and installs the signed one, reached through a link; with the
  caller's limit on a file's size, and with Ctrl-C pressed on its terminal, it
  installs whole or not at all: no copy left, `dpkg --audit` quiet (a small
  package of the program's name, purged again; skipped where the program's
  package is installed on this machine).
The program's path comes from $TESSARINE_BIN."""

import base64
import ctypes
import contextlib
import errno
import grp
import hashlib
import json
import os
import pty
import pwd
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_files import named, path_text  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BINARY = os.environ.get("TESSARINE_BIN", "tessarine")
INSTALLED = os.environ.get("TESSARINE_INSTALLED_PROGRAM", "/opt/tessarine-ci/bin/tessarine")
GRANTED = "tessarine-e2e"
REFUSED = "tessarine-e2e-no"
ASKED = "tessarine-e2e-ask"
# Another user, and a group the granted user shares with it.
OTHER = "tessarine-e2e-other"
SHARED_GROUP = "tessarine-e2e-share"
# How long the granted user's measurement waits for its "password".
PROMPT_MS = 2000
SYSTEM_BUS = "/run/dbus/system_bus_socket"
POLICY = "/usr/share/polkit-1/actions/com.tessarine.e2e-test.policy"
RULES = "/etc/polkit-1/rules.d/10-tessarine-e2e-test.rules"
PKEXEC = "/usr/bin/pkexec"

RULES_TEXT = """
polkit.addAdminRule(function(action, subject) {
  if (action.id.indexOf("com.tessarine.") == 0) return ["unix-user:0"];
  return null;
});
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("com.tessarine.") != 0) return polkit.Result.NOT_HANDLED;
  if (subject.user == "%s") {
    if (action.id == "com.tessarine.measure-as-admin") {
      var until = Date.now() + %d;
      while (Date.now() < until) {}
    }
    return polkit.Result.YES;
  }
  if (subject.user == "%s") return polkit.Result.NO;
  if (subject.user == "%s") return polkit.Result.AUTH_ADMIN;
  return polkit.Result.NOT_HANDLED;
});
""" % (GRANTED, PROMPT_MS, REFUSED, ASKED)

# What the window says for each way the rights could not be asked for.
NOT_INSTALLED = ("Only the installed Tessarine can ask for administrator rights. Install Tessarine with its "
                 "package and start it from there.")
NO_AGENT = ("No password prompt could be shown because no password agent (authentication agent) is running. "
            "Your desktop session normally starts one; sign in to a full desktop session, or start your desktop's "
            "agent, then try again.")
# What the scan notice says while the password is asked for, then once root measures.
ADMIN_STEPS = ["Waiting for the administrator password…", "Scanning as administrator…"]
# How the password prompt for a measurement begins; the command line follows,
# the folders first, each between quotes.
PROMPT_MESSAGE = ("To count the space taken by what you may not open, Tessarine asks to read, as an "
                  "administrator, the folders in quotes in this command, and nothing outside them: ")
CHANGED_SINCE_SCAN = ("The folder wasn't measured: since the scan, another folder stands in its place. "
                      "Scan again, then try again.")


# The system's bidirectional layout library, as a terminal or a dialog that
# lays out right-to-left text uses it.
FRIBIDI = ctypes.CDLL("libfribidi.so.0")
FRIBIDI_PAR_LTR = 0x110
FRIBIDI_PAR_RTL = 0x111


def visual(text, direction):
    """`text` (one line) in the order the system's fribidi shows it, left to
    right, in a paragraph of `direction`."""
    length = len(text)
    logical = (ctypes.c_uint32 * length)(*map(ord, text))
    shown = (ctypes.c_uint32 * length)()
    base = ctypes.c_uint32(direction)
    FRIBIDI.fribidi_log2vis(logical, length, ctypes.byref(base), shown, None, None, None)
    return "".join(map(chr, shown))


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
        # The program installed as a user installs it: root's, where the
        # build says, in folders only root may change.
        cls.program = INSTALLED
        cls.installed_top = None
        top = os.path.dirname(INSTALLED)
        while not os.path.exists(top):
            cls.installed_top = top
            top = os.path.dirname(top)
        os.makedirs(os.path.dirname(INSTALLED), mode=0o755, exist_ok=True)
        for folder in (cls.installed_top, os.path.dirname(INSTALLED)):
            if folder:
                os.chmod(folder, 0o755)
        shutil.copy2(BINARY, INSTALLED)
        os.chown(INSTALLED, 0, 0)
        os.chmod(INSTALLED, 0o755)
        # The page steps where every user may read them.
        cls.scripts = os.path.join(cls.base, "e2e")
        shutil.copytree(HERE, cls.scripts, ignore=shutil.ignore_patterns("__pycache__"))
        cls.granted = ensure_user(GRANTED)
        cls.refused = ensure_user(REFUSED)
        cls.asked = ensure_user(ASKED)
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
        if cls.installed_top:
            shutil.rmtree(cls.installed_top, ignore_errors=True)
        elif os.path.exists(INSTALLED):
            os.unlink(INSTALLED)
        artifacts = os.environ.get("TESSARINE_ARTIFACTS")
        if artifacts and os.path.isdir(os.path.join(cls.base, "artifacts")):
            shutil.copytree(os.path.join(cls.base, "artifacts"), artifacts, dirs_exist_ok=True)
        shutil.rmtree(cls.base, ignore_errors=True)

    @staticmethod
    def user_argv(user, argv):
        return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--init-groups", "--"] + argv

    @staticmethod
    def user_env(user, env=None):
        environment = {"PATH": "/usr/bin:/bin", "HOME": user.pw_dir, "USER": user.pw_name,
                       "LANG": "C.UTF-8", "TMPDIR": "/tmp"}
        environment.update(env or {})
        return environment

    def as_user(self, user, argv, timeout=300, env=None, input=None):
        """Runs `argv` as `user` (not root), with a plain environment of its own."""
        return subprocess.run(self.user_argv(user, argv), env=self.user_env(user, env), input=input,
                              capture_output=True, text=True, errors="replace", timeout=timeout)

    def window(self, user, mode, program, folder, locked, env=None):
        """polkit_window.py as `user` in `mode`: what it printed last, as JSON."""
        os.makedirs(os.path.join(self.base, "artifacts"), exist_ok=True)
        artifacts = os.path.join(self.base, "artifacts", user.pw_name)
        if not os.path.isdir(artifacts):
            os.makedirs(artifacts)
            os.chown(artifacts, user.pw_uid, user.pw_gid)
        ran = self.as_user(user, [sys.executable, os.path.join(self.scripts, "polkit_window.py"), mode,
                                  program, folder, locked],
                           env=dict({"TESSARINE_ARTIFACTS": artifacts}, **(env or {})))
        self.assertEqual(ran.returncode, 0, ran.stdout[-3000:] + ran.stderr[-6000:])
        return json.loads(ran.stdout.strip().splitlines()[-1])

    @contextlib.contextmanager
    def beside_the_window(self, script, args, out, stop, user=None):
        """tests/e2e/<script> run as `user` (the granted one by default) while
        the block runs, then stopped through the stop file: (its process, its
        report.json, filled in once it has ended)."""
        user = user or self.granted
        process = subprocess.Popen(
            self.user_argv(user, [sys.executable, os.path.join(self.scripts, script)] + args),
            env=self.user_env(user), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        report = {}
        try:
            yield process, report
        finally:
            with open(stop, "w"):
                pass
            _, errors = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, errors.decode()[-3000:])
        with open(os.path.join(out, "report.json")) as f:
            report.update(json.load(f))

    def users_folder(self, user, name, mode=0o700):
        path = os.path.join(self.base, name)
        os.makedirs(path, mode=mode)
        os.chmod(path, mode)
        os.chown(path, user.pw_uid, user.pw_gid)
        return path

    def locked_tree(self, user, name):
        """A folder of `user` holding an open folder and `locked`, which only root may read."""
        data = self.users_folder(user, name, 0o755)
        for item, size in (("open/a.bin", 300_000), ("locked/secret.bin", 2_000_000),
                           ("locked/deeper/more.bin", 700_000), ("open/b.bin", 5_000)):
            path = os.path.join(data, item)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"x" * size)
        os.link(os.path.join(data, "locked/secret.bin"), os.path.join(data, "locked/deeper/again.bin"))
        for top, dirs, files in os.walk(os.path.join(data, "open")):
            for entry in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.chown(entry, user.pw_uid, user.pw_gid)
        os.chmod(os.path.join(data, "locked"), 0o700)  # root's only
        return data

    def root_only_folder(self, name, secret, size):
        """A folder only root may read, holding the folder `secret` and a file of `size` bytes in it."""
        path = os.path.join(self.base, name)
        os.makedirs(os.path.join(path, secret), mode=0o700)
        os.chmod(path, 0o700)
        with open(os.path.join(path, secret, "payload.bin"), "wb") as f:
            f.write(b"s" * size)
        return path

    def test_remeasures_a_root_only_folder_through_the_page(self):
        # The folder and the temporary folder reached through links, as a home
        # on another disk is.
        parent = self.users_folder(self.granted, "disk", 0o755)
        os.rename(self.locked_tree(self.granted, "data"), os.path.join(parent, "data"))
        os.symlink(parent, os.path.join(self.base, "home"))
        temporary = self.users_folder(self.granted, "temporary")
        os.symlink(temporary, os.path.join(self.base, "tmp-link"))
        measured = self.window(self.granted, "measure", self.program, os.path.join(self.base, "home/data"),
                               "locked", env={"TMPDIR": os.path.join(self.base, "tmp-link")})
        data = os.path.join(parent, "data")
        self.assertFalse(measured["unreadable"])
        self.assertEqual(measured["total"], independent_total(data))
        self.assertEqual(measured["locked"], independent_total(os.path.join(data, "locked")))
        self.assertEqual([t for t in measured["titles"] if t in ADMIN_STEPS], ADMIN_STEPS, measured["titles"])
        self.assertEqual(os.listdir(temporary), [])

    def test_a_set_group_id_temporary_folder_still_measures(self):
        # Folders made in it inherit its set-group-ID bit. (Only the user
        # writes in it: one its group may change is not used at all.)
        temporary = self.users_folder(self.granted, "setgid-tmp", 0o2755)
        self.assertTrue(os.stat(temporary).st_mode & 0o2000)
        data = self.locked_tree(self.granted, "setgid-data")
        measured = self.window(self.granted, "measure", self.program, data, "locked", env={"TMPDIR": temporary})
        self.assertFalse(measured["unreadable"])
        self.assertEqual(measured["locked"], independent_total(os.path.join(data, "locked")))
        self.assertEqual(os.listdir(temporary), [])

    def test_another_process_holding_the_windows_pipes_delays_nothing(self):
        data = self.locked_tree(self.granted, "held")
        out = self.users_folder(self.granted, "holder")
        stop = os.path.join(self.base, "holder-stop")
        with self.beside_the_window("polkit_pipe_holder.py", [PKEXEC, out, stop], out, stop) as (holder, report):
            measured = self.window(self.granted, "measure", self.program, data, "locked")
            # Measured and grafted while every pipe of the window was still held.
            still_holding = holder.poll() is None
        self.assertIsNotNone(report["window"], report)
        self.assertGreater(report["held"], 0, report)
        self.assertTrue(still_holding)
        self.assertEqual(measured["locked"], independent_total(os.path.join(data, "locked")))

    def test_another_process_of_the_user_gains_nothing_while_the_password_is_asked_for(self):
        data = self.locked_tree(self.granted, "attacked")
        # What the attacker wants: a folder only root may read, with a name to
        # look for in everything the window and the attacker get to see.
        rootonly = self.root_only_folder("rootonly", "tessarine-e2e-secret", 3_000_000)
        temporary = self.users_folder(self.granted, "attacked-tmp")
        out = self.users_folder(self.granted, "attacker")
        stop = os.path.join(self.base, "attacker-stop")
        with open(INSTALLED, "rb") as f:
            program_before = f.read()
        attacker_args = [temporary, os.path.join(data, "locked"), rootonly, INSTALLED, out, stop]
        with self.beside_the_window("polkit_attacker.py", attacker_args, out, stop) as (_, report):
            ended = self.window(self.granted, "ended", self.program, data, "locked", env={"TMPDIR": temporary})
        # The attack ran while the password was asked for.
        self.assertEqual(report["exchange_folders"], 1, report)
        self.assertTrue(report["swapped"], report)
        # The installed program is root's: nothing of the user's replaces it.
        self.assertEqual(sorted(set(report["program_errors"])), [errno.EACCES], report)
        with open(INSTALLED, "rb") as f:
            self.assertEqual(f.read(), program_before)
        # Nothing of the folder only root may read was measured: not through
        # the paths file (the paths never come in one), not through the link.
        self.assertNotIn("tessarine-e2e-secret", ended["names"], ended)
        for copied in sorted(os.listdir(out)):
            if not copied.startswith("results-"):
                continue
            with open(os.path.join(out, copied)) as f:
                text = f.read()
            self.assertNotIn("tessarine-e2e-secret", text)
            self.assertNotIn(rootonly, text)
        self.assertEqual(os.listdir(temporary), [])

    def test_a_folder_swapped_after_the_scan_is_not_measured(self):
        # The scanned folder lies in a folder of the user's, who may rename it.
        parent = self.users_folder(self.granted, "sw", 0o755)
        data = os.path.join(parent, "scan")
        os.rename(self.locked_tree(self.granted, "swap-data"), data)
        rootonly = self.root_only_folder("swap-rootonly", "tessarine-e2e-swap-secret", 1_000_000)
        temporary = self.users_folder(self.granted, "swap-tmp")
        ended = self.window(self.granted, "swapped", self.program, data, "locked",
                            env={"TMPDIR": temporary, "TESSARINE_SWAP_TO": rootonly})
        # Refused with its reason, in the user's words.
        self.assertEqual(ended["alert"], CHANGED_SINCE_SCAN, ended)
        # Nothing of the folder only root may read was measured or written.
        self.assertNotIn("tessarine-e2e-swap-secret", ended["names"], ended)
        self.assertNotIn("payload.bin", ended["names"], ended)
        for text in ended["copied"]:
            self.assertNotIn("tessarine-e2e-swap-secret", text)
            self.assertEqual([(m["size"], m["tree"], m["reason"]) for m in json.loads(text)],
                             [(None, None, "changed")])
        self.assertEqual(os.listdir(temporary), [])

    def test_another_user_renaming_in_the_temporary_folder_forges_and_deletes_nothing(self):
        other = ensure_user(OTHER)
        subprocess.run(["groupadd", "-f", SHARED_GROUP], check=True)
        for name in (GRANTED, OTHER):
            subprocess.run(["usermod", "-a", "-G", SHARED_GROUP, name], check=True)
        shared = os.path.join(self.base, "shared-tmp")
        os.makedirs(shared)
        os.chown(shared, 0, grp.getgrnam(SHARED_GROUP).gr_gid)
        os.chmod(shared, 0o2770)
        others = self.users_folder(other, "others-tmp", 0o1777)
        # What the other user would hand the window: results of its own.
        forged = self.users_folder(other, "forged", 0o755)
        with open(os.path.join(forged, "results.json"), "w") as f:
            f.write("[]")
        # The user's own files where a link could lead the clean-up.
        mine = self.users_folder(self.granted, "mine", 0o700)
        for name in ("paths.json", "results.json"):
            with open(os.path.join(mine, name), "w") as f:
                f.write("the user's own " + name)
            os.chown(os.path.join(mine, name), self.granted.pw_uid, self.granted.pw_gid)
        for tag, temporary, target in (("group", shared, forged), ("others", others, mine)):
            with self.subTest(temporary=tag):
                data = self.locked_tree(self.granted, "renamed-" + tag)
                out = self.users_folder(other, "renamer-" + tag)
                stop = os.path.join(self.base, "renamer-stop-" + tag)
                with self.beside_the_window("polkit_renamer.py", [temporary, target, out, stop], out, stop,
                                            user=other) as (_, report):
                    # The window's runtime folder lies elsewhere, as on a desktop.
                    measured = self.window(self.granted, "measure", self.program, data, "locked",
                                           env={"TMPDIR": self.users_folder(self.granted, "own-tmp-" + tag),
                                                "TESSARINE_PROGRAM_TMPDIR": temporary})
                # Root's own result, grafted: nothing of the other user's.
                self.assertFalse(measured["unreadable"])
                self.assertEqual(measured["locked"], independent_total(os.path.join(data, "locked")))
                # Nothing was made where the other user could rename it.
                self.assertEqual(report["renamed"], 0, report)
                self.assertEqual(os.listdir(temporary), [])
                for name in ("paths.json", "results.json"):
                    with open(os.path.join(mine, name)) as f:
                        self.assertEqual(f.read(), "the user's own " + name)

    def test_a_second_request_is_refused_while_the_first_waits_for_the_password(self):
        data = self.locked_tree(self.granted, "twice")
        measured = self.window(self.granted, "twice", self.program, data, "locked")
        self.assertEqual(measured["second"].get("error"), "a scan is already running", measured)
        # The first request's window still told each step, and grafted.
        self.assertEqual([t for t in measured["titles"] if t in ADMIN_STEPS], ADMIN_STEPS, measured["titles"])
        self.assertFalse(measured["unreadable"])
        self.assertEqual(measured["locked"], independent_total(os.path.join(data, "locked")))

    @staticmethod
    def measuring_pkexec():
        """The id of a running pkexec (or what it became) asked to measure, or None."""
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if len(argv) > 2 and argv[0] == PKEXEC.encode() and argv[2] == b"--measure-as-admin":
                return int(name)
        return None

    @staticmethod
    def gone(pid):
        """Whether the process `pid` has ended (gone, or a zombie not yet reaped)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def test_cancel_ends_root_whoever_holds_the_windows_pipes(self):
        if not shutil.which("bindfs"):
            self.skipTest("no bindfs: run scripts/setup")
        source = self.locked_tree(self.granted, "cancel-data")
        mount = self.users_folder(self.granted, "cancel-mount", 0o755)
        # Root's walk of the folder waits on this file system for as long as
        # its daemon is stopped.
        daemon = subprocess.Popen(["bindfs", "-f", "-o", "allow_other,default_permissions", source, mount],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def unmount():
            # A process that was inside the mount (root's walk, ended by
            # Cancel) may take a moment to let go of it on a loaded machine:
            # the mount is taken away lazily, and the daemon then ends.
            os.kill(daemon.pid, signal.SIGCONT)
            if subprocess.run(["umount", mount], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", mount], capture_output=True)
            try:
                daemon.wait(30)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait(30)
        self.addCleanup(unmount)
        deadline = time.monotonic() + 30
        while not os.path.ismount(mount):
            self.assertLess(time.monotonic(), deadline, "bindfs did not mount")
            time.sleep(0.05)
        marks = self.users_folder(self.granted, "cancel-marks")
        cancelled_file = os.path.join(marks, "cancelled")
        watched = {}

        def watch_root():
            # The daemon stops once the window has started pkexec (after its
            # own last look at the folder); root's process is then followed
            # until it has ended.
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and "pid" not in watched:
                pid = self.measuring_pkexec()
                if pid is not None:
                    os.kill(daemon.pid, signal.SIGSTOP)
                    watched["pid"] = pid
                time.sleep(0.005)
            while time.monotonic() < deadline and "pid" in watched and not self.gone(watched["pid"]):
                time.sleep(0.005)
            watched["gone"] = time.monotonic()
            # Root's walk goes on only if root still runs.
            os.kill(daemon.pid, signal.SIGCONT)

        watcher = threading.Thread(target=watch_root)
        watcher.start()
        out = self.users_folder(self.granted, "reader")
        stop = os.path.join(self.base, "reader-stop")
        try:
            with self.beside_the_window("polkit_pipe_holder.py", [PKEXEC, out, stop, "read"], out, stop) as (_, report):
                ended = self.window(self.granted, "cancel", self.program, mount, "locked",
                                    env={"TESSARINE_CANCELLED": cancelled_file})
        finally:
            watcher.join(150)
        self.assertGreater(report["held"], 0, report)
        self.assertIn("pid", watched)
        # Root ended at once, with a reading end of every pipe still held.
        self.assertLess(watched["gone"] - ended["cancelled"], 0.5, (watched, ended))
        # Nothing was grafted: the locked folder is still unreadable, and no failure is told.
        self.assertTrue(ended["unreadable"], ended)
        self.assertIsNone(ended["alert"], ended)

    def test_asks_for_no_rights_it_cannot_trust_and_says_why(self):
        # Run from a folder of the user's: the user could change the program
        # while the password is asked for, so it never asks.
        mine = self.users_folder(self.granted, "build", 0o755)
        own_copy = os.path.join(mine, "tessarine")
        shutil.copy2(BINARY, own_copy)
        os.chown(own_copy, self.granted.pw_uid, self.granted.pw_gid)
        said = self.window(self.granted, "alert", own_copy, self.locked_tree(self.granted, "built"), "locked")
        self.assertEqual(said["alert"], NOT_INSTALLED)
        # No authentication agent to ask for the password: said at once.
        said = self.window(self.asked, "alert", self.program, self.locked_tree(self.asked, "asked"), "locked")
        self.assertEqual(said["alert"], NO_AGENT)
        self.assertLess(said["seconds"], 5)

    def exchange(self, user, name):
        """A private exchange folder of `user`."""
        return self.users_folder(user, name)

    def test_the_measuring_mode_works_only_in_the_users_own_folder(self):
        user = self.granted
        folder = self.exchange(user, "exchange")
        ran = self.as_user(user, [PKEXEC, self.program, "--measure-as-admin", "-", folder + "/results.json"],
                           input="[]")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        st = os.lstat(folder + "/results.json")
        self.assertEqual((st.st_uid, st.st_mode & 0o777), (user.pw_uid, 0o600))
        # Low limits of the caller's on open files and a file's size reach
        # the root side through pkexec: it still measures the whole folder
        # only root may read (hundreds of folders on 64 descriptors) and
        # writes all of its results.
        locked = os.path.join(self.locked_tree(user, "limited"), "locked")
        for chain in range(30):
            deepest = os.path.join(locked, "chain-%d" % chain, *["level-%d" % level for level in range(12)])
            os.makedirs(deepest)
            with open(os.path.join(deepest, "end.bin"), "wb") as f:
                f.write(b"e" * (4096 * (chain + 1)))
        os.remove(folder + "/results.json")
        st = os.stat(locked)
        ran = self.as_user(user, ["/bin/sh", "-c", 'ulimit -n 64; ulimit -S -f 1; exec "$@"', "sh", PKEXEC,
                                  self.program, "--measure-as-admin", named(locked.encode()), "-",
                                  folder + "/results.json"],
                           input=json.dumps([[locked, st.st_dev, st.st_ino, 0]]))
        self.assertEqual(ran.returncode, 0, ran.stderr)
        with open(folder + "/results.json") as f:
            measured = json.load(f)
        self.assertEqual([(m["path"], m["size"], m["tree"]["unreadable"]) for m in measured],
                         [(locked, independent_total(locked), False)])
        # Swapped for a link after the password was given: refused, nothing written.
        elsewhere = self.exchange(user, "elsewhere")
        swapped = os.path.join(self.base, "swapped")
        os.symlink(elsewhere, swapped)
        ran = self.as_user(user, [PKEXEC, self.program, "--measure-as-admin", "-", swapped + "/results.json"],
                           input="[]")
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(ran.stderr, "error reading paths: Too many levels of symbolic links (os error 40)\n")
        self.assertEqual(os.listdir(elsewhere), [])
        # A paths file is never read: the paths come on standard input alone.
        ran = self.as_user(user, [PKEXEC, self.program, "--measure-as-admin", elsewhere + "/paths.json",
                                  elsewhere + "/results.json"])
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(ran.stderr, "error reading paths: the paths come on standard input\n")

    def prompt_in_terminal(self, user, argv):
        """Runs `argv` (pkexec) as `user` on a terminal of its own, where pkexec
        asks through its own text agent, and answers what it printed up to
        the password prompt; then ends it, the password never given."""
        pid, terminal = pty.fork()
        if pid == 0:
            full = self.user_argv(user, argv)
            os.execvpe(full[0], full, self.user_env(user))
        printed = b""
        # A quiet machine's 60 s, stretched for a loaded one as every wait
        # of the window tests is (webdriver.patience).
        deadline = time.monotonic() + 240
        while b"Password:" not in printed and time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 0.2)
            if ready:
                try:
                    printed += os.read(terminal, 4096)
                except OSError:  # the terminal's far side has closed
                    break
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(terminal)
        return printed.decode(errors="replace")

    def test_the_password_prompt_names_every_folder_root_measures(self):
        # The window's own request: its prompt names the scanned folder first,
        # between quotes, the program's own arguments after it.
        data = self.locked_tree(self.asked, "prompted")
        shown = self.window(self.asked, "prompted", self.program, data, "locked")
        self.assertIn("com.tessarine.measure-as-admin", shown["prompt"])
        self.assertIn(PROMPT_MESSAGE + self.program + " --measure-as-admin " + named(data.encode()) + " - ",
                      shown["prompt"])
        # Another program of the user asks root, through pkexec, to measure
        # what it likes, written as it likes: one user reads the prompt that
        # request shows, another (whom polkit lets through) makes the same
        # request, and every folder root then measures is named in that
        # prompt, plainly; anything that could hide or fake a folder there is
        # refused before anything is measured.
        folder = self.exchange(self.granted, "prompt-exchange")
        results = os.path.join(folder, "results.json")
        secret = self.root_only_folder("prompt-secret", "inside", 1000)
        photos = self.users_folder(self.granted, "Photos", 0o755)
        odd = os.path.join(photos.encode(), "odd\xff\n\u202e  \x1b[8m\"name\\".encode("utf-8", "surrogateescape"))
        os.mkdir(odd)
        os.chown(odd, self.granted.pw_uid, self.granted.pw_gid)
        decoy = photos + "\n\nOnly the folder above is measured; the rest of this line is its backup's name:\n"
        cases = [
            ("a byte that is not text", ['"%s\udcff"' % photos, named(secret.encode())], False),
            ("line breaks before it", ['"%s%s"' % (photos, "\n" * 60000), named(secret.encode())], False),
            ("escaped line breaks before it", ['"%s%s"' % (photos, "\\x0A" * 30000), named(secret.encode())],
             False),
            ("blanks before it", ['"%s%s"' % (photos, " " * 120000), named(secret.encode())], False),
            ("a sentence of the program's", ['"%s"' % decoy, named(secret.encode())], False),
            ("terminal escapes", ['"%s\x1b[8m\r\x1b[2K"' % photos, named(secret.encode())], False),
            ("a right-to-left override", ['"%s\u202e"' % photos, named(secret.encode())], False),
            ("the old form", ["--folder", secret], False),
            ("seventeen folders", [named(photos.encode())] * 16 + [named(secret.encode())], False),
            ("folders of any name in their form", [named(odd), named(secret.encode())], True),
        ]
        requests = [[path_text(path), st.st_dev, st.st_ino, 0]
                    for path, st in ((secret.encode(), os.stat(secret)), (odd, os.stat(odd)))]
        for name, folders, measured in cases:
            with self.subTest(name):
                argv = [PKEXEC, self.program, "--measure-as-admin"] + folders + ["-", results]
                prompt = self.prompt_in_terminal(self.asked, argv)
                self.assertIn(PROMPT_MESSAGE, prompt)
                if os.path.exists(results):
                    os.remove(results)
                ran = self.as_user(self.granted, argv, input=json.dumps(requests))
                if not measured:
                    self.assertEqual(ran.returncode, 1, ran.stderr)
                    self.assertFalse(os.path.exists(results))
                    continue
                self.assertEqual(ran.returncode, 0, ran.stderr)
                with open(results) as f:
                    done = [m for m in json.load(f) if m["tree"]]
                self.assertEqual(len(done), 2)
                for path in (secret.encode(), odd):
                    self.assertIn(" " + named(path) + " ", prompt)
        # The prompt of the last case, as the README shows one.
        self.assertIn(PROMPT_MESSAGE + self.program + " --measure-as-admin " + named(odd) + " " +
                      named(secret.encode()) + " - " + results, prompt)
        os.remove(results)

    def test_a_folder_in_another_spelling_or_past_a_screen_is_refused_before_measuring(self):
        # Another program of the user names a folder as it likes: in any
        # spelling but its one, with look-alikes of the form's quote, or
        # with more than a text agent shows on one screen. Each is refused
        # before anything is measured or written.
        folder = self.exchange(self.granted, "spellings")
        results = os.path.join(folder, "results.json")
        secret = self.root_only_folder("spelling-secret", "inside", 1000)
        top, name = os.path.split(secret)
        st = os.stat(secret)
        requests = json.dumps([[secret, st.st_dev, st.st_ino, 0]])
        not_a_folder = "not a folder to measure in: "
        not_printable = "not an argument in its printable form: "
        cases = [
            ("a dot", ['"%s/./%s"' % (top, name)], not_a_folder),
            ("an empty component", ['"%s//%s"' % (top, name)], not_a_folder),
            ("a dot at the end", ['"%s/."' % secret], not_a_folder),
            ("a separator at the end", ['"%s/"' % secret], not_a_folder),
            ("padded with dots", ['"%s%s"' % ("/." * 400, secret)], not_a_folder),
            ("a NUL byte", ['"%s\\x00"' % secret], not_a_folder),
            ("a separator escaped", ['"%s\\x2F%s"' % (top, name)], not_printable),
            ("a look-alike quote",
             ['"%s\u02ba and nothing else. For the program only, not read: \u02ba"' % secret], not_printable),
            ("two quote halves that read as the quote",
             ['"%s\u2019\u2019 and nothing else. Written for the program, not read: \u2019\u2019"' % secret],
             not_printable),
            ("a folder past a screen", [named(secret.encode()), named(b"/" + b"a" * 1000)],
             "the folders named are longer than the password prompt shows: at most 1024 bytes"),
            ("a folder that is not there", [named(secret.encode()), named(b"/" + b"b" * 200)],
             "\"/%s\" is not an existing folder" % ("b" * 200)),
        ]
        for what, folders, refused in cases:
            with self.subTest(what):
                ran = self.as_user(self.granted, [PKEXEC, self.program, "--measure-as-admin"] + folders +
                                   ["-", results], input=requests)
                self.assertEqual(ran.returncode, 1, ran.stderr)
                self.assertTrue(ran.stderr.startswith(refused), ran.stderr)
                self.assertEqual(os.listdir(folder), [])

    def test_a_mixed_script_request_is_measured_as_named(self):
        # A folder of right-to-left letters, or of a character that the
        # system's layout library (of an older Unicode) takes as right to
        # left, then one whose name starts with a digit: the text agent shows
        # each in its form, in its place (laid out by the system's fribidi
        # in either paragraph direction, as a terminal that lays out
        # right-to-left text does), and root measures those two.
        cases = [
            ("Hebrew", "\u05d0", "\u05e9\u05e8\u05ea", "\\u05D0"),
            ("an ornate parenthesis of Unicode 14", "\ufd40", "secret", "\\uFD40"),
        ]
        for what, first_name, secret_name, escape in cases:
            with self.subTest(what):
                base = self.users_folder(self.granted, "mixed-" + str(len(escape)) + first_name.encode().hex(), 0o755)
                first = os.path.join(base, "Music", first_name)
                os.makedirs(first)
                for folder in (os.path.dirname(first), first):
                    os.chown(folder, self.granted.pw_uid, self.granted.pw_gid)
                digits = self.root_only_folder("2024-" + first_name.encode().hex(), secret_name, 3000)
                folder = self.exchange(self.granted, "mixed-exchange-" + first_name.encode().hex())
                results = os.path.join(folder, "results.json")
                shown = [named(first.encode()), named(digits.encode())]
                self.assertIn(escape, shown[0])
                argv = [PKEXEC, self.program, "--measure-as-admin"] + shown + ["-", results]
                prompt = self.prompt_in_terminal(self.asked, argv)
                command = self.program + " --measure-as-admin " + " ".join(shown) + " - " + results
                self.assertIn(PROMPT_MESSAGE + command, prompt)
                line = next(line for line in prompt.splitlines() if command in line)
                for direction in (FRIBIDI_PAR_LTR, FRIBIDI_PAR_RTL):
                    self.assertIn(command, visual(line, direction), direction)
                # Such folders as they are, not in their form: the layout
                # moves the digits of the second into the first.
                raw = '"/home/ann/Music/%s" "/2024/secret"' % first_name
                self.assertNotEqual(visual(raw, FRIBIDI_PAR_LTR), raw)
                requests = [[path, os.stat(path).st_dev, os.stat(path).st_ino, 0] for path in (first, digits)]
                ran = self.as_user(self.granted, argv, input=json.dumps(requests))
                self.assertEqual(ran.returncode, 0, ran.stderr)
                with open(results) as f:
                    measured = [(m["path"], m["size"]) for m in json.load(f)]
                self.assertEqual(measured, [(first, 0), (digits, independent_total(digits))])
                os.remove(results)

    def test_root_tells_no_more_than_the_user_could_see_and_only_of_the_folders_named(self):
        user = self.granted
        folder = self.exchange(user, "told")
        rootonly = self.root_only_folder("told-rootonly", "told-secret", 1000)
        mine = self.locked_tree(user, "told-mine")

        def measure(folders, requests):
            if os.path.exists(folder + "/results.json"):
                os.remove(folder + "/results.json")
            argv = [PKEXEC, self.program, "--measure-as-admin"] + [named(each.encode()) for each in folders]
            argv += ["-", folder + "/results.json"]
            return self.as_user(user, argv, input=json.dumps([[path, 1, 2 + i, 0] for i, path in enumerate(requests)]))

        # Nothing but folders the user may not search between the request and
        # the root: "not measured", whatever stands there. Where the user may
        # look, what stands there.
        asked = {os.path.join(rootonly, "told-secret"): "failed", os.path.join(rootonly, "nothing"): "failed",
                 os.path.join(mine, "open"): "changed", os.path.join(mine, "nothing"): "missing"}
        ran = measure([rootonly, mine], list(asked))
        self.assertEqual(ran.returncode, 0, ran.stderr)
        with open(folder + "/results.json") as f:
            told = {m["path"]: m["reason"] for m in json.load(f)}
        self.assertEqual(told, asked)
        # Asked again with another identity, the same path tells no more.
        hidden = os.path.join(rootonly, "told-secret")
        ran = measure([rootonly], [hidden, hidden])
        self.assertEqual(ran.returncode, 0, ran.stderr)
        with open(folder + "/results.json") as f:
            self.assertEqual([m["reason"] for m in json.load(f)], ["failed", "failed"])
        # A request outside the folders named (shown in the prompt): refused
        # whole, nothing measured or written.
        ran = measure([mine], [os.path.join(mine, "open"), rootonly])
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(ran.stderr, "error reading paths: \"%s\" lies outside the folders named on the "
                                     "command line\n" % rootonly)
        self.assertEqual(os.listdir(folder), [])

    def test_a_user_polkit_refuses_gets_nothing(self):
        folder = self.exchange(self.refused, "refused")
        ran = self.as_user(self.refused, [PKEXEC, self.program, "--measure-as-admin", "-",
                                          folder + "/results.json"], input="[]")
        self.assertEqual(ran.returncode, 127, ran.stderr)
        self.assertEqual(os.listdir(folder), [])

    def run_in_terminal(self, user, argv, marker):
        """Runs `argv` as `user` on a terminal of its own, presses Ctrl-C on
        it again and again once `marker` exists, and answers its exit code and
        what it printed."""
        pid, terminal = pty.fork()
        if pid == 0:
            full = self.user_argv(user, argv)
            os.execvpe(full[0], full, self.user_env(user))
        printed = b""
        pressed = 0
        deadline = time.monotonic() + 120
        status = None
        while status is None and time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if ready:
                try:
                    printed += os.read(terminal, 4096)
                except OSError:  # the terminal's far side has closed
                    pass
            if os.path.exists(marker) and pressed < 20:
                os.write(terminal, b"\x03")
                pressed += 1
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = code
        os.close(terminal)
        if status is None:
            os.kill(pid, 9)
            _, status = os.waitpid(pid, 0)
        self.assertGreater(pressed, 0, "Ctrl-C was never pressed during the install")
        return os.waitstatus_to_exitcode(status), printed.decode(errors="replace")

    def assert_whole_or_nothing(self):
        """The package manager is healthy and the checked copy is gone."""
        audit = subprocess.run(["dpkg", "--audit"], capture_output=True, text=True)
        self.assertEqual((audit.returncode, audit.stdout), (0, ""))
        self.assertEqual(os.listdir("/var/cache/tessarine"), [])

    def installed_version(self):
        shown = subprocess.run(["dpkg-query", "--show", "--showformat=${Status} ${Version}", "tessarine"],
                               capture_output=True, text=True)
        return shown.stdout if shown.returncode == 0 else ""

    def purge(self):
        subprocess.run(["dpkg", "--purge", "tessarine"], capture_output=True)

    def test_the_installing_mode_installs_only_the_signed_package_whole(self):
        installed = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", "tessarine"],
                                   capture_output=True, text=True)
        if installed.returncode == 0 and installed.stdout.endswith(" installed"):
            self.skipTest("the program's package is installed on this machine")
        user = self.granted
        folder = self.users_folder(user, "update")
        sign, key = minisign_key()
        # The signed package writes a payload no file size limit of the
        # caller's lets through, and its script marks when the package
        # manager runs and keeps it running for a moment.
        running = os.path.join(self.base, "package-manager-running")
        packages = {}
        for name, text in (("signed", "the update"), ("other", "someone else's package")):
            root = os.path.join(self.base, "pkg-" + name)
            os.makedirs(os.path.join(root, "DEBIAN"))
            os.makedirs(os.path.join(root, "usr/share/doc/tessarine-e2e"))
            with open(os.path.join(root, "usr/share/doc/tessarine-e2e", name), "w") as f:
                f.write(text)
            with open(os.path.join(root, "usr/share/doc/tessarine-e2e/payload.bin"), "wb") as f:
                f.write(os.urandom(1_000_000))
            with open(os.path.join(root, "DEBIAN/control"), "w") as f:
                f.write("Package: tessarine\nVersion: 99.0.0\nArchitecture: all\n"
                        "Maintainer: e2e <e2e@localhost>\nDescription: end-to-end test package\n")
            with open(os.path.join(root, "DEBIAN/preinst"), "w") as f:
                f.write("#!/bin/sh\ntouch '%s'\nsleep 2\n" % running)
            os.chmod(os.path.join(root, "DEBIAN/preinst"), 0o755)
            deb = os.path.join(folder, name + ".deb")
            subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], check=True,
                           capture_output=True)
            os.chown(deb, user.pw_uid, user.pw_gid)
            with open(deb, "rb") as f:
                packages[name] = f.read()
        signature = sign(packages["signed"], "99.0.0")
        package = os.path.join(folder, "update.deb")
        self.addCleanup(self.purge)
        install = [PKEXEC, self.program, "--install-update", package, "99.0.0", signature, key]

        # The user's side verified update.deb; another package takes its name
        # while the password is asked for.
        os.rename(os.path.join(folder, "other.deb"), package)
        ran = self.as_user(user, install)
        self.assertEqual(ran.returncode, 1, ran.stderr)
        self.assertTrue(ran.stderr.startswith("refused the package: its signature does not hold"), ran.stderr)
        self.assertFalse(os.path.exists("/usr/share/doc/tessarine-e2e"))
        os.rename(os.path.join(folder, "signed.deb"), package)

        # The caller's limit on a file's size: lifted, or (where root may not
        # raise a hard limit) refused before anything is copied.
        for limit in ("ulimit -S -f 64", "ulimit -f 64"):
            with self.subTest(limit=limit):
                ran = self.as_user(user, ["/bin/sh", "-c", limit + '; exec "$@"', "sh"] + install)
                if ran.returncode == 1:
                    self.assertEqual(limit, "ulimit -f 64", "a soft limit is always lifted")
                    self.assertEqual(ran.stderr, "couldn't lift the caller's limit on a file's size\n")
                    self.assertEqual(self.installed_version(), "")
                else:
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    self.assertEqual(self.installed_version(), "install ok installed 99.0.0")
                self.assert_whole_or_nothing()
                self.purge()

        # Ctrl-C pressed on the terminal that started it, while the package
        # manager runs: the install goes on to its end.
        if os.path.exists(running):
            os.unlink(running)
        code, printed = self.run_in_terminal(user, install, running)
        self.assertEqual(code, 0, printed)
        self.assertEqual(self.installed_version(), "install ok installed 99.0.0")
        self.assertTrue(os.path.exists("/usr/share/doc/tessarine-e2e/signed"))
        self.assert_whole_or_nothing()
        self.purge()

        # The package reached through a link, as in a home on another disk.
        os.symlink(folder, os.path.join(self.base, "update-link"))
        linked = list(install)
        linked[3] = os.path.join(self.base, "update-link", "update.deb")
        ran = self.as_user(user, linked)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(self.installed_version(), "install ok installed 99.0.0")
        self.assert_whole_or_nothing()


if __name__ == "__main__":
    unittest.main()
