import { describe, expect, it } from "vitest";

import type { TreeNode } from "../app/types";
import { buildProcessedTree, type DisplayNode } from "../state/processed-tree";
import {
  hasUnknownSize,
  keepUnchangedArcs,
  LAYOUT_NODES_PER_STEP,
  noArcs,
  layoutChart,
  layoutSteps,
  unreadableMarkerSize,
  type LaidOutArcs,
} from "./layout";
import { chartColors } from "./colors";
import { buildTree, folders, nodeAt, type NodeSpec } from "./test-tree";
import type { ChartArc, ChartNode } from "./types";

const TAU = 2 * Math.PI;

function byPath(arcs: ChartArc[]): Map<string, ChartArc> {
  return new Map(arcs.map((a) => [a.data.fullPath, a]));
}

describe("layoutChart", () => {
  it("is empty without a current node or before the radius is known", () => {
    const root = buildTree({ name: "/", size: 10 });
    expect(layoutChart(null, 100)).toEqual([]);
    expect(layoutChart(undefined, 100)).toEqual([]);
    expect(layoutChart(root, 0)).toEqual([]);
  });

  it("draws only the centre, as a full circle, when nothing below has a value", () => {
    const root = buildTree({
      name: "/",
      children: [{ name: "hidden", size: 50, ignored: true, children: [{ name: "deep", size: 5 }] }, { name: "empty" }],
    });
    const arcs = layoutChart(root, 120);
    expect(arcs).toHaveLength(1);
    // The hidden subtree still counts for the rings: three of them.
    expect(arcs[0]).toMatchObject({ startAngle: 0, endAngle: TAU, innerRadius: 0, depth: 0 });
    expect(arcs[0].outerRadius).toBeCloseTo(120 / Math.sqrt(3), 12);
  });

  it("partitions by value in ordinal full-path order, groups first, own bytes left empty at the end", () => {
    const root = buildTree({
      name: "/data",
      size: 100, // own bytes: the last 100 of 1,000 stay empty
      children: [
        { name: "b", size: 200 },
        { name: "a", size: 100 },
        { name: "B", size: 100 },
        { name: "Other files", group: "files", size: 300 },
        { name: "Smaller items", group: "items", size: 100 },
        { name: "_x", size: 100 },
      ],
    });
    const arcs = layoutChart(root, 200);
    expect(arcs.map((a) => a.data.name)).toEqual(["/data", "Other files", "Smaller items", "B", "_x", "a", "b"]);
    const spans = arcs.slice(1).map((a) => [a.startAngle / TAU, a.endAngle / TAU]);
    const expected = [[0, 0.3], [0.3, 0.4], [0.4, 0.5], [0.5, 0.6], [0.6, 0.7], [0.7, 0.9]];
    spans.forEach(([s, e], i) => {
      expect(s).toBeCloseTo(expected[i][0], 12);
      expect(e).toBeCloseTo(expected[i][1], 12);
    });
  });

  it("gives every ring the same area and lists records ring by ring", () => {
    const root = buildTree({
      name: "/",
      children: [
        { name: "a", children: [{ name: "a1", size: 100 }, { name: "a2", size: 100 }] },
        { name: "b", children: [{ name: "b1", size: 200, children: [{ name: "deep", size: 200 }] }] },
      ],
    });
    const arcs = layoutChart(root, 300);
    expect(arcs.map((a) => a.data.fullPath)).toEqual(["/", "/a", "/b", "/a/a1", "/a/a2", "/b/b1", "/b/b1/deep"]);
    expect(arcs.map((a) => a.depth)).toEqual([0, 1, 1, 2, 2, 2, 3]);
    for (const arc of arcs) {
      expect(arc.innerRadius).toBeCloseTo(300 * Math.sqrt(arc.depth / 4), 10);
      expect(arc.outerRadius).toBeCloseTo(300 * Math.sqrt((arc.depth + 1) / 4), 10);
    }
    const m = byPath(arcs);
    expect(m.get("/a")!.endAngle).toBeCloseTo(TAU / 3, 12);
    expect(m.get("/b/b1/deep")!.startAngle).toBeCloseTo(TAU / 3, 12);
    expect(m.get("/b/b1/deep")!.endAngle).toBeCloseTo((TAU * 2) / 3, 12);
  });

  it("lays out a zoomed node on its own, leaving its ancestors out", () => {
    const root = buildTree({ name: "/", children: [{ name: "x", children: folders(2, 50) }, { name: "y", size: 900 }] });
    const arcs = layoutChart(nodeAt(root, "/x"), 100);
    expect(arcs.map((a) => a.data.fullPath)).toEqual(["/x", "/x/c000", "/x/c001"]);
    expect(arcs[0]).toMatchObject({ startAngle: 0, endAngle: TAU, depth: 0 });
    expect(arcs[2].endAngle).toBeCloseTo(TAU, 12);
  });

  it("drops arcs under 1.5 px on their outer edge with their whole subtree", () => {
    const root = buildTree({
      name: "/",
      children: [
        { name: "big", size: 1_000_000 },
        { name: "thin", children: [{ name: "child", size: 2_000 }] },
        { name: "wide", children: [{ name: "child", size: 3_000 }] },
      ],
    });
    const total = 1_005_000;
    const ring1Outer = 100 * Math.sqrt(2 / 3);
    expect((2_000 / total) * TAU * ring1Outer).toBeLessThan(1.5); // 1.02 px
    expect((3_000 / total) * TAU * ring1Outer).toBeGreaterThan(1.5); // 1.53 px
    // "/thin/child" would be 1.25 px on the outer ring; it goes with its parent regardless.
    expect(layoutChart(root, 100).map((a) => a.data.fullPath)).toEqual(["/", "/big", "/wide", "/wide/child"]);
  });

  it("drops the subtree of a culled arc even where a descendant would be wide enough", () => {
    const root = buildTree({
      name: "/",
      children: [{ name: "a", size: 1_000_000 }, { name: "narrow", children: [{ name: "c", size: 1_000 }] }],
    });
    const angle = (1_000 / 1_001_000) * TAU;
    const radius = 1.7 / angle; // "c" is 1.7 px on the outer edge, "narrow" 1.39 px
    expect(angle * radius * Math.sqrt(2 / 3)).toBeLessThan(1.5);
    expect(layoutChart(root, radius).map((a) => a.data.fullPath)).toEqual(["/", "/a"]);
    // A little wider and both are drawn.
    expect(layoutChart(root, radius * 1.1).map((a) => a.data.fullPath)).toEqual(["/", "/a", "/narrow", "/narrow/c"]);
  });

  it("drops a ring thinner than 1.5 px together with everything outside it", () => {
    const deep: NodeSpec = { name: "l0", children: [] };
    let cursor = deep;
    for (let i = 1; i < 40; i++) {
      const next: NodeSpec = { name: `l${i}`, children: [] };
      cursor.children!.push(next);
      cursor = next;
    }
    cursor.size = 10;
    // 41 rings in 20 px: ring 1 is √(2/41)·20 − √(1/41)·20 ≈ 1.29 px wide.
    expect(layoutChart(buildTree({ name: "/", children: [deep] }), 20).map((a) => a.depth)).toEqual([0]);
    // In 100 px the inner rings are wide enough and the outer ones are not.
    const depths = layoutChart(buildTree({ name: "/", children: [deep] }), 100).map((a) => a.depth);
    const lastDrawn = depths[depths.length - 1];
    const ring = (d: number) => 100 * (Math.sqrt((d + 1) / 41) - Math.sqrt(d / 41));
    expect(lastDrawn).toBeGreaterThan(5);
    expect(ring(lastDrawn)).toBeGreaterThanOrEqual(1.5);
    expect(ring(lastDrawn + 1)).toBeLessThan(1.5);
    expect(depths).toEqual(Array.from({ length: lastDrawn + 1 }, (_, d) => d));
  });

  it("gives hidden children no angle but still counts their rings", () => {
    const root = buildTree({
      name: "/",
      children: [
        { name: "a", size: 100 },
        { name: "h", ignored: true, size: 100, children: [{ name: "x", children: [{ name: "y", size: 5 }] }] },
        { name: "z", size: 100 },
      ],
    });
    const arcs = layoutChart(root, 400);
    expect(arcs.map((a) => a.data.fullPath)).toEqual(["/", "/a", "/z"]);
    expect(arcs[2].startAngle).toBeCloseTo(Math.PI, 12);
    expect(arcs[0].outerRadius).toBeCloseTo(400 / 2, 10); // four rings
  });

  it("sizes unreadable entries by the marker of the current node", () => {
    const withUnreadable = (n: number, size: number): NodeSpec => ({
      name: "/",
      children: [
        { name: "data", size },
        ...Array.from({ length: n }, (_, i) => ({ name: `locked${i}`, unreadable: true })),
      ],
    });
    const three = layoutChart(buildTree(withUnreadable(3, 1_200)), 500);
    const share = (a: ChartArc) => (a.endAngle - a.startAngle) / TAU;
    // Three markers of 10 bytes beside 1,200 bytes.
    expect(share(three[1])).toBeCloseTo(1200 / 1230, 12);
    expect(share(three[2])).toBeCloseTo(10 / 1230, 12);

    // A node that shows nothing gives each marker 1 byte: they share the circle.
    const empty = layoutChart(buildTree(withUnreadable(4, 0)), 500);
    expect(empty.map((a) => a.data.name)).toEqual(["/", "locked0", "locked1", "locked2", "locked3"]);
    expect(empty.slice(1).map(share)).toEqual([0.25, 0.25, 0.25, 0.25]);
  });

  it("walks the whole subtree, every node in one record, for a large tree", () => {
    const spec: NodeSpec = { name: "/", children: [] };
    for (let i = 0; i < 30; i++) {
      spec.children!.push({ name: `d${i}`, children: folders(30, 100 + i) });
    }
    const arcs = layoutChart(buildTree(spec), 2000);
    expect(new Set(arcs.map((a) => a.data.fullPath)).size).toBe(arcs.length);
    expect(arcs.length).toBe(1 + 30 + 900);
  });

  it("leaves the name of each kind of group to its longest arc, the first of equals", () => {
    // Every folder has its own groups. The root's "Other files" is shorter
    // than the one of "big" on the second ring. Of the equal "Smaller items"
    // of "/", "small" and "twin", the root's lies on the inner ring, where the
    // same angle is shorter, and "small" comes before "twin".
    const group = (kind: "files" | "items", size: number): NodeSpec => ({
      name: kind === "files" ? "Other files" : "Smaller items",
      group: kind,
      size,
    });
    const root = buildTree({
      name: "/",
      children: [
        group("files", 50),
        group("items", 40),
        { name: "big", children: [group("files", 400), { name: "x", size: 300 }] },
        { name: "small", children: [group("files", 30), group("items", 40)] },
        { name: "twin", children: [group("items", 40)] },
      ],
    });
    const named = (arcs: ChartArc[]) =>
      arcs.filter((a) => a.data.group && !a.labelHidden).map((a) => a.data.fullPath.replace("\0", " "));
    const arcs = layoutChart(root, 300);
    expect(arcs.filter((a) => a.data.group)).toHaveLength(6);
    expect(named(arcs)).toEqual(["/big other-files", "/small smaller-items"]);
    // Zoomed into "small", its own groups are the only ones.
    expect(named(layoutChart(nodeAt(root, "/small"), 300))).toEqual(["/small other-files", "/small smaller-items"]);
    expect(arcs.every((a) => !a.labelHidden || a.data.group)).toBe(true);
  });
});

