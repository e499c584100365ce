import { beforeEach, describe, expect, it } from "vitest";

import { THEME_TABLES, chartColors } from "./colors";
import { DATA_ANIMATION_MS, SunburstController, type SunburstCallbacks } from "./controller";
import { cubicInOut, cubicOut, interpolateGeometry } from "./easing";
import { FakeElement, fakeLayer } from "./fake-dom";
import { arcPath, bandWidth, geometryOf } from "./geometry";
import { layoutChart } from "./layout";
import { ManualClock } from "./manual-clock";
import { buildTree, folders, nodeAt, type NodeSpec, type TestNode } from "./test-tree";
import { tooltipText } from "./tooltip";
import type { ChartArc, Theme } from "./types";

const RADIUS = 300;

interface Harness {
  controller: SunburstController;
  layer: FakeElement;
  clock: ManualClock;
  calls: string[];
  theme: { current: Theme };
}

function setup(): Harness {
  const { layer, element } = fakeLayer();
  const clock = new ManualClock(1000);
  const calls: string[] = [];
  const theme = { current: "light" as Theme };
  let controller: SunburstController;
  const handlers: SunburstCallbacks = {
    zoomIn: (p) => calls.push(`zoomIn ${p}`),
    handleContextMenu: (_e, p) => calls.push(`menu ${p}`),
    ignore: (p) => calls.push(`ignore ${p}`),
    setHoveredPath: (p) => calls.push(`hover ${p}`),
    ensureTooltip: (p) => {
      calls.push(`tooltip ${p}`);
      controller.ensureTooltip(p, (r) => tooltipText(r.data, (k, o) => `${k} ${JSON.stringify(o ?? {})}`, (b) => `${b} B`));
    },
  };
  controller = new SunburstController(layer, handlers, { clock, theme: () => theme.current });
  return { controller, layer: element, clock, calls, theme };
}

/** The arc path element drawn for a full path. */
function arcEl(h: Harness, path: string): FakeElement {
  const view = h.controller.children.get(path);
  if (!view) throw new Error(`no view for ${path}`);
  return view.arc as unknown as FakeElement;
}

function rootEl(h: Harness, path: string): FakeElement {
  return h.controller.children.get(path)!.root as unknown as FakeElement;
}

/** The opacity an arc's elements are drawn at: their own times their groups'. */
function drawnOpacity(el: FakeElement): number {
  let opacity = 1;
  for (let at: FakeElement | null = el; at !== null; at = at.parentNode) opacity *= Number(at.style.opacity || 1);
  return opacity;
}

function drawnAt(h: Harness, path: string): string | null {
  return arcEl(h, path).getAttribute("d");
}

function record(list: ChartArc[], path: string): ChartArc {
  const r = list.find((a) => a.data.fullPath === path);
  if (!r) throw new Error(`no record for ${path}`);
  return r;
}

const spec = (): NodeSpec => ({
  name: "/",
  children: [
    {
      name: "Documents",
      children: [
        { name: "Reports", size: 400, children: [{ name: "q1.pdf", size: 200, file: true }] },
        { name: "Other files", group: "files", size: 100, fileCount: 12 },
      ],
    },
    { name: "Music", size: 900 },
    { name: "video.mkv", size: 600, file: true },
  ],
});

let h: Harness;
beforeEach(() => {
  h = setup();
});

