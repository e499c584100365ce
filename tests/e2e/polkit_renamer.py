"""Another user than the window's, for tests/e2e/polkit_e2e_test.py: in a
temporary folder where it may rename entries, it renames every exchange
folder of the window's that appears ("tessarine-admin-*") away and puts a
link to its target in its place, as often as one appears, until the stop
file appears; it then writes report.json to its output folder:
{"renamed": <how many>}.

Arguments: the temporary folder, the link's target, the output folder, the
stop file."""

import json
import os
import sys
import time


def main(tmpdir, target, out, stop):
    report = {"renamed": 0}
    while not os.path.exists(stop):
        for name in os.listdir(tmpdir):
            folder = os.path.join(tmpdir, name)
            if not name.startswith("tessarine-admin-") or name.endswith(".away") or os.path.islink(folder):
                continue
            try:
                os.rename(folder, folder + ".away")
                os.symlink(target, folder)
                report["renamed"] += 1
            except OSError:
                pass
        time.sleep(0.005)
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(report, f)


if __name__ == "__main__":
    main(*sys.argv[1:5])