describe("layoutSteps", () => {
  it("pauses within every pass: no step reads more than a few steps' worth of nodes", () => {
    const spec: NodeSpec = { name: "/", children: [] };
    for (let i = 0; i < 40; i++) {
      spec.children!.push({ name: `d${i}`, children: folders(100, 100 + i) });
    }
    const root = buildTree(spec);
    // Every read of a node's children or hidden flag is counted: each pass
    // reads one of them per node it handles.
    let reads = 0;
    let nodes = 0;
    const count = (node: ChartNode) => {
      nodes++;
      const { children, ignored } = node;
      Object.defineProperty(node, "children", { get: () => (reads++, children) });
      Object.defineProperty(node, "ignored", { get: () => (reads++, ignored) });
      children.forEach(count);
    };
    count(root);
    expect(nodes).toBe(1 + 40 + 4000);

    const steps = layoutSteps(root, 2000);
    let most = 0;
    let total = 0;
    for (;;) {
      reads = 0;
      const step = steps.next();
      most = Math.max(most, reads);
      total += reads;
      if (step.done) {
        expect(step.value).toEqual(layoutChart(root, 2000));
        break;
      }
    }
    expect(total).toBeGreaterThan(2 * nodes);
    expect(most).toBeLessThanOrEqual(4 * LAYOUT_NODES_PER_STEP);
  });

  it("spreads a folder of thousands of entries over several steps, with the same arcs", () => {
    const wide = 10 * LAYOUT_NODES_PER_STEP;
    const files: NodeSpec[] = [];
    for (let i = 0; i < wide; i++) files.push({ name: `f${i}`, size: 1000 + i });
    const root = buildTree({ name: "/", children: [{ name: "wide", children: files }, { name: "small", size: 5000 }] });
    const expected = layoutChart(root, 4000); // also fills the tree's sibling-order cache
    // Every entry read out of a node's children is counted.
    let reads = 0;
    const count = (node: ChartNode) => {
      const children = node.children;
      const counted = new Proxy(children, {
        get: (target, key, receiver) => {
          if (typeof key === "string" && /^\d+$/.test(key)) reads++;
          return Reflect.get(target, key, receiver);
        },
      });
      Object.defineProperty(node, "children", { get: () => counted });
      children.forEach(count);
    };
    count(root);

    const steps = layoutSteps(root, 4000);
    let most = 0;
    let count_ = 0;
    for (;;) {
      reads = 0;
      const step = steps.next();
      most = Math.max(most, reads);
      count_++;
      if (step.done) {
        expect(step.value).toEqual(expected);
        break;
      }
    }
    expect(count_).toBeGreaterThan(2 * (wide / LAYOUT_NODES_PER_STEP));
    expect(most).toBeLessThanOrEqual(LAYOUT_NODES_PER_STEP);
  });
});