describe("setChildren", () => {
  it("draws the first list at once with one element group per record, in list order", () => {
    const tree = buildTree(spec());
    const list = layoutChart(tree, RADIUS);
    h.controller.setChildren(list);
    expect(h.layer.childNodes).toHaveLength(list.length);
    list.forEach((r, i) => {
      const root = h.layer.childNodes[i];
      const arc = root.childNodes[0];
      expect(arc.getAttribute("data-path")).toBe(r.data.fullPath);
      expect(arc.getAttribute("class")).toBe("arc");
      expect(arc.getAttribute("fill")).toBe("none");
      expect(arc.getAttribute("cursor")).toBe("pointer");
      expect(arc.getAttribute("id")).toMatch(/^arc-\d+$/);
      expect(arc.getAttribute("d")).toBe(arcPath(geometryOf(r)));
      expect(arc.getAttribute("stroke-width")).toBe(bandWidth(r));
      expect(arc.childNodes).toEqual([]); // no tooltip until the pointer comes
      expect(root.style.opacity ?? "").toBe("");
    });
    expect(arcEl(h, "/").getAttribute("stroke")).toBe(THEME_TABLES.light.background);
    expect(arcEl(h, "/Music").getAttribute("stroke")).toBe(chartColors(nodeAt(tree, "/Music"), "light").fill);
    expect(h.controller.raf).toBe(0);
    expect(h.clock.pendingFrames).toBe(0);
  });

  it("keeps one view and one id per path across lists; new paths get new, larger ids", () => {
    const first = layoutChart(buildTree(spec()), RADIUS);
    h.controller.setChildren(first);
    const ids = new Map([...h.controller.children].map(([p, v]) => [p, v.id]));
    const grown = spec();
    grown.children!.push({ name: "Pictures", size: 300 });
    h.controller.setChildren(layoutChart(buildTree(grown), RADIUS));
    for (const [path, id] of ids) expect(h.controller.children.get(path)!.id).toBe(id);
    const fresh = Number(h.controller.children.get("/Pictures")!.id.slice(4));
    expect(fresh).toBeGreaterThan(Math.max(...[...ids.values()].map((id) => Number(id.slice(4)))));
  });

  it("glides moved arcs over 490 ms with cubic out easing, fading new ones in and vanished ones out", () => {
    const before = layoutChart(buildTree(spec()), RADIUS);
    h.controller.setChildren(before);
    const changed = spec();
    changed.children![1].size = 2000; // Music grows: everything after it moves
    changed.children!.splice(2, 1); // video.mkv goes
    changed.children!.push({ name: "Pictures", size: 300 });
    const after = layoutChart(buildTree(changed), RADIUS);
    const goingRoot = rootEl(h, "/video.mkv");
    h.controller.setChildren(after);

    // Movers stay where they were until the first frame.
    expect(drawnAt(h, "/Music")).toBe(arcPath(geometryOf(record(before, "/Music"))));
    expect(h.controller.movers.length).toBeGreaterThan(0);
    const start = h.controller.animStart;

    // The new arc waits for the next frame to start fading in.
    const coming = rootEl(h, "/Pictures");
    expect(drawnOpacity(coming)).toBe(0);

    // The vanished arc left the map, stops taking pointer events and fades.
    expect(h.controller.children.has("/video.mkv")).toBe(false);
    expect(goingRoot.parentNode!.style.pointerEvents).toBe("none");
    expect(goingRoot.parentNode!.parentNode).toBe(h.layer);

    h.clock.skip(245);
    h.clock.frame();
    const half = interpolateGeometry(geometryOf(record(before, "/Music")), geometryOf(record(after, "/Music")), cubicOut(0.5));
    expect(h.clock.now() - start).toBe(245);
    expect(drawnAt(h, "/Music")).toBe(arcPath(half));
    expect(drawnOpacity(goingRoot)).toBeGreaterThan(0);
    expect(drawnOpacity(goingRoot)).toBeLessThan(1);

    h.clock.advance(100);
    expect(drawnOpacity(coming)).toBeGreaterThan(0);
    expect(goingRoot.parentNode?.parentNode ?? null).toBe(null); // removed 300 ms after the change

    h.clock.advance(200);
    expect(drawnOpacity(coming)).toBe(1);
    for (const r of after) expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
    expect(h.controller.raf).toBe(0);
    expect(h.controller.movers).toEqual([]);
  });

  it("draws moves of 0.05 px or less at once, without an animation", () => {
    h.controller.setChildren(layoutChart(buildTree(spec()), RADIUS));
    const nudged = layoutChart(buildTree(spec()), RADIUS + 0.04);
    h.controller.setChildren(nudged);
    expect(h.controller.raf).toBe(0);
    for (const r of nudged) expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));

    const moved = layoutChart(buildTree(spec()), RADIUS + 0.2);
    h.controller.setChildren(moved);
    expect(h.controller.raf).not.toBe(0);
  });

  it("animates up to 1,500 movers and makes more than 1,500 jump to their places", () => {
    // `count` children; when the first one grows, every one of them moves.
    const wide = (count: number, first: number): NodeSpec => ({
      name: "/",
      children: [{ name: "a", size: first }, ...folders(count - 1, 10)],
    });
    for (const [count, animated] of [
      [1500, true],
      [1501, false],
    ] as const) {
      const c = setup();
      c.controller.setChildren(layoutChart(buildTree(wide(count, 10)), 2000));
      const after = layoutChart(buildTree(wide(count, 5000)), 2000);
      expect(after).toHaveLength(count + 1);
      c.controller.setChildren(after);
      if (animated) {
        expect(c.controller.movers).toHaveLength(count);
        expect(c.controller.raf).not.toBe(0);
      } else {
        expect(c.controller.movers).toEqual([]);
        expect(c.controller.raf).toBe(0);
        for (const r of after) expect(drawnAt(c, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
      }
    }
  });

  it("stops a running data animation when a new list comes, starting from what is drawn", () => {
    const before = layoutChart(buildTree(spec()), RADIUS);
    h.controller.setChildren(before);
    const grown = spec();
    grown.children![1].size = 3000;
    h.controller.setChildren(layoutChart(buildTree(grown), RADIUS));
    h.clock.advance(100);
    const midway = h.controller.children.get("/Music")!.shown;
    const back = layoutChart(buildTree(spec()), RADIUS);
    h.controller.setChildren(back);
    expect(h.controller.children.get("/Music")!.from).toEqual(midway);
    h.clock.advance(500);
    for (const r of back) expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
  });

  it("lets an arc on its way go on to its place when the next list hands it the same record", () => {
    h.controller.setChildren(layoutChart(buildTree(spec()), RADIUS));
    const grown = spec();
    grown.children![1].size = 3000;
    const target = layoutChart(buildTree(grown), RADIUS);
    h.controller.setChildren(target);
    h.clock.advance(100);
    // The next answer changes one deep arc only; every other arc keeps its
    // record, as the page's layout hands unchanged arcs on.
    const next = target.map((r) => (r.data.fullPath === "/Documents/Reports/q1.pdf" ? { ...r, endAngle: r.endAngle - 0.01 } : r));
    h.controller.setChildren(next);
    expect(h.controller.movers.map((v) => v.path)).toContain("/Music");
    h.clock.advance(600);
    for (const r of next) expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
    expect(h.controller.raf).toBe(0);
  });

  // A controller whose every look at the clock takes a millisecond.
  const slowController = () => {
    const clock = new ManualClock(0);
    const now = clock.now.bind(clock);
    let looks = 0;
    clock.now = () => now() + looks++;
    const { layer } = fakeLayer();
    return { clock, layer, controller: new SunburstController(layer, h.controller["handlers"], { clock }) };
  };

  it("draws a large list in slices of its time budget, the inner rings first, in tasks of their own", () => {
    const { clock, controller } = slowController();
    const list = layoutChart(buildTree({ name: "/", children: folders(600, 10).map((f) => ({ ...f, children: folders(2, 5) })) }), 3000);
    controller.setChildren(list);
    const first = controller.children.size;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(list.length);
    expect([...controller.children.keys()]).toEqual(list.slice(0, first).map((r) => r.data.fullPath));
    expect(controller.reconciling).toBe(true);
    expect(clock.pendingTasks).toBe(1);
    expect(clock.pendingFrames).toBe(0);
    clock.runTasks();
    expect(controller.reconciling).toBe(false);
    expect([...controller.children.keys()]).toEqual(list.map((r) => r.data.fullPath));
    for (const r of list) expect(controller.children.get(r.data.fullPath)!.arc.getAttribute("d")).toBe(arcPath(geometryOf(r)));
  });

  it("gives every kept arc of the centre's ring its new colours in the first slice, the deeper rings following in tasks", () => {
    const { clock, controller } = slowController();
    const tree = (first: NodeSpec[]) =>
      buildTree({ name: "/", children: [...first, ...folders(30, 10).map((f) => ({ ...f, children: folders(20, 5) }))] });
    controller.setChildren(layoutChart(tree([]), 3000));
    clock.runTasks();
    // A folder that comes first among the centre's children moves every other one to the next colour slot.
    const next = tree([{ name: "0-new", size: 300 }]);
    const list = layoutChart(next, 3000);
    controller.setChildren(list);
    expect(controller.reconciling).toBe(true);
    const ring = list.filter((r) => r.depth === 1 && r.data.name !== "0-new");
    expect(ring).toHaveLength(30);
    for (const r of ring) {
      expect(controller.children.get(r.data.fullPath)!.arc.getAttribute("stroke")).toBe(chartColors(r.data, "light").fill);
    }
    const deeper = list.filter((r) => r.depth === 2);
    const stale = deeper.filter((r) => controller.children.get(r.data.fullPath)!.arc.getAttribute("stroke") !== chartColors(r.data, "light").fill);
    expect(stale.length).toBeGreaterThan(0);
    clock.runTasks();
    expect(controller.reconciling).toBe(false);
    for (const r of list) expect(controller.children.get(r.data.fullPath)!.arc.getAttribute("stroke")).toBe(chartColors(r.data, "light").fill);
  });

  it("moves as many arcs in a frame as its time budget allows, the rest first in the next, and settles them at the end the same way", () => {
    const { clock, controller } = slowController();
    const wide = (first: number) => layoutChart(buildTree({ name: "/", children: [{ name: "a", size: first }, ...folders(999, 10)] }), 2000);
    controller.setChildren(wide(10));
    clock.runTasks();
    const after = wide(5000);
    controller.setChildren(after);
    clock.runTasks();
    expect(controller.movers).toHaveLength(1000);
    const drawn = () => controller.movers.map((v) => v.arc.getAttribute("d"));
    const before = drawn();
    clock.frame();
    const first = drawn();
    const moved = first.findIndex((d, i) => d === before[i]);
    expect(moved).toBeGreaterThan(0);
    expect(first.slice(moved).every((d, i) => d === before[moved + i])).toBe(true);
    clock.frame();
    expect(drawn()[moved]).not.toBe(first[moved]);
    // Past the glide's end, the frames settle the arcs a budget's worth at a time.
    clock.skip(DATA_ANIMATION_MS);
    clock.frame();
    expect(controller.movers.length).toBeGreaterThan(0);
    expect(controller.movers.length).toBeLessThan(1000);
    clock.advance(2000);
    for (const r of after) expect(controller.children.get(r.data.fullPath)!.arc.getAttribute("d")).toBe(arcPath(geometryOf(r)));
    expect(controller.movers).toEqual([]);
    expect(controller.raf).toBe(0);
  });

  it("lets a new list take over from a list still being drawn", () => {
    const { clock, layer, controller } = slowController();
    const big = layoutChart(buildTree({ name: "/", children: folders(800, 10) }), 3000);
    controller.setChildren(big);
    expect(controller.reconciling).toBe(true);
    const small = layoutChart(buildTree({ name: "/", children: folders(5, 10) }), 3000);
    controller.setChildren(small);
    clock.runTasks();
    clock.advance(1000);
    expect([...controller.children.keys()].sort()).toEqual(small.map((r) => r.data.fullPath).sort());
    for (const r of small) expect(controller.children.get(r.data.fullPath)!.arc.getAttribute("d")).toBe(arcPath(geometryOf(r)));
    expect(layer.childNodes).toHaveLength(small.length);
  });

  it("fades the arcs that come or go before one frame as one group each, from where each is drawn, leaving no empty group", () => {
    const { clock, layer, controller } = slowController();
    const el = layer as unknown as FakeElement;
    const named = (prefix: string, count = 400) =>
      layoutChart(buildTree({ name: "/", children: folders(count).map((f) => ({ ...f, name: prefix + f.name })) }), 3000);
    controller.setChildren(named("a")); // the first fill: drawn at once
    clock.runTasks();
    controller.setChildren(named("b")); // 400 arcs come, 400 go, in several tasks
    clock.runTasks();
    const arc = (path: string) => controller.children.get(path)!.root as unknown as FakeElement;
    // The centre stays; the rest comes and goes in two groups.
    expect(el.childNodes).toHaveLength(3);
    const [centre, entering, leaving] = el.childNodes;
    expect(centre).toBe(arc("/"));
    expect(leaving.childNodes).toHaveLength(400);
    expect(leaving.style.pointerEvents).toBe("none");
    expect(entering.childNodes).toHaveLength(400);
    for (const root of [...leaving.childNodes, ...entering.childNodes]) expect(root.style.opacity ?? "").toBe("");
    expect(drawnOpacity(arc("/bc000"))).toBe(0);

    // Arcs that come after a frame fade in a group of their own.
    clock.advance(150);
    const halfway = drawnOpacity(arc("/bc000"));
    expect(halfway).toBeGreaterThan(0);
    expect(halfway).toBeLessThan(1);
    const withNew = named("b", 410);
    controller.setChildren(withNew);
    clock.runTasks();
    expect(drawnOpacity(arc("/bc409"))).toBe(0);
    expect(drawnOpacity(arc("/bc000"))).toBe(halfway);

    // An arc that leaves while it fades in fades out from where it is.
    const going = arc("/bc000");
    controller.setChildren(named("c"));
    clock.runTasks();
    expect(drawnOpacity(going)).toBeCloseTo(halfway);
    clock.advance(16);
    expect(drawnOpacity(going)).toBeLessThan(halfway);

    clock.advance(1000);
    expect(going.parentNode?.parentNode ?? null).toBe(null);
    expect(el.childNodes).toHaveLength(2);
    expect(el.childNodes[1].style.opacity ?? "").toBe("");
    for (const view of controller.children.values()) expect(drawnOpacity(view.root as unknown as FakeElement)).toBe(1);
  });

  it("zooms: kept arcs glide 280 ms with cubic in-out, new arcs appear and leaving ones vanish at once", () => {
    const tree = buildTree(spec());
    const top = layoutChart(tree, RADIUS);
    h.controller.setChildren(top);
    const leaving = rootEl(h, "/Music");
    const zoomed = layoutChart(nodeAt(tree, "/Documents"), RADIUS);
    h.controller.setChildren(zoomed);

    expect(h.controller.rootPath).toBe("/Documents");
    expect(leaving.parentNode).toBe(null);
    expect(h.controller.children.has("/Music")).toBe(false);
    // "/Documents/Reports/q1.pdf" may be new to the list; it is drawn at once, unfaded.
    for (const r of zoomed) {
      if (!top.some((t) => t.data.fullPath === r.data.fullPath)) {
        expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
        expect(rootEl(h, r.data.fullPath).style.opacity ?? "").toBe("");
      }
    }

    // Halfway through, the clicked arc is halfway to the centre disc.
    h.clock.skip(140);
    h.clock.frame();
    const from = geometryOf(record(top, "/Documents"));
    const to = geometryOf(record(zoomed, "/Documents"));
    expect(drawnAt(h, "/Documents")).toBe(arcPath(interpolateGeometry(from, to, cubicInOut(0.5))));
    expect(cubicInOut(0.5)).toBe(0.5);

    h.clock.advance(200);
    for (const r of zoomed) expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
    // Now the centre, the folder is painted in the background colour.
    expect(arcEl(h, "/Documents").getAttribute("stroke")).toBe(THEME_TABLES.light.background);

    // And back out: the folder takes its own colour again.
    const out = layoutChart(tree, RADIUS);
    h.controller.setChildren(out);
    expect(arcEl(h, "/Documents").getAttribute("stroke")).toBe(chartColors(nodeAt(tree, "/Documents"), "light").fill);
    expect(rootEl(h, "/Music").style.opacity ?? "").toBe("");
    h.clock.advance(300);
    for (const r of out) expect(drawnAt(h, r.data.fullPath)).toBe(arcPath(geometryOf(r)));
  });

  it("hides labels during a zoom and fades them in on the frame after it ends", () => {
    const tree = buildTree({ name: "/", children: [{ name: "Projects", children: [{ name: "tessarine-src", size: 10 }, { name: "x", size: 1 }] }, { name: "b", size: 1 }] });
    const top = layoutChart(tree, RADIUS);
    h.controller.setChildren(top);
    const view = h.controller.children.get("/Projects")!;
    const text = view.text as unknown as FakeElement;
    expect(text).not.toBeNull();
    expect(text.style.display ?? "").toBe("");
    expect(text.getAttribute("fill")).toBe(chartColors(nodeAt(tree, "/Projects"), "light").text);
    expect((view.labelPath as unknown as FakeElement).getAttribute("id")).toBe(`${view.id}-label`);
    expect(text.childNodes[0].getAttribute("href")).toBe(`#${view.id}-label`);
    expect(text.childNodes[0].textContent).toBe("Projects");
    expect(text.style.transition).toBe("opacity 150ms ease-out");

    const inner = h.controller.children.get("/Projects/tessarine-src")!;
    h.controller.setChildren(layoutChart(nodeAt(tree, "/Projects"), RADIUS));
    const innerText = inner.text as unknown as FakeElement;
    expect(innerText.style.display).toBe("none");
    expect(innerText.style.opacity).toBe("0");
    h.clock.advance(288);
    // Settled: shown again at opacity 0, raised to 1 on the next frame (the CSS transition fades it).
    expect(innerText.style.display).toBe("");
    expect(innerText.style.opacity).toBe("0");
    h.clock.frame();
    expect(innerText.style.opacity).toBe("1");
    // The centre never carries a label.
    expect(text.style.display).toBe("none");
  });

  it("brings a label back when a data change interrupts a zoom without moving the arc", () => {
    const tree = buildTree({ name: "/", children: [{ name: "Projects", children: [{ name: "tessarine-src", size: 10 }] }, { name: "b", size: 1 }] });
    h.controller.setChildren(layoutChart(tree, RADIUS));
    const zoomed = layoutChart(nodeAt(tree, "/Projects"), RADIUS);
    h.controller.setChildren(zoomed);
    h.clock.advance(272); // the zoom's last tick has not run yet
    const again = layoutChart(nodeAt(buildTree({ name: "/", children: [{ name: "Projects", children: [{ name: "tessarine-src", size: 10 }] }, { name: "b", size: 1 }] }), "/Projects"), RADIUS);
    const view = h.controller.children.get("/Projects/tessarine-src")!;
    h.controller.setChildren(again);
    h.clock.advance(32);
    expect(drawnAt(h, "/Projects/tessarine-src")).toBe(arcPath(geometryOf(record(again, "/Projects/tessarine-src"))));
    const text = view.text as unknown as FakeElement;
    expect(text.style.display).toBe("");
    expect(text.style.opacity).toBe("1");
  });

  it("stops the data animation at once when a zoom comes", () => {
    const tree = buildTree(spec());
    h.controller.setChildren(layoutChart(tree, RADIUS));
    h.controller.setChildren(layoutChart(tree, RADIUS * 0.9));
    expect(h.controller.raf).not.toBe(0);
    h.controller.setChildren(layoutChart(nodeAt(tree, "/Documents"), RADIUS));
    expect(h.controller.raf).toBe(0);
    expect(h.controller.movers).toEqual([]);
  });

  it("removes every arc at once for an empty list and draws the next list at once", () => {
    const tree = buildTree(spec());
    h.controller.setChildren(layoutChart(tree, RADIUS));
    h.controller.setChildren([]);
    expect(h.layer.childNodes).toHaveLength(0);
    expect(h.controller.children.size).toBe(0);
    expect(h.controller.rootPath).toBe(null);
    h.controller.setChildren(layoutChart(tree, RADIUS));
    for (const root of h.layer.childNodes) expect(root.style.opacity ?? "").toBe("");
    expect(h.clock.pendingFrames).toBe(0);
  });

  it("repaints every arc and label on a theme change", () => {
    const tree = buildTree({ name: "/", children: [{ name: "Applications", size: 500 }, { name: "b", size: 500 }] });
    h.controller.setChildren(layoutChart(tree, RADIUS));
    const light = chartColors(nodeAt(tree, "/Applications"), "light");
    expect(arcEl(h, "/Applications").getAttribute("stroke")).toBe(light.fill);
    h.theme.current = "dark";
    h.controller.refreshColors();
    const dark = chartColors(nodeAt(tree, "/Applications"), "dark");
    expect(arcEl(h, "/Applications").getAttribute("stroke")).toBe(dark.fill);
    expect((h.controller.children.get("/Applications")!.text as unknown as FakeElement).getAttribute("fill")).toBe(dark.text);
    expect(arcEl(h, "/").getAttribute("stroke")).toBe(THEME_TABLES.dark.background);
  });

  it("keeps an arc's colours on a poll answer that leaves its place, and follows the colour rule when it moves to another slot", () => {
    // While a scan fills the tree, "Videos" is first the only child of the root (slot 0)...
    const early = buildTree({ name: "/", children: [{ name: "Videos", size: 500 }] });
    h.controller.setChildren(layoutChart(early, RADIUS));
    expect(arcEl(h, "/Videos").getAttribute("stroke")).toBe(chartColors(nodeAt(early, "/Videos"), "light").fill);
    const grown = buildTree({ name: "/", children: [{ name: "Videos", size: 900 }] });
    h.controller.setChildren(layoutChart(grown, RADIUS));
    expect(arcEl(h, "/Videos").getAttribute("stroke")).toBe(chartColors(nodeAt(early, "/Videos"), "light").fill);
    // ...then "Music" arrives before it and it becomes the second child: slot 1, as the list's swatch shows.
    const later = buildTree({ name: "/", children: [{ name: "Music", size: 300 }, { name: "Videos", size: 900 }] });
    h.controller.setChildren(layoutChart(later, RADIUS));
    const colors = chartColors(nodeAt(later, "/Videos"), "light");
    expect(colors.fill).not.toBe(chartColors(nodeAt(early, "/Videos"), "light").fill);
    expect(arcEl(h, "/Videos").getAttribute("stroke")).toBe(colors.fill);
    expect((h.controller.children.get("/Videos")!.text as unknown as FakeElement).getAttribute("fill")).toBe(colors.text);
  });

  it("marks arcs with the hatch and lower opacity, never the centre", () => {
    const marked = (m: boolean): TestNode =>
      buildTree({ name: "/", children: [{ name: "cache", marked: m, children: [{ name: "x", size: 5 }] }, { name: "b", size: 5 }] });
    h.controller.setChildren(layoutChart(marked(true), RADIUS));
    const root = rootEl(h, "/cache");
    // Arc, hatch, label path, label.
    expect(root.childNodes.map((c) => c.tagName)).toEqual(["path", "path", "path", "text"]);
    const hatch = root.childNodes[1];
    expect(hatch.hasAttribute("data-marked")).toBe(true);
    expect(hatch.getAttribute("stroke")).toBe("url(#marked-hatch)");
    expect(hatch.getAttribute("pointer-events")).toBe("none");
    expect(hatch.getAttribute("d")).toBe(drawnAt(h, "/cache"));
    expect(arcEl(h, "/cache").getAttribute("opacity")).toBe("0.45");
    expect(arcEl(h, "/cache/x").getAttribute("opacity")).toBe("0.45"); // marked through its parent

    // Zoomed into the marked folder, its centre does not look marked.
    const tree = marked(true);
    h.controller.setChildren(layoutChart(nodeAt(tree, "/cache"), RADIUS));
    expect(arcEl(h, "/cache").getAttribute("opacity")).toBe(null);
    expect(rootEl(h, "/cache").childNodes.some((c) => c.hasAttribute("data-marked"))).toBe(false);
    expect(h.controller.children.get("/cache")!.hatch).toBe(null);

    // Unmarked while drawn: the look goes.
    const c = setup();
    c.controller.setChildren(layoutChart(marked(true), RADIUS));
    c.controller.setChildren(layoutChart(marked(false), RADIUS));
    expect(arcEl(c, "/cache").getAttribute("opacity")).toBe(null);
    expect(c.controller.children.get("/cache")!.hatch).toBe(null);
  });
});

