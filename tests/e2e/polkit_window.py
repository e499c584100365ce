"""The unprivileged half of tests/e2e/polkit_e2e_test.py: run as the test
user (not root), it scans a folder in the real window, opens the folder that
only root may read, asks "Scan as administrator" (pkexec and polkitd grant it
without a password by the test's rule) and prints, as JSON on its last line,
the scan's totals once the measurement has been grafted:
{"total": <the root's total_size>, "locked": <the locked folder's>}.

Arguments: the program, the folder, the locked folder's name."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import scan_from_start, screenshot  # noqa: E402
from webdriver import ELEMENT_KEY, Environment  # noqa: E402

# The row of the child list whose name is arguments[0], or null.
ROW = """
return Array.from(document.querySelectorAll('.child-list > li'))
    .find((li) => li.getAttribute('aria-label').startsWith(arguments[0] + ', ')) ?? null;
"""


def totals(s, locked):
    tree = s.invoke("tree_get")["ok"]["tree"]
    child = next(c for c in tree["children"] if c["name"] == locked)
    return {"total": tree["total_size"], "locked": child["total_size"], "unreadable": child.get("unreadable")}


def main(binary, folder, locked):
    with Environment() as env, env.session(binary, ["--automation"]) as s:
        s.set_window_rect(width=1200, height=800)
        scan_from_start(s, folder)
        before = totals(s, locked)
        row = s.wait_for(ROW, 20, locked)
        s.click(row[ELEMENT_KEY] if isinstance(row, dict) else row)
        button = s.wait_for("return document.querySelector('.unreadable-panel button')", 20)
        screenshot(s, "e2e-polkit-locked.png")
        s.click(button[ELEMENT_KEY] if isinstance(button, dict) else button)
        deadline = time.monotonic() + 120
        after = totals(s, locked)
        while after["locked"] == before["locked"]:
            if time.monotonic() > deadline:
                alert = s.execute("return document.querySelector('.unreadable-error')?.textContent ?? null")
                raise AssertionError("the measurement was not grafted: %r\n%s" % (alert, s.log()[-4000:]))
            time.sleep(0.2)
            after = totals(s, locked)
        s.wait_for("return !document.querySelector('.unreadable-panel')", 30)
        screenshot(s, "e2e-polkit-measured.png")
        print(json.dumps(after), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:4])
