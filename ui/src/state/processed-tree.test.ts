import { describe, expect, it } from "vitest";

import type { TreeNode } from "../app/types";
import { runToEnd } from "../lib/steps";
import {
  buildProcessedTree,
  folderAbove,
  isDescendantPath,
  isLeafNode,
  linkParents,
  overlapsAnyPath,
  processedTreeSteps,
  splitPath,
  TREE_NODES_PER_STEP,
  type ProcessedTree,
} from "./processed-tree";

const names = { files: "Other files", items: "Smaller items" };

function tn(name: string, fields: Partial<TreeNode> = {}, children: TreeNode[] = []): TreeNode {
  return {
    name,
    self_size: 0,
    total_size: 0,
    unreadable_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    file_count: 0,
    children,
    ...fields,
  };
}

function build(root: TreeNode, ignored: string[] = [], marked: string[] = [], sep = "/"): ProcessedTree {
  return buildProcessedTree(root, ignored, marked, names, sep)!;
}

const sample = () =>
  tn("/data", { self_size: 1000, files_size: 600, hidden_size: 700, file_count: 7, hidden_count: 4, total_size: 1500 }, [
    tn("docs", { self_size: 300, files_size: 300, file_count: 3, total_size: 300 }),
    tn("big.iso", { self_size: 200, is_file: true, files_size: 999, hidden_size: 999, total_size: 200 }),
  ]);

describe("buildProcessedTree", () => {
  it("is null without a root", () => {
    expect(buildProcessedTree(null, [], [], names)).toBeNull();
  });

  it("splits a folder's own files and folded rest into group children", () => {
    const { tree, nodesByFullPath } = build(sample());
    expect(tree.self_size).toBe(0);
    expect(tree.children.map((c) => c.fullPath)).toEqual([
      "/data/docs",
      "/data/big.iso",
      "/data\u0000other-files",
      "/data\u0000smaller-items",
    ]);
    const files = nodesByFullPath.get("/data\u0000other-files")!;
    const items = nodesByFullPath.get("/data\u0000smaller-items")!;
    expect([files.name, files.self_size, files.total_size, files.file_count, files.group]).toEqual(["Other files", 600, 600, 7, "files"]);
    expect([items.name, items.self_size, items.file_count, items.group]).toEqual(["Smaller items", 400, 4, "items"]);
    expect(files.parent).toBe(tree);
    // A file never gets groups and keeps its whole self_size.
    const iso = nodesByFullPath.get("/data/big.iso")!;
    expect([iso.self_size, iso.children.length]).toEqual([200, 0]);
    // docs: all own files, no remainder.
    const docs = nodesByFullPath.get("/data/docs")!;
    expect(docs.self_size).toBe(0);
    expect(docs.displaySize).toBe(300);
    expect(tree.displaySize).toBe(300 + 200 + 600 + 400);
    expect(tree.total_size).toBe(1500);
  });

  it("adds no group children when files_size and hidden_size are 0 or absent", () => {
    const { tree } = build(tn("/x", { self_size: 50 }, [tn("y", { self_size: 5 })]));
    expect(tree.children.map((c) => c.name)).toEqual(["y"]);
    expect(tree.self_size).toBe(50);
    expect(tree.displaySize).toBe(55);
  });

  it("joins paths with one separator, also under a root that ends with it", () => {
    const posix = build(tn("/", {}, [tn("home", {}, [tn("me")])]));
    expect([...posix.nodesByFullPath.keys()]).toEqual(["/", "/home", "/home/me"]);
    const windows = build(tn("C:\\", {}, [tn("Users")]), [], [], "\\");
    expect([...windows.nodesByFullPath.keys()]).toEqual(["C:\\", "C:\\Users"]);
    const folder = build(tn("D:\\Games", {}, [tn("Steam")]), [], [], "\\");
    expect([...folder.nodesByFullPath.keys()]).toEqual(["D:\\Games", "D:\\Games\\Steam"]);
  });

  it("keeps a hidden folder with displaySize 0 down to its groups and leaves it out of its parent", () => {
    const { tree, nodesByFullPath } = build(sample(), ["/data/docs"]);
    const docs = nodesByFullPath.get("/data/docs")!;
    expect(docs.ignored).toBe(true);
    expect(docs.displaySize).toBe(0);
    expect(docs.total_size).toBe(300);
    const docsFiles = nodesByFullPath.get("/data/docs\u0000other-files")!;
    expect([docsFiles.ignored, docsFiles.displaySize]).toEqual([true, 0]);
    expect(tree.displaySize).toBe(200 + 600 + 400);
  });

  it("gives every node displaySize 0 when the root itself is hidden", () => {
    const { nodesByFullPath } = build(sample(), ["/data"]);
    for (const node of nodesByFullPath.values()) expect(node.displaySize, node.fullPath).toBe(0);
  });

  it("marks a marked folder's children and groups", () => {
    const { nodesByFullPath } = build(sample(), [], ["/data"]);
    for (const node of nodesByFullPath.values()) expect(node.marked, node.fullPath).toBe(true);
    const partly = build(sample(), [], ["/data/docs"]).nodesByFullPath;
    expect(partly.get("/data")!.marked).toBe(false);
    expect(partly.get("/data/docs\u0000other-files")!.marked).toBe(true);
  });
});