describe("reduced motion and labels", () => {
  it("draws zooms, data changes and arriving or leaving arcs at once when the system asks for reduced motion", () => {
    const { layer, element } = fakeLayer();
    const clock = new ManualClock();
    const noop = () => undefined;
    const controller = new SunburstController(
      layer,
      { zoomIn: noop, handleContextMenu: noop, ignore: noop, setHoveredPath: noop, ensureTooltip: noop },
      { clock, reducedMotion: () => true },
    );
    const tree = buildTree(spec());
    controller.setChildren(layoutChart(tree, RADIUS));
    const zoomed = layoutChart(nodeAt(tree, "/Documents"), RADIUS);
    controller.setChildren(zoomed);
    const d = (path: string) => (controller.children.get(path)!.arc as unknown as FakeElement).getAttribute("d");
    for (const r of zoomed) expect(d(r.data.fullPath)).toBe(arcPath(geometryOf(r)));

    const changed = spec();
    changed.children![1].size = 5000;
    changed.children!.splice(2, 1);
    changed.children!.push({ name: "Pictures", size: 300 });
    const after = layoutChart(buildTree(changed), RADIUS);
    controller.setChildren(layoutChart(tree, RADIUS));
    const leaving = controller.children.get("/video.mkv")!.root as unknown as FakeElement;
    controller.setChildren(after);
    expect(controller.raf).toBe(0);
    for (const r of after) expect(d(r.data.fullPath)).toBe(arcPath(geometryOf(r)));
    expect((controller.children.get("/Pictures")!.root as unknown as FakeElement).style.opacity ?? "").toBe("");
    expect(leaving.parentNode).toBe(null);
    expect(element.childNodes).toHaveLength(after.length);
  });

  it("lays every label out again along its arc on refreshLabels, keeping its text", () => {
    const tree = buildTree({ name: "/", children: [{ name: "Applications", size: 500 }, { name: "b", size: 500 }] });
    const list = layoutChart(tree, RADIUS);
    h.controller.setChildren(list);
    const view = h.controller.children.get("/Applications")!;
    const labelPath = view.labelPath as unknown as FakeElement;
    labelPath.setAttribute("d", "M 0 0");
    h.controller.refreshLabels();
    expect(labelPath.getAttribute("d")).toBe(arcPath(geometryOf(record(list, "/Applications"))));
    expect((view.text as unknown as FakeElement).textContent).toBe("Applications");
  });

  it("writes a group's label and tooltip again when only its name changed (a language switch)", () => {
    const named = (name: string) => buildTree({ name: "/", children: [{ name, group: "files", size: 500, fileCount: 3 }, { name: "b", size: 500 }] });
    h.controller.setChildren(layoutChart(named("Other files"), RADIUS));
    const path = "/\0other-files";
    const view = h.controller.children.get(path)!;
    h.layer.dispatch("mouseover", arcEl(h, path));
    expect(view.tooltipStale).toBe(false);
    h.controller.setChildren(layoutChart(named("Andere Dateien"), RADIUS));
    expect(h.controller.children.get(path)).toBe(view);
    expect((view.text as unknown as FakeElement).textContent).toBe("Andere Dateien");
    expect(view.tooltipStale).toBe(true);
  });
});

