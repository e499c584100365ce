"""Another process of the same user as the window, for
tests/e2e/polkit_e2e_test.py: as soon as the window has started pkexec, it
(the window: a process of this user's that a running pkexec was started
by; another program's pkexec on the machine is not its window's) opens for
writing every pipe the window holds (through /proc/<window>/fd,
which a process of the same user may open) and keeps them open until the
stop file appears, so that no pipe of the window's ends while it lives. It
writes report.json to its output folder once it holds them, and again at the
end.

Arguments: the pkexec path, the output folder, the stop file, and optionally
"read": the pipes are then opened for reading, so that no pipe's reading
end closes while it lives."""

import json
import os
import sys
import time


def pkexec_parent(pkexec, user):
    """The id of a process of `user` (a real user id) that started a running
    pkexec, or None."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")
            if not argv or argv[0] != pkexec.encode():
                continue
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            # The fields after the command's name in parentheses: state, parent.
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            with open("/proc/%d/status" % parent) as f:
                uids = next(line for line in f if line.startswith("Uid:")).split()
        except (OSError, StopIteration, ValueError, IndexError):
            continue  # ended meanwhile
        if int(uids[1]) == user:
            return parent
    return None


def main(pkexec, out, stop, how="write"):
    flags = (os.O_RDONLY if how == "read" else os.O_WRONLY) | os.O_NONBLOCK
    report = {"window": None, "held": 0}
    held = []
    while not held and not os.path.exists(stop):
        window = pkexec_parent(pkexec, os.getuid())
        if window is None:
            time.sleep(0.01)
            continue
        folder = "/proc/%d/fd" % window
        try:
            descriptors = os.listdir(folder)
        except OSError:
            continue  # ended meanwhile: looked for again
        report["window"] = window
        for fd in descriptors:
            try:
                if not os.readlink(os.path.join(folder, fd)).startswith("pipe:"):
                    continue
                held.append(os.open(os.path.join(folder, fd), flags))
            except OSError:
                pass  # gone meanwhile, or a pipe no one reads
    report["held"] = len(held)
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(report, f)
    while not os.path.exists(stop):
        time.sleep(0.1)
    for fd in held:
        os.close(fd)


if __name__ == "__main__":
    main(*sys.argv[1:5])
