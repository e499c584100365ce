import { describe, expect, it } from "vitest";

import { formatShare } from "../i18n/format";
import type { TreeNode } from "../app/types";
import { listedChildren, shownItem, splitFileName } from "./child-list";
import { buildProcessedTree } from "./processed-tree";

function node(name: string, total: number, children: TreeNode[] = [], fields: Partial<TreeNode> = {}): TreeNode {
  return {
    name,
    self_size: children.length === 0 ? total : 0,
    total_size: total,
    unreadable_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: children.length === 0,
    file_count: children.length === 0 ? 1 : 0,
    children,
    ...fields,
  };
}

const groupNames = { files: "Other files", items: "Smaller items" };

describe("child list", () => {
  it("lists at most 100 children, largest first, equal sizes in tree order, hidden ones left out", () => {
    const children = Array.from({ length: 150 }, (_, i) => node(`f${i}`, 1000 + (i % 7 === 0 ? 0 : i)));
    const tree = buildProcessedTree(node("/r", 0, children, { is_file: false }), ["/r/f149"], [], groupNames, "/")!;
    const rows = listedChildren(tree.tree);
    expect(rows).toHaveLength(100);
    expect(rows[0].name).toBe("f148"); // f149 is hidden
    const sizes = rows.map((r) => r.displaySize);
    expect([...sizes].sort((a, b) => b - a)).toEqual(sizes);
    // The seven-multiples all weigh 1000 and sort last, in tree order; they are cut off.
    expect(rows.some((r) => r.displaySize === 1000)).toBe(false);
    const ties = listedChildren(buildProcessedTree(node("/t", 0, [node("b", 5), node("a", 5), node("c", 9)]), [], [], groupNames, "/")!.tree);
    expect(ties.map((r) => r.name)).toEqual(["c", "b", "a"]);
  });

  it("describes the hovered item, a group's folder, else the current folder", () => {
    const root = node("/r", 0, [node("docs", 0, [node("a.txt", 10)], { is_file: false, files_size: 0 })], {
      is_file: false,
      self_size: 50,
      files_size: 50,
      file_count: 3,
    });
    const { nodesByFullPath } = buildProcessedTree(root, [], [], groupNames, "/")!;
    expect(shownItem(null, "/r", nodesByFullPath)?.fullPath).toBe("/r");
    expect(shownItem("/r/docs", "/r", nodesByFullPath)?.fullPath).toBe("/r/docs");
    expect(shownItem("/r\u0000other-files", "/r", nodesByFullPath)?.fullPath).toBe("/r");
    expect(shownItem(null, "/gone", nodesByFullPath)).toBeNull();
    expect(shownItem(null, null, nodesByFullPath)).toBeNull();
  });

  it.each([
    // [size, parent size, share]
    [4, 1000, "<1%"],
    [5, 1000, "1%"],
    [0, 1000, "0%"],
    [0, 0, "0%"],
    [7, 0, "<1%"],
    [1000, 1000, "100%"],
    [125, 1000, "13%"],
  ])("a row of %d bytes in %d shows %s", (size, parent, expected) => {
    expect(formatShare(size, parent, "en")).toBe(expected);
  });

  it.each([
    ["holiday-video-2023-final.mp4", { head: "holiday-video-2023-", tail: "final.mp4" }],
    ["report-final-version.xlsx", { head: "report-final-ve", tail: "rsion.xlsx" }],
    ["a.mp4", null],
    ["abcdefgh.mp4", null],
    ["abcdefghijklm.mp4", { head: "abcdefgh", tail: "ijklm.mp4" }],
    [".bashrc-but-long-enough", null],
    ["no-extension-at-all", null],
    ["archive.tar.gz", { head: "archiv", tail: "e.tar.gz" }],
    ["my  spaced   name  final.tar.gz", { head: "my  spaced   name  fina", tail: "l.tar.gz" }],
  ])("splits %s", (name, expected) => {
    expect(splitFileName(name)).toEqual(expected);
  });
});
