"""End to end: the sidebar, the chart and the list agree at every moment of a
scan and of its last look, in the real program (build*/tessarine) driven
through WebKitWebDriver (tests/e2e/webdriver.py).

A helper process moves folders about the scanned tree while it is scanned:
one from folder to folder below the top, one in and out of the top (where it
comes first among the top's folders, so the folders after it take other
colours, and so do theirs). The page is sampled at every frame of the scan,
its last look and the result: the size the sidebar's header gives the
folder shown equals the one in the chart's centre, and each row's colour dot
has the colour of the folder's ring. At the window's least size, text scale
1. Before the views read the tree through one hook, 4 of 6 runs here saw
them differ (a total for a dozen frames, or every dot of the top's
folders); before the chart gave the rings of the list's rows their new
colours in the commit that repaints the list, 2 of 8 runs with every core
busy saw a ring keep its old colour for one to three frames. The program's
path comes from $TESSARINE_BIN."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import NOTE_FINISH, PICK_FOLDER, screenshot, wait_finished  # noqa: E402
from reach_e2e_test import BINARY, click, smallest_window  # noqa: E402
from tree_files import allocate  # noqa: E402
from webdriver import Environment  # noqa: E402

MiB = 1024 * 1024

# Moves argv[2] between the folders below argv[1] and argv[3] in and out of
# the top, until it is stopped.
MOVER = """
import os, sys, itertools
top, wanderer, visitor = sys.argv[1], sys.argv[2], sys.argv[3]
homes = sorted(os.path.join(top, d) for d in os.listdir(top) if d.startswith("d"))
where = os.path.join(homes[0], wanderer)
inside = os.path.join(homes[-1], visitor)
outside = os.path.join(top, "0-" + visitor)
for n in itertools.count():
    try:
        to = os.path.join(homes[(n + 1) % len(homes)], wanderer)
        os.rename(where, to)
        where = to
        if n % 2 == 0:
            os.rename(inside, outside)
        else:
            os.rename(outside, inside)
    except OSError:
        pass
"""

# Samples the page at every frame until told to stop: what the sidebar's
# header and the chart's centre say of the folder shown, and the colour of
# each row's dot against its ring's. The first disagreements are kept.
SAMPLER = """
window.__agree = {samples: 0, compared: 0, totals: new Set(), wrong: [], stop: false};
const a = window.__agree;
const colour = (el, property) => getComputedStyle(el)[property];
const sample = () => {
  a.samples++;
  const size = document.querySelector('.contents-tab .item-details .item-size');
  const centre = document.querySelector('.sunburst-centre-size');
  const centreArc = document.querySelector('path.arc[data-path]');
  if (size && centre && centreArc) {
    a.compared++;
    a.totals.add(size.textContent);
    if (size.textContent !== centre.textContent && a.wrong.length < 10) {
      a.wrong.push('sidebar ' + size.textContent + ', chart ' + centre.textContent);
    }
    const rings = new Map();
    for (const arc of document.querySelectorAll('path.arc[data-path]')) rings.set(arc.getAttribute('data-path'), arc);
    // The centre's path: the one ring whose path every other's starts with.
    let top = null;
    for (const p of rings.keys()) if (top === null || p.length < top.length) top = p;
    for (const li of document.querySelectorAll('.child-list > li')) {
      const name = li.getAttribute('aria-label').split(', ')[0];
      const ring = rings.get(top + '/' + name);
      const dot = li.querySelector('.child-swatch');
      if (!ring || !dot) continue;
      const [d, r] = [colour(dot, 'backgroundColor'), colour(ring, 'stroke')];
      if (d !== r && a.wrong.length < 10) a.wrong.push(a.compared + ' ' + name + ': dot ' + d + ', ring ' + r);
    }
  }
  if (!a.stop) requestAnimationFrame(sample);
};
requestAnimationFrame(sample);
return true;
"""

STOP = """
const a = window.__agree;
a.stop = true;
return {samples: a.samples, compared: a.compared, totals: a.totals.size, wrong: a.wrong};
"""


class TotalsAgreeThroughAScan(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-totals-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "bigtree")
        # Ten folders of ten, a file in each, and 3,000 empty folders in each
        # of them, so that the walk takes a while.
        for i in range(10):
            for j in range(10):
                allocate(os.path.join(self.root, "d%02d" % i, "d%02d" % j, "f.bin"), (i + j + 1) * MiB)
        for i in range(10):
            many = os.path.join(self.root, "d%02d" % i, "many")
            for k in range(3000):
                os.makedirs(os.path.join(many, "e%02d" % (k % 30), "e%d" % k))
        allocate(os.path.join(self.root, "d00", "wanderer", "w.bin"), 30 * MiB)
        allocate(os.path.join(self.root, "d09", "visitor", "v.bin"), 40 * MiB)

    def test_sidebar_chart_and_list_agree(self):
        mover = subprocess.Popen([sys.executable, "-c", MOVER, self.root, "wanderer", "visitor"])
        self.addCleanup(mover.wait)
        self.addCleanup(mover.kill)
        with Environment() as env, env.session(BINARY, ["--automation"]) as s:
            smallest_window(s)
            s.wait_for("return document.querySelectorAll('.start-rows .target-row').length >= 2", 30)
            self.assertTrue(s.execute(PICK_FOLDER, self.root))
            click(s, ".target-other")
            s.execute(SAMPLER)
            self.assertTrue(s.execute(NOTE_FINISH))
            click(s, ".start-scan")
            s.wait_for("return !document.querySelector('.start-screen')"
                       " && document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'", 120)
            wait_finished(s, 20)
            # A few frames of the result too.
            s.wait_for("return window.__agree.compared > 0", 20)
            screenshot(s, "e2e-totals.png")
            seen = s.execute(STOP)
            self.assertEqual(seen["wrong"], [], seen)
            self.assertEqual(s.console_errors(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
