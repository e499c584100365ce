"""End to end: the chart's labels fit their rings, in the real program
(build*/tessarine) driven through WebKitWebDriver (tests/e2e/webdriver.py).

A tree of thin rings, as a game library makes it ("Steam", "steamapps",
"common", "Game", "data.pak" and their neighbours, seven levels deep), at
700 × 560 and 1920 × 1200 CSS pixels, text scale 1 and 2, in English,
German, Japanese and Arabic: no two labels' boxes overlap, and no label runs
outside its ring. A label's box is each of its characters' cells, one em
high across the text's middle line (where the labels stand), turned as the
character is drawn, measured by the web view itself. Screenshots of each
are kept. The program's path comes from $TESSARINE_BIN."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_steps import PICK_FOLDER, SETTLE, screenshot  # noqa: E402
from reach_e2e_test import BINARY, click, window_of  # noqa: E402
from tree_files import allocate  # noqa: E402
from webdriver import Environment  # noqa: E402

MiB = 1024 * 1024

TREE = {
    # Files this large are drawn on rings of their own.
    "Steam/steamapps/common/Game/data.pak": 120,
    "Steam/steamapps/common/Game/Content/Paks/pakchunk0.pak": 110,
    "Steam/steamapps/common/Game/Content/Movies/intro.bk2": 12,
    "Steam/steamapps/common/Game/Binaries/Win64/Game.exe": 10,
    "Steam/steamapps/common/Tools/tool.bin": 20,
    "Steam/steamapps/workshop/content/item.bin": 15,
    "Steam/steamapps/shadercache/cache.bin": 10,
    "Steam/config/config.bin": 5,
    "Steam/logs/log.bin": 5,
    "Documents/doc.bin": 30,
    "Music/song.bin": 20,
}

# The labels drawn, each as the corners of its characters' cells around the
# chart's centre, with its ring (inner and outer radius) and its arc's
# angles (start point, middle point, end point); then the pairs of labels
# whose cells overlap and the labels that run outside their rings.
LABELS = """
const svg = document.querySelector('svg.sunburst');
if (!svg || svg.closest('[aria-busy=true]')) return null;
const em = 11;
const labels = [];
for (const text of svg.querySelectorAll('text')) {
  if (text.classList.contains('sunburst-centre-name') || text.classList.contains('sunburst-centre-size')) continue;
  if (text.style.display === 'none' || text.getNumberOfChars() === 0 || !text.textContent.trim()) continue;
  if (getComputedStyle(text).display === 'none' || Number(text.style.opacity || 1) === 0) continue;
  const arc = text.parentNode.querySelector('path.arc[data-path]');
  if (!arc) continue;
  const d = arc.getAttribute('d').split(' ');
  const r = Number(d[4]);
  const band = Number(arc.getAttribute('stroke-width')) + 1;
  const angle = (x, y) => Math.atan2(Number(y), Number(x));
  const a0 = angle(d[1], d[2]), am = angle(d[9], d[10]), a1 = angle(d[d.length - 2], d[d.length - 1]);
  const m = text.transform.baseVal.consolidate()?.matrix ?? new DOMMatrix();
  const place = (x, y) => [m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f];
  const cells = [];
  for (let i = 0; i < text.getNumberOfChars(); i++) {
    const s = text.getStartPositionOfChar(i), e = text.getEndPositionOfChar(i);
    const len = Math.hypot(e.x - s.x, e.y - s.y);
    if (len < 0.01) continue;
    const [ux, uy] = [(e.x - s.x) / len, (e.y - s.y) / len];
    const [nx, ny] = [-uy * em / 2, ux * em / 2];
    cells.push([place(s.x + nx, s.y + ny), place(e.x + nx, e.y + ny), place(e.x - nx, e.y - ny), place(s.x - nx, s.y - ny)]);
  }
  labels.push({name: text.textContent, path: arc.getAttribute('data-path'), inner: r - band / 2, outer: r + band / 2,
               a0, am, a1, cells});
}
const wrap = (a) => Math.atan2(Math.sin(a), Math.cos(a));
const outside = [];
for (const l of labels) {
  const half = Math.max(Math.abs(wrap(l.a0 - l.am)), Math.abs(wrap(l.a1 - l.am)));
  for (const cell of l.cells) {
    const bad = cell.some(([x, y]) => {
      const dist = Math.hypot(x, y);
      return dist < l.inner - 0.5 || dist > l.outer + 0.5 || Math.abs(wrap(Math.atan2(y, x) - l.am)) * dist > half * dist + 0.5;
    });
    if (bad) { outside.push(l.name + ' in ' + l.path + ' ' + JSON.stringify([l.inner, l.outer].map(Math.round))); break; }
  }
}
// Two convex cells overlap when no side of either separates them (0.5 px allowed).
const separated = (p, q) => {
  for (const poly of [p, q]) {
    for (let i = 0; i < 4; i++) {
      const [x1, y1] = poly[i], [x2, y2] = poly[(i + 1) % 4];
      const [ax, ay] = [y2 - y1, x1 - x2];
      const len = Math.hypot(ax, ay);
      const proj = (pts) => pts.map(([x, y]) => (x * ax + y * ay) / len);
      const [pa, qa] = [proj(p), proj(q)];
      if (Math.max(...pa) <= Math.min(...qa) + 0.5 || Math.max(...qa) <= Math.min(...pa) + 0.5) return true;
    }
  }
  return false;
};
const overlaps = [];
for (let i = 0; i < labels.length; i++) {
  for (let j = i + 1; j < labels.length; j++) {
    if (labels[i].cells.some((p) => labels[j].cells.some((q) => !separated(p, q)))) {
      overlaps.push(labels[i].name + ' / ' + labels[j].name);
    }
  }
}
return {count: labels.length, names: labels.map((l) => l.name), overlaps, outside};
"""


class LabelsFitTheirRings(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessarine-e2e-labels-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "Library")
        for path, size in TREE.items():
            allocate(os.path.join(self.root, path), size * MiB)

    def run_at(self, width, height, scale):
        tag = "%dx%d-scale%s" % (width, height, scale)
        screen = "3840x2560" if width > 1000 and scale != "1" else "1920x1200"
        with Environment(screen=screen) as env:
            env.env["GDK_DPI_SCALE"] = scale
            with env.session(BINARY, ["--automation"]) as s:
                for code in ("en", "de", "ja", "ar"):
                    with self.subTest(code=code, size=tag):
                        s.execute("localStorage.setItem('i18nextLng', arguments[0]); return true", code)
                        s.refresh()
                        s.wait_for("return document.documentElement.lang === arguments[0]"
                                   " && document.querySelectorAll('.start-rows .target-row').length >= 2", 30, code)
                        window_of(s, width, height, float(scale))
                        self.assertTrue(s.execute(PICK_FOLDER, self.root))
                        click(s, ".target-other")
                        click(s, ".start-scan")
                        s.wait_for("return !document.querySelector('.start-screen')"
                                   " && document.querySelector('.chart-block')?.getAttribute('aria-busy') === 'false'"
                                   " && !!document.querySelector('svg.sunburst path.arc[data-path]')", 60)
                        # The labels fade in after the rings settle.
                        for _ in range(3):
                            s.execute_async(SETTLE)
                        seen = s.wait_for("const l = (function () {%s})(); return l && l.count > 0 && l" % LABELS, 20)
                        screenshot(s, "e2e-labels-%s-%s.png" % (code, tag))
                        self.assertEqual(seen["overlaps"], [], seen)
                        self.assertEqual(seen["outside"], [], seen)
                        click(s, ".storage-header .kit-button")
                        s.wait_for("return !!document.querySelector('.start-screen')", 20)
                self.assertEqual(s.console_errors(), [])

    def test_smallest_scale_1(self):
        self.run_at(700, 560, "1")

    def test_smallest_scale_2(self):
        self.run_at(700, 560, "2")

    def test_large_scale_1(self):
        self.run_at(1920, 1200, "1")

    def test_large_scale_2(self):
        self.run_at(1920, 1200, "2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
