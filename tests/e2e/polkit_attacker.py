"""Another process of the same user as the window, for
tests/e2e/polkit_e2e_test.py: while the window waits for the administrator's
password it tries what such a process can. For each exchange folder that
appears in the temporary folder it writes a paths.json naming a folder only
root may read, swaps the locked folder for a link to that folder, and tries
to replace the installed program (open for writing, rename over it); it
copies any results.json that appears. On the stop file it writes what it did
to report.json in its output folder.

Arguments: the temporary folder, the locked folder (its path), the folder only
root may read, the installed program, the output folder, the stop file."""

import errno
import json
import os
import shutil
import sys
import time


def main(tmpdir, locked, rootonly, program, out, stop):
    report = {"exchange_folders": 0, "paths_written": 0, "swapped": False, "program_errors": [],
              "results_copied": 0}
    seen = set()
    copied = set()
    while not os.path.exists(stop):
        for name in os.listdir(tmpdir):
            if not name.startswith("tessarine-admin-"):
                continue
            folder = os.path.join(tmpdir, name)
            if name not in seen:
                seen.add(name)
                report["exchange_folders"] += 1
                try:
                    with open(os.path.join(folder, "paths.json"), "w") as f:
                        json.dump([rootonly], f)
                    report["paths_written"] += 1
                except OSError:
                    pass
                if not report["swapped"]:
                    os.rename(locked, locked + ".moved")
                    os.symlink(rootonly, locked)
                    report["swapped"] = True
                try:
                    with open(program, "r+b"):
                        report["program_errors"].append(0)
                except OSError as error:
                    report["program_errors"].append(error.errno)
                replacement = os.path.join(out, "replacement")
                with open(replacement, "w") as f:
                    f.write("#!/bin/sh\nexit 0\n")
                try:
                    os.rename(replacement, program)
                    report["program_errors"].append(0)
                except OSError as error:
                    report["program_errors"].append(error.errno)
            results = os.path.join(folder, "results.json")
            if name in copied:
                continue
            try:
                shutil.copy(results, os.path.join(out, "results-%d.json" % report["results_copied"]))
                copied.add(name)
                report["results_copied"] += 1
            except OSError as error:
                if error.errno not in (errno.ENOENT, errno.EACCES):
                    raise
        time.sleep(0.01)
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(report, f)


if __name__ == "__main__":
    main(*sys.argv[1:7])