describe("layoutChart against a direct transcription of the partition", () => {
  // Straight from the definition: whole-path sort of every node's children,
  // recursive values, partition, then breadth-first records with culling.
  function reference(current: ChartNode, radius: number) {
    const m = unreadableMarkerSize(current);
    const sorted = (n: ChartNode) => [...n.children].sort((a, b) => (a.fullPath > b.fullPath ? 1 : -1));
    const valueOf = new Map<ChartNode, number>();
    const sum = (n: ChartNode): number => {
      const v = (n.ignored ? 0 : n.unreadable ? m : n.self_size) + n.children.reduce((s, c) => s + sum(c), 0);
      valueOf.set(n, v);
      return v;
    };
    sum(current);
    let height = 0;
    const depthOf = (n: ChartNode, d: number): void => {
      height = Math.max(height, d);
      n.children.forEach((c) => depthOf(c, d + 1));
    };
    depthOf(current, 0);
    const rings = height + 1;
    const x = new Map<ChartNode, [number, number]>([[current, [0, 1]]]);
    const place = (p: ChartNode) => {
      const [p0, p1] = x.get(p)!;
      const k = valueOf.get(p)! > 0 ? (p1 - p0) / valueOf.get(p)! : 0;
      let at = p0;
      for (const c of sorted(p)) {
        x.set(c, [at, at + valueOf.get(c)! * k]);
        at += valueOf.get(c)! * k;
        place(c);
      }
    };
    place(current);
    const out: { path: string; depth: number; start: number; end: number; inner: number; outer: number }[] = [];
    const kept = new Set<ChartNode>();
    let level: [ChartNode, number][] = [[current, 0]];
    while (level.length > 0) {
      const next: [ChartNode, number][] = [];
      for (const [n, d] of level) {
        const inner = radius * Math.sqrt(d / rings);
        const outer = radius * Math.sqrt((d + 1) / rings);
        const [a, b] = x.get(n)!;
        const keep = d === 0 || (kept.has(n.parent!) && outer - inner >= 1.5 && 2 * Math.PI * (b - a) * outer >= 1.5);
        if (keep) {
          kept.add(n);
          out.push({ path: n.fullPath, depth: d, start: 2 * Math.PI * a, end: 2 * Math.PI * b, inner, outer });
        }
        for (const c of sorted(n)) next.push([c, d + 1]);
      }
      level = next;
    }
    return out;
  }

  function randomTree(seed: number): NodeSpec {
    let s = seed;
    const rnd = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
    const names = ["a", "B", "c", "Ä", "a.b", "z", "_", "10", "9", "x y"];
    const make = (depth: number, name: string): NodeSpec => {
      const kids = depth < 5 && rnd() < 0.6 ? Math.floor(rnd() * 7) : 0;
      const spec: NodeSpec = {
        name,
        size: rnd() < 0.2 ? 0 : Math.floor(rnd() ** 3 * 1e6),
        ignored: rnd() < 0.05,
        unreadable: kids === 0 && rnd() < 0.05,
        file: kids === 0 && rnd() < 0.4,
        children: [],
      };
      const used = new Set<string>();
      for (let i = 0; i < kids; i++) {
        let n = names[Math.floor(rnd() * names.length)];
        while (used.has(n)) n += "'";
        used.add(n);
        spec.children!.push(make(depth + 1, n));
      }
      if (kids > 0 && rnd() < 0.3) spec.children!.push({ name: "Other files", group: "files", size: Math.floor(rnd() * 1e5) });
      if (kids > 0 && rnd() < 0.2) spec.children!.push({ name: "Smaller items", group: "items", size: Math.floor(rnd() * 1e5) });
      return spec;
    };
    return make(0, "/");
  }

  it.each(Array.from({ length: 12 }, (_, i) => i + 1))("gives the same arcs on random tree %i", (seed) => {
    const root = buildTree(randomTree(seed));
    for (const radius of [60, 240, 900]) {
      const ours = layoutChart(root, radius);
      const theirs = reference(root, radius);
      expect(ours.map((a) => a.data.fullPath)).toEqual(theirs.map((a) => a.path));
      ours.forEach((a, i) => {
        const r = theirs[i];
        expect(a.depth).toBe(r.depth);
        expect(a.startAngle).toBeCloseTo(r.start, 9);
        expect(a.endAngle).toBeCloseTo(r.end, 9);
        expect(a.innerRadius).toBeCloseTo(r.inner, 9);
        expect(a.outerRadius).toBeCloseTo(r.outer, 9);
      });
    }
  });
});