describe("path tests", () => {
  it.each([
    ["/home/me", "/home", "/", true],
    ["/home", "/home", "/", false],
    ["/homework", "/home", "/", false],
    ["/home", "/", "/", true],
    ["/", "/", "/", true],
    ["C:\\Users", "C:\\Use", "\\", false],
    ["C:\\Users\\me", "C:\\Users", "\\", true],
    ["C:\\", "C:\\", "\\", true],
    ["C:\\Users", "C:\\", "\\", true],
    ["/a\\b", "/a\\", "/", false],
  ])("isDescendantPath(%s, %s) with %s is %s", (path, ancestor, sep, want) => {
    expect(isDescendantPath(path, ancestor, sep)).toBe(want);
  });

  // Names as the tree holds them: a byte that is not text is one character
  // of U+EF80..U+EFFF (0xFF is U+EFFF).
  it.each([
    ["/home/ann/big.iso", "/", "big.iso", "/home/ann/"],
    ["/", "/", "/", "/"],
    ["notes", "/", "notes", ""],
    ["/home/Archive/Taxes\\2024 (scanned)", "/", "Taxes\\2024 (scanned)", "/home/Archive/"],
    [`/media/${"\uEFFF".repeat(250)}`, "/", "\uEFFF".repeat(250), "/media/"],
    ["/home/two\nlines", "/", "two\nlines", "/home/"],
    ["C:\\Users\\ann\\big.iso", "\\", "big.iso", "C:\\Users\\ann\\"],
    ["C:\\", "\\", "C:\\", "C:\\"],
  ])("splitPath(%j) with %s", (path, sep, name, folder) => {
    expect(splitPath(path, sep)).toEqual({ name, folder });
  });

  it.each([
    ["/data/a/b", "/data", "/", "/data/a"],
    ["/data/a", "/data", "/", "/data"],
    ["/a", "/", "/", "/"],
    ["/data/Taxes\\2024", "/data", "/", "/data"],
    ["C:\\Users\\ann", "C:\\", "\\", "C:\\Users"],
    ["C:\\Users", "C:\\", "\\", "C:\\"],
  ])("folderAbove(%s) in %s with %s is %s", (path, root, sep, want) => {
    expect(folderAbove(path, root, sep)).toBe(want);
  });

  it("overlapsAnyPath looks both ways", () => {
    const hidden = ["/data/docs"];
    expect(overlapsAnyPath("/data/docs", hidden, "/")).toBe(true);
    expect(overlapsAnyPath("/data/docs/a", hidden, "/")).toBe(true);
    expect(overlapsAnyPath("/data", hidden, "/")).toBe(true);
    expect(overlapsAnyPath("/data/docs2", hidden, "/")).toBe(false);
    expect(overlapsAnyPath("/x", [], "/")).toBe(false);
  });

  it("isLeafNode holds for files and group children only", () => {
    const { nodesByFullPath } = build(sample());
    expect(isLeafNode(nodesByFullPath.get("/data/big.iso")!)).toBe(true);
    expect(isLeafNode(nodesByFullPath.get("/data\u0000smaller-items")!)).toBe(true);
    expect(isLeafNode(nodesByFullPath.get("/data/docs")!)).toBe(false);
  });
});

