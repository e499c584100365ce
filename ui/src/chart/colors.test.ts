import { describe, expect, it } from "vitest";

import {
  LABEL_DARK_INK,
  LABEL_WHITE,
  THEME_TABLES,
  centreColors,
  chartColors,
  contrastRatio,
  contrastTextColor,
  hexToHsl,
  hslToCss,
  nodeHsl,
  paletteColor,
} from "./colors";
import type { TreeNode } from "../app/types";
import { buildProcessedTree } from "../state/processed-tree";
import { buildTree, folders, nodeAt, type NodeSpec } from "./test-tree";
import type { Theme } from "./types";

const rootChildFills: Record<Theme, string[]> = {
  light: [
    "hsl(232.2 76.2% 62.2%)",
    "hsl(38.2 73.9% 53.3%)",
    "hsl(174.3 64.9% 38.0%)",
    "hsl(10.0 71.3% 60.4%)",
    "hsl(207.6 72.2% 56.3%)",
    "hsl(321.9 46.0% 55.7%)",
    "hsl(98.0 40.5% 47.5%)",
  ],
  dark: [
    "hsl(233.7 100.0% 77.5%)",
    "hsl(39.2 86.5% 62.2%)",
    "hsl(172.2 53.7% 52.5%)",
    "hsl(11.7 100.0% 72.0%)",
    "hsl(207.7 100.0% 69.4%)",
    "hsl(324.4 71.6% 72.4%)",
    "hsl(97.9 47.7% 61.0%)",
  ],
};

describe("palette", () => {
  it.each(["light", "dark"] as const)("colours the children of the scan root by slot in the %s theme", (theme) => {
    const root = buildTree({ name: "/", children: folders(7) });
    const pairs = root.children.map((c) => chartColors(c, theme));
    expect(pairs.map((p) => p.fill)).toEqual(rootChildFills[theme]);
    const texts = theme === "light" ? [LABEL_WHITE, ...Array(6).fill(LABEL_DARK_INK)] : Array(7).fill(LABEL_DARK_INK);
    expect(pairs.map((p) => p.text)).toEqual(texts);
  });

  it("wraps any slot number, negatives included", () => {
    expect(paletteColor(0, "light")).toBe("#5568E8");
    expect(paletteColor(8, "dark")).toBe("#F2B84B");
    expect(paletteColor(-1, "light")).toBe("#6CAA48");
    expect(paletteColor(-7, "dark")).toBe("#8C98FF");
  });

  it.each([
    { count: 7, slots: [0, 1, 2, 3, 4, 5, 6] },
    { count: 8, slots: [0, 1, 2, 3, 4, 5, 6, 3] },
    { count: 9, slots: [0, 1, 2, 3, 4, 5, 6, 0, 1] },
    { count: 15, slots: [0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3] },
  ])("gives $count children of the scan root their slots", ({ count, slots }) => {
    const root = buildTree({ name: "/", children: folders(count) });
    expect(root.children.map((c) => chartColors(c, "light").fill)).toEqual(
      slots.map((s) => hslToCss(hexToHsl(THEME_TABLES.light.palette[s]))),
    );
  });
});