describe("unreadableMarkerSize", () => {
  const node = (spec: NodeSpec) => buildTree(spec);
  it.each([
    { name: "three entries under 1,200 bytes: S/120", unreadable: 3, size: 1_200, expected: 10 },
    { name: "eight entries under 1,200 bytes: 3 % shared", unreadable: 8, size: 1_200, expected: 4.5 },
    { name: "none: S/120", unreadable: 0, size: 1_200, expected: 10 },
    { name: "a node showing nothing: one byte", unreadable: 2, size: 0, expected: 1 },
  ])("$name", ({ unreadable, size, expected }) => {
    const root = node({
      name: "/",
      children: [{ name: "data", size }, ...Array.from({ length: unreadable }, (_, i) => ({ name: `u${i}`, unreadable: true }))],
    });
    expect(unreadableMarkerSize(root)).toBeCloseTo(expected, 12);
  });

  it("neither counts nor enters hidden nodes, and counts the node itself", () => {
    const root = node({
      name: "/",
      children: [
        { name: "data", size: 1_200 },
        { name: "u", unreadable: true },
        { name: "h", ignored: true, children: [{ name: "u1", unreadable: true }, { name: "u2", unreadable: true }] },
        { name: "v", children: [{ name: "u3", unreadable: true }] },
      ],
    });
    expect(unreadableMarkerSize(root)).toBeCloseTo(Math.min(10, (0.03 * 1200) / 2), 12);
    const self = node({ name: "/", unreadable: true, size: 240 });
    expect(unreadableMarkerSize(self)).toBeCloseTo(2, 12);
  });
});

