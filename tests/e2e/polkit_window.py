"""The unprivileged half of tests/e2e/polkit_e2e_test.py: run as a test user
(not root), it scans a folder in the real window, opens the folder that only
root may read, asks "Scan as administrator" (pkexec and polkitd answer as the
test's rules say) and prints, as JSON on its last line, what came of it.

Arguments: the mode, the program, the folder, the locked folder's name. The
program's temporary folder is $TESSARINE_PROGRAM_TMPDIR where set, else this
script's (which also holds the window's data and runtime folders).
Modes:
- measure: waits until the measurement has been grafted and prints the
  scan's totals: {"total": <the root's total_size>, "locked": <the locked
  folder's>, "unreadable": ...};
- alert: waits for the panel's failure text and prints it with the seconds
  from the click to its showing: {"alert": <text>, "seconds": <s>};
- ended: waits until the measurement has ended either way and prints every
  name in the tree and the failure text, if any: {"names": [...], "alert": ...};
- swapped: as ended, but between the scan and the click it does what another
  process of the user could: renames the scanned folder away and puts a link
  to $TESSARINE_SWAP_TO in its place; while the measurement runs it copies
  every results file it can read in the temporary folder, and prints their
  texts too: {"names": [...], "alert": ..., "copied": [...]};
- twice: as measure, but while the password is asked for it asks for the
  measurement a second time, and prints that answer too ("second");
- prompted: before the click it registers a text authentication agent
  (pkttyagent, on a terminal of its own) for the window's process, reads the
  prompt that agent shows for the window's request, then ends the agent
  (the password never given) and waits until the measurement has ended:
  {"prompt": <what the agent printed>, "alert": ...};
- cancel: once root measures ("Scanning as administrator…" shows) it clicks
  Cancel, writes the time of that click (time.monotonic()) to the file
  $TESSARINE_CANCELLED, waits until the measurement has ended and prints the
  locked folder's totals, the failure text and that time:
  {"total": ..., "locked": ..., "unreadable": ..., "alert": ..., "cancelled": <s>}."""

import glob
import json
import os
import pty
import select
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import scan_from_start, screenshot  # noqa: E402
from webdriver import ELEMENT_KEY, Environment, patience  # noqa: E402

# The row of the child list whose name is arguments[0], or null.
ROW = """
return Array.from(document.querySelectorAll('.child-list > li'))
    .find((li) => li.getAttribute('aria-label').startsWith(arguments[0] + ', ')) ?? null;
"""
ALERT = "return document.querySelector('.unreadable-error')?.textContent ?? null"
BUTTON = "return document.querySelector('.unreadable-panel button')"
CANCEL = """
return Array.from(document.querySelectorAll('.unreadable-panel button'))
    .find((b) => b.textContent.trim() === 'Cancel') ?? null;
"""
# The scan notice's titles while the password is asked for, then once root measures.
WAITING = "Waiting for the administrator password…"
RUNNING = "Scanning as administrator…"


def element(found):
    return found[ELEMENT_KEY] if isinstance(found, dict) else found


def tree(s):
    return s.invoke("tree_get")["ok"]["tree"]


def totals(s, locked):
    root = tree(s)
    child = next(c for c in root["children"] if c["name"] == locked)
    return {"total": root["total_size"], "locked": child["total_size"], "unreadable": child.get("unreadable")}


def names(node):
    found = [node["name"]]
    for child in node.get("children") or []:
        found.extend(names(child))
    return found


RECORD_TITLES = """
window.__toastTitles = [];
const note = () => {
  const title = document.querySelector('.scan-toast .toast-title')?.textContent;
  const seen = window.__toastTitles;
  if (title && seen[seen.length - 1] !== title) seen.push(title);
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
return true;
"""