describe("pointer input", () => {
  const click = (path: string | null, init: { ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean } = {}) => {
    const target = path === null ? h.layer : arcEl(h, path);
    return h.layer.dispatch("click", target, init);
  };

  beforeEach(() => {
    h.controller.setChildren(layoutChart(buildTree(spec()), RADIUS));
  });

  it.each([
    { name: "a folder zooms in", path: "/Documents", init: {}, call: "zoomIn /Documents" },
    { name: "Ctrl on a folder asks to hide it", path: "/Music", init: { ctrlKey: true }, call: "ignore /Music" },
    { name: "Alt on a folder asks to hide it", path: "/Music", init: { altKey: true }, call: "ignore /Music" },
    { name: "Meta on a folder asks to hide it", path: "/Music", init: { metaKey: true }, call: "ignore /Music" },
    { name: "the centre opens its menu", path: "/", init: {}, call: "menu /" },
    { name: "the centre with Ctrl opens its menu", path: "/", init: { ctrlKey: true }, call: "menu /" },
    { name: "a file opens its menu", path: "/video.mkv", init: {}, call: "menu /video.mkv" },
    { name: "a file with Alt opens its menu", path: "/video.mkv", init: { altKey: true }, call: "menu /video.mkv" },
    { name: "a group opens its menu", path: "/Documents\0other-files", init: { metaKey: true }, call: "menu /Documents\0other-files" },
  ])("click: $name", ({ path, init, call }) => {
    click(path, init);
    expect(h.calls).toEqual([call]);
  });

  it("opens the item menu on a right click and suppresses the default menu", () => {
    const event = h.layer.dispatch("contextmenu", arcEl(h, "/Music"));
    expect(event.defaultPrevented).toBe(true);
    expect(h.calls).toEqual(["menu /Music"]);
  });

  it("does nothing for events without a path", () => {
    const label = h.controller.children.get("/Music")!.root as unknown as FakeElement;
    click(null);
    h.layer.dispatch("mouseover", label);
    const event = h.layer.dispatch("contextmenu", null);
    expect(event.defaultPrevented).toBe(false);
    expect(h.calls).toEqual([]);
  });

  it("fills the tooltip on entry, then reports the hovered path; leaving the layer clears it", () => {
    h.layer.dispatch("mouseover", arcEl(h, "/Documents\0other-files"));
    h.layer.dispatch("mouseleave", h.layer);
    expect(h.calls).toEqual(["tooltip /Documents\0other-files", "hover /Documents\0other-files", "hover null"]);
    const tooltip = arcEl(h, "/Documents\0other-files").childNodes[0];
    expect(tooltip.tagName).toBe("title");
    expect(tooltip.textContent).toBe('files.otherTooltip {"count":12,"folder":"\u2066/Documents\u2069"}\n\n100 B');

    // The chart's one title element follows the pointer into the next arc.
    h.layer.dispatch("mouseover", arcEl(h, "/Music"));
    expect(arcEl(h, "/Documents\0other-files").childNodes).toEqual([]);
    expect(arcEl(h, "/Music").childNodes[0]).toBe(tooltip);
    expect(tooltip.textContent).toBe("/Music\n\n900 B");
    expect(h.layer.descendants().filter((e) => e.tagName === "title")).toHaveLength(1);
  });

  it("rebuilds a tooltip only after the node's display size changed", () => {
    const view = h.controller.children.get("/Music")!;
    h.layer.dispatch("mouseover", arcEl(h, "/Music"));
    expect(view.tooltip).toBe("/Music\n\n900 B");
    const same = spec();
    same.children![2].size = 700; // another arc changes; Music keeps 900 bytes
    h.controller.setChildren(layoutChart(buildTree(same), RADIUS));
    expect(view.tooltipStale).toBe(false);
    const grown = spec();
    grown.children![1].size = 950;
    h.controller.setChildren(layoutChart(buildTree(grown), RADIUS));
    expect(view.tooltipStale).toBe(true);
    h.layer.dispatch("mouseover", arcEl(h, "/Music"));
    expect(view.tooltip).toBe("/Music\n\n950 B");
    expect(arcEl(h, "/Music").childNodes[0].textContent).toBe("/Music\n\n950 B");
  });
});

describe("destroy", () => {
  it("stops the animation, empties the layer, removes the listeners and forgets the views", () => {
    const tree = buildTree(spec());
    h.controller.setChildren(layoutChart(tree, RADIUS));
    h.controller.setChildren(layoutChart(tree, RADIUS / 2));
    expect(h.layer.listenerCount()).toBe(4);
    h.controller.destroy();
    expect(h.controller.raf).toBe(0);
    expect(h.layer.childNodes).toHaveLength(0);
    expect(h.layer.listenerCount()).toBe(0);
    expect(h.controller.children.size).toBe(0);
    h.clock.advance(600);
    expect(h.layer.childNodes).toHaveLength(0);
  });
});
