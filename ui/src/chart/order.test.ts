import { describe, expect, it } from "vitest";

import { compareByFullPath, siblingIndex, sortedChildren } from "./order";
import { buildTree, type NodeSpec } from "./test-tree";
import type { ChartNode } from "./types";

const names = [
  "b", "a", "B", "A", "_x", "Z", "ä", "z", "aa", "a b", "a-b", "10", "9", "😀", "ﬀ", "Ω", "a.txt", "a~",
  "Other files", "Smaller items", ".hidden", "~tmp", "é", "e\u0301",
];

function expectOrdinal(children: readonly ChartNode[], sorted: readonly ChartNode[]): void {
  expect(sorted.map((n) => n.fullPath)).toEqual(children.map((n) => n.fullPath).sort((a, b) => (a > b ? 1 : -1)));
}

describe("sortedChildren", () => {
  it.each([
    { name: "a few children", count: 6 },
    { name: "many children", count: names.length },
    { name: "more children than the small-folder sort takes", count: 80 },
  ])("orders $name by full path, comparing UTF-16 code units", ({ count }) => {
    const children: NodeSpec[] = Array.from({ length: count }, (_, i) => ({ name: names[i % names.length] + (i >= names.length ? String(i) : "") }));
    for (const sep of ["/", "\\"]) {
      for (const rootName of [sep === "/" ? "/" : "C:\\", sep === "/" ? "/home/me" : "D:\\Games"]) {
        const root = buildTree({ name: rootName, children: [...children, { name: "x", group: "items" }, { name: "y", group: "files" }] }, sep);
        const sorted = sortedChildren(root);
        expectOrdinal(root.children, sorted);
        expect(sorted.slice(0, 2).map((n) => n.group)).toEqual(["files", "items"]);
        expect(sortedChildren(root)).toBe(sorted); // cached
        expect(root.children.map((c) => c.name)[0]).toBe(children[0].name); // the tree itself is not reordered
      }
    }
  });

  it("still orders by whole paths when a child's path does not start with its parent's", () => {
    const root = buildTree({ name: "/r", children: [{ name: "b" }, { name: "a" }] });
    const odd = { ...root.children[0], fullPath: "/elsewhere/c", parent: root };
    const parent = { ...root, children: [root.children[0], odd, root.children[1]] };
    expect(sortedChildren(parent).map((n) => n.fullPath)).toEqual(["/elsewhere/c", "/r/a", "/r/b"]);
    expect(compareByFullPath(root.children[1], root.children[0])).toBe(-1);
  });

  it("gives every child its position among all siblings", () => {
    const root = buildTree({ name: "/", children: [{ name: "c" }, { name: "a", ignored: true }, { name: "b", file: true }] });
    expect(root.children.map((c) => siblingIndex(c))).toEqual([
      { index: 2, count: 3 },
      { index: 0, count: 3 },
      { index: 1, count: 3 },
    ]);
    expect(siblingIndex(root)).toEqual({ index: 0, count: 1 });
  });
});