describe("derived colours", () => {
  it("follows the worked example of a slot-0 folder with three children", () => {
    const root = buildTree({
      name: "/",
      children: [
        {
          name: "a",
          children: [
            { name: "x", size: 1 },
            { name: "y", children: [{ name: "p", size: 1 }, { name: "q", size: 1 }] },
            { name: "z", size: 1 },
          ],
        },
        { name: "b", children: [{ name: "only", size: 1 }] },
      ],
    });
    const fills = ["/a/x", "/a/y", "/a/z", "/a/y/p", "/a/y/q"].map((p) => chartColors(nodeAt(root, p), "light"));
    expect(fills).toEqual([
      { fill: "hsl(215.2 76.2% 62.2%)", text: LABEL_DARK_INK },
      { fill: "hsl(232.2 76.2% 62.2%)", text: LABEL_WHITE },
      { fill: "hsl(249.2 76.2% 62.2%)", text: LABEL_WHITE },
      { fill: "hsl(226.2 76.2% 58.2%)", text: expect.any(String) },
      { fill: "hsl(238.2 76.2% 66.2%)", text: expect.any(String) },
    ]);
    // An only child at depth 2 keeps the hue and gains 5 % lightness.
    const b = nodeHsl(nodeAt(root, "/b"), "light");
    const only = nodeHsl(nodeAt(root, "/b/only"), "light");
    expect(only.h).toBe(b.h);
    expect(only.l).toBeCloseTo(b.l + 5, 10);
  });

  it("gives an only child deeper down +1 lightness, clamped to the theme's range, and the clamp carries on", () => {
    // Depth 1 to 6, each an only child: +5 at depth 2, then −4 + 5 per level.
    const chain = (depth: number): NodeSpec => ({ name: `d${depth}`, size: 1, children: depth < 6 ? [chain(depth + 1)] : [] });
    const root = buildTree({ name: "/", children: [chain(1)] });
    for (const theme of ["light", "dark"] as const) {
      const base = hexToHsl(paletteColor(0, theme)).l;
      const [, high] = THEME_TABLES[theme].lightness;
      let expected = base;
      let node = root.children[0];
      for (let depth = 2; depth <= 6; depth++) {
        node = node.children[0];
        expected = Math.min(high, expected + (depth === 2 ? 5 : 1));
        expect(nodeHsl(node, theme).l).toBeCloseTo(expected, 10);
      }
    }
    // Dark slot 0 is at 77.5 %: 82.5 clamps to 82, the next level adds 1 to 82 and clamps again.
    expect(nodeHsl(nodeAt(root, "/d1/d2"), "dark").l).toBe(82);
    expect(nodeHsl(nodeAt(root, "/d1/d2/d3"), "dark").l).toBe(82);
  });

  it("steps 17, 12 and then 9 degrees, alternating ±4 lightness below level 1", () => {
    const kids = (prefix: string, depth: number): NodeSpec[] =>
      depth > 5 ? [] : ["a", "b"].map((n) => ({ name: prefix + n, size: 1, children: kids(prefix + n, depth + 1) }));
    const root = buildTree({ name: "/", children: [{ name: "top", children: kids("", 2) }] });
    let parent = nodeAt(root, "/top");
    const steps = [17, 12, 9, 9];
    for (const step of steps) {
      const [first, second] = parent.children;
      const p = nodeHsl(parent, "light");
      expect(nodeHsl(first, "light").h).toBeCloseTo(p.h - step / 2, 10);
      expect(nodeHsl(second, "light").h).toBeCloseTo(p.h + step / 2, 10);
      if (step !== 17) {
        expect(nodeHsl(first, "light").l).toBeCloseTo(Math.max(34, p.l - 4), 10);
        expect(nodeHsl(second, "light").l).toBeCloseTo(Math.min(74, p.l + 4), 10);
      }
      parent = second;
    }
  });
});