describe("buildProcessedTree with the previous tree", () => {
  const scan = (docsSize: number) =>
    tn("/data", { self_size: 100, files_size: 100, file_count: 2, total_size: 600 + docsSize }, [
      tn("docs", { total_size: docsSize, self_size: docsSize, files_size: docsSize, file_count: 1 }, []),
      tn("media", { total_size: 500 }, [tn("a.mkv", { is_file: true, self_size: 500, total_size: 500 })]),
    ]);
  const again = (root: TreeNode, previous: ProcessedTree, options: { marked?: string[]; groups?: typeof names } = {}) =>
    buildProcessedTree(root, [], options.marked ?? [], options.groups ?? names, "/", previous)!;

  it("hands back the previous tree itself when the answer is equal", () => {
    const first = build(scan(10));
    expect(again(scan(10), first)).toBe(first);
  });

  it("makes new nodes only along the changed path and moves kept nodes under the new parent", () => {
    const first = build(scan(10));
    const next = again(scan(20), first);
    const get = (tree: ProcessedTree, path: string) => tree.nodesByFullPath.get(path)!;
    expect(next).not.toBe(first);
    expect(next.tree).not.toBe(first.tree);
    expect(get(next, "/data/docs")).not.toBe(get(first, "/data/docs"));
    expect(get(next, "/data/docs").displaySize).toBe(20);
    for (const kept of ["/data/media", "/data/media/a.mkv", "/data\u0000other-files"]) {
      expect(get(next, kept), kept).toBe(get(first, kept));
    }
    expect(get(next, "/data/media").parent).toBe(next.tree);
    expect([...next.nodesByFullPath.keys()]).toEqual([...first.nodesByFullPath.keys()]);
    for (const [path, node] of next.nodesByFullPath) {
      expect(node.fullPath).toBe(path);
      for (const child of node.children) expect(child.parent, child.fullPath).toBe(node);
    }
  });

  it("renews what a mark or new group names change", () => {
    const first = build(scan(10));
    const marked = again(scan(10), first, { marked: ["/data/media"] });
    expect(marked.nodesByFullPath.get("/data/media/a.mkv")!.marked).toBe(true);
    expect(marked.nodesByFullPath.get("/data/docs")).toBe(first.nodesByFullPath.get("/data/docs"));
    const renamed = again(scan(10), first, { groups: { files: "Andere Dateien", items: "Kleinere Elemente" } });
    expect(renamed.nodesByFullPath.get("/data\u0000other-files")!.name).toBe("Andere Dateien");
    expect(renamed.tree).not.toBe(first.tree);
  });
});

describe("processedTreeSteps", () => {
  // A folder of `n` sub-folders of one file each: 2n + 1 nodes and n groups.
  const wide = (n: number, fileSize = 10) =>
    tn(
      "/w",
      { total_size: n * fileSize },
      Array.from({ length: n }, (_, i) =>
        tn(`d${i}`, { total_size: fileSize }, [tn("f", { is_file: true, self_size: fileSize, total_size: fileSize })]),
      ),
    );

  it("pauses on a large tree and ends with what buildProcessedTree builds", () => {
    const steps = processedTreeSteps(wide(1000), [], [], names, "/");
    let pauses = 0;
    let next = steps.next();
    for (; !next.done; next = steps.next()) pauses++;
    const built = next.value!;
    linkParents(built);
    expect(pauses).toBeGreaterThanOrEqual(Math.floor(2001 / TREE_NODES_PER_STEP));
    const whole = build(wide(1000));
    expect([...built.nodesByFullPath.keys()]).toEqual([...whole.nodesByFullPath.keys()]);
    expect(built.tree.displaySize).toBe(whole.tree.displaySize);
    for (const node of built.nodesByFullPath.values()) for (const child of node.children) expect(child.parent).toBe(node);
  });

  it("leaves the previous tree whole, also when dropped half-way", () => {
    const first = build(wide(600));
    const kept = first.nodesByFullPath.get("/w/d1")!;
    const before = new Map([...first.nodesByFullPath].map(([path, node]) => [path, node.parent]));
    // Every folder grows but d1: the build makes a new root and keeps d1.
    const grown = wide(600, 20);
    grown.children[1] = wide(600).children[1];
    const steps = processedTreeSteps(grown, [], [], names, "/", first);
    for (let i = 0; i < 3; i++) steps.next();
    steps.return(null);
    const finished = runToEnd(processedTreeSteps(grown, [], [], names, "/", first))!;
    expect(finished.nodesByFullPath.get("/w/d1")).toBe(kept);
    for (const [path, node] of first.nodesByFullPath) expect(node.parent, path).toBe(before.get(path));
    linkParents(finished);
    expect(kept.parent).toBe(finished.tree);
    for (const node of finished.nodesByFullPath.values()) for (const child of node.children) expect(child.parent).toBe(node);
  });
});
