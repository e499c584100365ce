import { beforeEach, describe, expect, it } from "vitest";

import { chartColors } from "./colors";
import { FakeElement, fakeLayer } from "./fake-dom";
import { arcPath, geometryOf, sectorPath } from "./geometry";
import { chartRadius, HighlightView, OUTLINE_PX } from "./highlight";
import { layoutChart } from "./layout";
import { ManualClock } from "./manual-clock";
import { buildTree } from "./test-tree";
import { Tweens } from "./tween";
import type { ChartArc } from "./types";

const tree = buildTree({
  name: "/",
  children: [
    { name: "Library", size: 800 },
    { name: "old", size: 200, marked: true },
  ],
});
const list = layoutChart(tree, 200);
const recordOf = (path: string): ChartArc => list.find((a) => a.data.fullPath === path)!;

let clock: ManualClock;
let layer: FakeElement;
let view: HighlightView;
const el = (e: unknown) => e as FakeElement;

beforeEach(() => {
  clock = new ManualClock();
  const made = fakeLayer();
  layer = made.element;
  view = new HighlightView(made.layer, { tweens: new Tweens(clock), theme: () => "dark", reducedMotion: () => false });
  view.setRadius(200);
});

describe("HighlightView", () => {
  it("builds the dimming disc under the lifted copy", () => {
    expect(layer.childNodes.map((c) => c.tagName)).toEqual(["circle", "g"]);
    expect(el(view.dim).getAttribute("r")).toBe("200");
    expect(el(view.dim).style.fill).toBe("var(--bg)");
    expect(el(view.group).childNodes.map((c) => c.tagName)).toEqual(["path", "path", "path", "text"]);
    expect(el(view.labelPath).getAttribute("id")).toMatch(/^hl-label-\d+$/);
    expect(el(view.textPath).getAttribute("href")).toBe(`#${el(view.labelPath).getAttribute("id")}`);
    expect(el(view.group).style.opacity).toBe("0");
  });

  it("lifts the record 7 px outwards over 160 ms and marks the layer", () => {
    const record = recordOf("/Library");
    view.show(record);
    const colors = chartColors(record.data, "dark");
    expect(el(view.sector).getAttribute("fill")).toBe(colors.fill);
    expect(el(view.sector).getAttribute("fill-opacity")).toBe("1");
    expect(el(view.hatch).style.display).toBe("none");
    expect(el(view.text).getAttribute("fill")).toBe(colors.text);
    expect(el(view.text).hasAttribute("data-marked")).toBe(false);
    expect(el(view.textPath).textContent).toBe("Library");
    expect(el(view.text).style.display).toBe("");
    expect(el(view.sector).getAttribute("d")).toBe(sectorPath(geometryOf(record), 0));
    expect(el(view.group).style.opacity).toBe("1");
    expect(el(view.dim).style.opacity).toBe("0.4");
    expect(layer.getAttribute("data-highlighted-path")).toBe("/Library");

    clock.skip(80);
    clock.frame();
    expect(el(view.sector).getAttribute("d")).toBe(sectorPath(geometryOf(record), 7 * (1 - 0.5 ** 3)));
    clock.advance(100);
    expect(el(view.sector).getAttribute("d")).toBe(sectorPath(geometryOf(record), 7));
    expect(el(view.hatch).getAttribute("d")).toBe(sectorPath(geometryOf(record), 7));
    expect(el(view.labelPath).getAttribute("d")).toBe(arcPath({ ...geometryOf(record), outerRadius: record.outerRadius + 7 }));
  });

  it("shows a marked arc at 0.45 with the hatch and replays the lift for another record", () => {
    view.show(recordOf("/Library"));
    clock.advance(200);
    const old = recordOf("/old");
    view.show(old);
    expect(el(view.sector).getAttribute("fill-opacity")).toBe("0.45");
    expect(el(view.hatch).style.display).toBe("");
    expect(el(view.text).hasAttribute("data-marked")).toBe(true);
    expect(el(view.sector).getAttribute("d")).toBe(sectorPath(geometryOf(old), 0));
    expect(layer.getAttribute("data-highlighted-path")).toBe("/old");
  });

  it("hides for the centre and for no record, leaving its elements in place", () => {
    view.show(recordOf("/Library"));
    view.show(recordOf("/"));
    expect(el(view.group).style.opacity).toBe("0");
    expect(el(view.dim).style.opacity).toBe("0");
    expect(layer.hasAttribute("data-highlighted-path")).toBe(false);
    view.show(recordOf("/old"));
    view.show(null);
    expect(el(view.group).style.opacity).toBe("0");
    expect(layer.childNodes).toHaveLength(2);
    view.clear();
    expect(layer.childNodes).toHaveLength(0);
  });

  it("hides the label when the name does not fit", () => {
    const small = buildTree({ name: "/", children: [{ name: "a-rather-long-folder-name", size: 10 }, { name: "b", size: 990 }] });
    view.show(layoutChart(small, 200)[1]);
    expect(el(view.text).style.display).toBe("none");
  });
});

describe("chartRadius", () => {
  // A folder holding only small files: one ring all the way round, its
  // files' group.
  const oneRing = buildTree({ name: "/Small", children: [{ name: "Other files", group: "files", size: 88_000, fileCount: 30 }] });

  it.each([
    { name: "the least window's chart box", width: 272, height: 420 },
    { name: "a box as at 900 × 637", width: 464, height: 595 },
    { name: "a wide box", width: 1200, height: 700 },
    { name: "a square box", width: 500, height: 500 },
  ])("keeps a lifted outer ring inside $name", ({ width, height }) => {
    const radius = chartRadius(width, height);
    const ring = layoutChart(oneRing, radius)[1];
    expect(ring.outerRadius).toBeCloseTo(radius);
    const made = fakeLayer();
    const lifted = new HighlightView(made.layer, { tweens: new Tweens(new ManualClock()), theme: () => "light", reducedMotion: () => true });
    lifted.show(ring);
    // The sector's outer edge is its first arc's radius; its outline reaches half its width beyond.
    const outer = Number(el(lifted.sector).getAttribute("d")!.split(" ")[4]);
    expect(outer + OUTLINE_PX / 2).toBeLessThanOrEqual(Math.min(width, height) / 2);
    expect(outer + OUTLINE_PX / 2).toBeGreaterThan(Math.min(width, height) / 2 - 1);
  });

  it("is 0 for a box too small to draw in", () => {
    expect(chartRadius(10, 400)).toBe(0);
  });
});