describe("chartColors", () => {
  const tree = () =>
    buildTree({
      name: "/",
      children: [
        { name: "Alpha", children: [{ name: "x", size: 5 }] },
        { name: "big.iso", size: 9, file: true },
        { name: "cache", size: 3, ignored: true },
        { name: "locked", unreadable: true },
        { name: "zeta", size: 1 },
        {
          name: "mixed",
          children: [
            { name: "Other files", group: "files", size: 4, fileCount: 12 },
            { name: "Smaller items", group: "items", size: 2 },
            { name: "sub", size: 1 },
          ],
        },
      ],
    });

  it.each(["light", "dark"] as const)("paints the root, unreadable entries, files and groups in fixed %s colours", (theme) => {
    const root = tree();
    const table = THEME_TABLES[theme];
    expect(chartColors(root, theme)).toEqual({ fill: table.background, text: table.text });
    expect(chartColors(nodeAt(root, "/locked"), theme)).toEqual({ fill: table.background, text: table.text });
    expect(chartColors(nodeAt(root, "/big.iso"), theme)).toEqual({ fill: table.file, text: table.text });
    expect(chartColors(nodeAt(root, "/mixed\0other-files"), theme)).toEqual({ fill: table.group, text: table.text });
    expect(chartColors(nodeAt(root, "/mixed\0smaller-items"), theme)).toEqual({ fill: table.group, text: table.text });
    expect(centreColors(theme)).toEqual({ fill: table.background, text: table.text });
  });

  it("lets files, hidden and unreadable children keep their sibling slots", () => {
    // Ordinal order: Alpha, big.iso, cache, locked, mixed, zeta.
    const root = tree();
    const slot = (n: number) => hslToCss(hexToHsl(paletteColor(n, "light")));
    expect(chartColors(nodeAt(root, "/Alpha"), "light").fill).toBe(slot(0));
    expect(chartColors(nodeAt(root, "/cache"), "light").fill).toBe(slot(2));
    expect(chartColors(nodeAt(root, "/mixed"), "light").fill).toBe(slot(4));
    expect(chartColors(nodeAt(root, "/zeta"), "light").fill).toBe(slot(5));
    // Groups sort first in their folder, so "sub" is the third of three.
    const mixed = nodeHsl(nodeAt(root, "/mixed"), "light");
    expect(nodeHsl(nodeAt(root, "/mixed/sub"), "light").h).toBeCloseTo(mixed.h + 17, 10);
  });

  it("depends on names and shape only: sizes and a new tree of the same shape give the same colours", () => {
    const a = buildTree({ name: "/", children: [{ name: "b", size: 1 }, { name: "a", size: 1000, children: folders(3, 1) }] });
    const b = buildTree({ name: "/", children: [{ name: "a", size: 1, children: folders(3, 500) }, { name: "b", size: 9 }] });
    for (const path of ["/a", "/b", "/a/c000", "/a/c002"]) {
      expect(chartColors(nodeAt(a, path), "dark")).toEqual(chartColors(nodeAt(b, path), "dark"));
    }
  });

  it("colours a kept node again when a new sibling moves it, and keeps the colours of an unchanged tree", () => {
    const folder = (name: string, children: TreeNode[] = []): TreeNode => ({
      name,
      self_size: 0,
      total_size: 10,
      unreadable_count: 0,
      unreadable: false,
      privacy_protected: false,
      is_file: false,
      file_count: 0,
      children,
    });
    const names = { files: "Other files", items: "Smaller items" };
    const build = (children: TreeNode[], previous: ReturnType<typeof buildProcessedTree> = null) =>
      buildProcessedTree(folder("/", children), [], [], names, "/", previous)!;
    const first = build([folder("b", [folder("x"), folder("y")]), folder("c")]);
    const kept = first.nodesByFullPath.get("/b/x")!;
    const before = chartColors(kept, "light");
    expect(chartColors(build([folder("b", [folder("x"), folder("y")]), folder("c")], first).nodesByFullPath.get("/b/x")!, "light")).toBe(before);

    // "a" comes before "b": b moves from slot 0 to slot 1, and x under it follows.
    const next = build([folder("a"), folder("b", [folder("x"), folder("y")]), folder("c")], first);
    expect(next.nodesByFullPath.get("/b/x")).toBe(kept);
    const fresh = build([folder("a"), folder("b", [folder("x"), folder("y")]), folder("c")]);
    expect(chartColors(kept, "light")).toEqual(chartColors(fresh.nodesByFullPath.get("/b/x")!, "light"));
    expect(chartColors(kept, "light")).not.toEqual(before);
  });
});

describe("label contrast", () => {
  it("gives file and group labels at least WCAG AA contrast (4.5:1) on their grey rings in both themes", () => {
    for (const theme of ["light", "dark"] as const) {
      const table = THEME_TABLES[theme];
      for (const fill of [table.file, table.group]) expect(contrastRatio(table.text, fill), `${theme} ${fill}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("measures as WCAG 2 does", () => {
    expect(contrastRatio("#000000", "#FFFFFF")).toBeCloseTo(21);
    expect(contrastRatio("#FFFFFF", "#000000")).toBeCloseTo(21);
    expect(contrastRatio("#777777", "#FFFFFF")).toBeCloseTo(4.48, 2);
  });
});

describe("contrastTextColor", () => {
  it.each([
    { hsl: { h: 0, s: 0, l: 0 }, text: LABEL_WHITE },
    { hsl: { h: 0, s: 0, l: 100 }, text: LABEL_DARK_INK },
    { hsl: { h: 600, s: 100, l: 30 }, text: LABEL_WHITE },
    { hsl: { h: -300, s: 100, l: 50 }, text: LABEL_DARK_INK },
  ])("chooses the label colour with the higher contrast for hsl($hsl.h $hsl.s $hsl.l)", ({ hsl, text }) => {
    expect(contrastTextColor(hsl)).toBe(text);
  });

  it("writes hues outside 0 to 360 wrapped", () => {
    expect(hslToCss({ h: -10, s: 50, l: 50 })).toBe("hsl(350.0 50.0% 50.0%)");
    expect(hslToCss({ h: 725.25, s: 50, l: 50 })).toBe("hsl(5.3 50.0% 50.0%)");
  });
});