describe("hasUnknownSize", () => {
  it.each([
    { name: "unreadable", spec: { name: "/", unreadable: true, size: 10 }, unknown: true },
    { name: "empty with unreadable entries", spec: { name: "/", children: [{ name: "u", unreadable: true }] }, unknown: true },
    { name: "sized with unreadable entries", spec: { name: "/", size: 1, children: [{ name: "u", unreadable: true }] }, unknown: false },
    { name: "empty, nothing unreadable", spec: { name: "/" }, unknown: false },
  ])("$name: $unknown", ({ spec, unknown }) => {
    expect(hasUnknownSize(buildTree(spec as NodeSpec))).toBe(unknown);
  });
});

describe("keepUnchangedArcs", () => {
  const folder = (name: string, size: number, children: TreeNode[] = []): TreeNode => ({
    name,
    self_size: size,
    total_size: size + children.reduce((sum, c) => sum + c.total_size, 0),
    unreadable_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    file_count: 0,
    children,
  });
  const names = { files: "Other files", items: "Smaller items" };
  const scan = (grown: number) =>
    folder("/", 0, [folder("a", 100, [folder("x", 50), folder("y", 50)]), folder("b", 100, [folder("z", grown)])]);
  const none: LaidOutArcs<DisplayNode> = noArcs();

  it("keeps the records of unchanged arcs, and the whole list when nothing moved", () => {
    const first = buildProcessedTree(scan(100), [], [], names, "/")!;
    const laid = keepUnchangedArcs(layoutChart(first.tree, 200), none);
    const again = buildProcessedTree(scan(100), [], [], names, "/", first)!;
    expect(keepUnchangedArcs(layoutChart(again.tree, 200), laid)).toBe(laid);
    // An arc that loses its label in place is a new record, so that the chart hides the label.
    const quiet = laid.arcs.map((arc, i) => (i === 1 ? { ...arc, labelHidden: true } : arc));
    expect(keepUnchangedArcs(quiet, laid).arcs[1]).toBe(quiet[1]);

    // Kept nodes whose place is unchanged keep their records; only what moved is new.
    const zoomedA = keepUnchangedArcs(layoutChart(first.nodesByFullPath.get("/a")!, 200), none);
    const grown = buildProcessedTree(scan(300), [], [], names, "/", first)!;
    expect(grown.nodesByFullPath.get("/a")).toBe(first.nodesByFullPath.get("/a"));
    const next = keepUnchangedArcs(layoutChart(grown.nodesByFullPath.get("/a")!, 200), zoomedA);
    expect(next.arcs).toHaveLength(zoomedA.arcs.length);
    // "/a" now sits under a new root: its arcs are laid out anew, its children's kept.
    expect(next.arcs[0]).not.toBe(zoomedA.arcs[0]);
    expect(next.arcs.slice(1)).toEqual(zoomedA.arcs.slice(1));
    next.arcs.slice(1).forEach((arc, i) => expect(arc).toBe(zoomedA.arcs[i + 1]));

    // A folder found before "/a": "/a" takes the next palette slot, and its
    // children, unchanged in place, are laid out anew in their new colours,
    // the ones the list gives them.
    const found = folder("/", 0, [folder("0", 10), ...scan(300).children]);
    const shifted = buildProcessedTree(found, [], [], names, "/", grown)!;
    expect(shifted.nodesByFullPath.get("/a")).toBe(grown.nodesByFullPath.get("/a"));
    const recoloured = keepUnchangedArcs(layoutChart(shifted.nodesByFullPath.get("/a")!, 200), next);
    expect(recoloured.arcs.slice(1)).toEqual(next.arcs.slice(1));
    recoloured.arcs.slice(1).forEach((arc, i) => expect(arc).not.toBe(next.arcs[i + 1]));
    recoloured.arcs.forEach((arc) => expect(recoloured.colours.get(arc)).toBe(chartColors(arc.data)));
    expect(chartColors(recoloured.arcs[1].data)).not.toEqual(next.colours.get(next.arcs[1]));
    const whole = keepUnchangedArcs(layoutChart(grown.tree, 200), laid);
    const moved = whole.arcs.filter((arc) => !laid.arcs.includes(arc)).map((arc) => arc.data.fullPath);
    expect(moved).toEqual(expect.arrayContaining(["/", "/b", "/b/z"]));
  });
});