def window_process(binary):
    """The id of this user's window process of `binary`."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")
            owner = os.stat("/proc/" + name).st_uid
        except OSError:
            continue
        if owner == os.getuid() and argv[0] == binary.encode() and b"--automation" in argv:
            return int(name)
    raise AssertionError("no window process of %s" % binary)


def start_agent(pid):
    """pkttyagent registered for the process `pid`, on a terminal of its own:
    (its id, the terminal), once it has registered."""
    registered, notify = os.pipe()
    agent, terminal = pty.fork()
    if agent == 0:
        os.close(registered)
        os.execv("/usr/bin/pkttyagent", ["pkttyagent", "--process", str(pid), "--notify-fd", str(notify)])
    os.close(notify)
    # The agent closes its end once it has registered (or ends).
    while os.read(registered, 1):
        pass
    os.close(registered)
    return agent, terminal


def read_prompt(terminal, until, seconds):
    """What the terminal printed, up to `until` (bytes) or `seconds` at most."""
    printed = b""
    deadline = time.monotonic() + patience(seconds)
    while until not in printed and time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.2)
        if ready:
            try:
                printed += os.read(terminal, 4096)
            except OSError:  # the terminal's far side has closed
                break
    return printed.decode(errors="replace")


def main(mode, binary, folder, locked):
    with Environment() as env:
        # The program's own temporary folder, where it is not this script's.
        if os.environ.get("TESSARINE_PROGRAM_TMPDIR"):
            env.env["TMPDIR"] = os.environ["TESSARINE_PROGRAM_TMPDIR"]
        with env.session(binary, ["--automation"]) as s:
            run(s, mode, folder, locked, binary)


def run(s, mode, folder, locked, binary):
    s.set_window_rect(width=1200, height=800)
    scan_from_start(s, folder)
    before = totals(s, locked)
    s.click(element(s.wait_for(ROW, 60, locked)))
    button = s.wait_for(BUTTON, 60)
    screenshot(s, "e2e-polkit-%s-locked.png" % mode)
    if mode == "swapped":
        os.rename(folder, folder + ".away")
        os.symlink(os.environ["TESSARINE_SWAP_TO"], folder)
    if mode == "prompted":
        agent, terminal = start_agent(window_process(binary))
    # The scan notice's titles in the order shown, from the click on.
    s.execute(RECORD_TITLES)
    clicked = time.monotonic()
    s.click(element(button))
    if mode == "prompted":
        prompt = read_prompt(terminal, b"Password:", 60)
        os.kill(agent, signal.SIGTERM)
        os.waitpid(agent, 0)
        os.close(terminal)
        s.wait_for("const b = document.querySelector('.unreadable-panel button'); return !b || !b.disabled;",
                   120)
        print(json.dumps({"prompt": prompt, "alert": s.execute(ALERT)}), flush=True)
        return
    if mode == "alert":
        alert = s.wait_for(ALERT, 30)
        seconds = time.monotonic() - clicked
        screenshot(s, "e2e-polkit-alert.png")
        print(json.dumps({"alert": alert, "seconds": seconds}), flush=True)
        return
    if mode == "twice":
        s.wait_for("return window.__toastTitles.includes(arguments[0])", 30, WAITING)
        second = s.invoke("measure_admin_only")
    if mode == "cancel":
        s.wait_for("return window.__toastTitles.includes(arguments[0])", 60, RUNNING)
        s.click(element(s.wait_for(CANCEL, 20)))
        cancelled = time.monotonic()
        with open(os.environ["TESSARINE_CANCELLED"], "w") as f:
            f.write(repr(cancelled))
        s.wait_for("const b = document.querySelector('.unreadable-panel button'); return !b || !b.disabled;",
                   120)
        screenshot(s, "e2e-polkit-cancel-ended.png")
        print(json.dumps(dict(totals(s, locked), alert=s.execute(ALERT), cancelled=cancelled)), flush=True)
        return
    if mode in ("ended", "swapped"):
        # Under way while the button is disabled; over when the panel has
        # gone (the folder reads now) or offers its button again, with or
        # without a failure text.
        copied = {}
        pattern = os.path.join(os.environ.get("TMPDIR", "/tmp"), "tessarine-admin-*", "results.json")
        s.wait_for("return document.querySelector('.unreadable-panel button')?.disabled === true", 20)
        deadline = time.monotonic() + 120
        while not s.execute("const b = document.querySelector('.unreadable-panel button');"
                            " return !b || !b.disabled;"):
            if time.monotonic() > deadline:
                raise AssertionError("the measurement did not end\n%s" % s.log()[-4000:])
            for found in glob.glob(pattern):
                try:
                    with open(found) as f:
                        copied[found] = f.read()
                except OSError:
                    pass
            time.sleep(0.02)
        screenshot(s, "e2e-polkit-%s-ended.png" % mode)
        print(json.dumps({"names": names(tree(s)), "alert": s.execute(ALERT),
                          "copied": list(copied.values())}), flush=True)
        return
    deadline = time.monotonic() + 120
    after = totals(s, locked)
    while after["locked"] == before["locked"]:
        if time.monotonic() > deadline:
            raise AssertionError("the measurement was not grafted: %r\n%s" % (s.execute(ALERT), s.log()[-4000:]))
        time.sleep(0.2)
        after = totals(s, locked)
    s.wait_for("return !document.querySelector('.unreadable-panel')", 30)
    screenshot(s, "e2e-polkit-measured.png")
    shown = dict(after, titles=s.execute("return window.__toastTitles"))
    if mode == "twice":
        shown["second"] = second
    print(json.dumps(shown), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:5])
