import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";

import type { TreeNode } from "../app/types";
import { goneFolderAtom, hiddenError, hideRequest, hoveredPathAtom, ignoredAtom, markedAtom, rootAtom, stackAtom } from "./atoms";
import { createNavigation, type Navigation } from "./navigation";
import type { Store } from "./scan-control";

function tn(name: string, fields: Partial<TreeNode> = {}, children: TreeNode[] = []): TreeNode {
  return { name, self_size: 0, total_size: 0, unreadable_count: 0, unreadable: false, privacy_protected: false, is_file: false, file_count: 0, children, ...fields };
}

let store: Store;
let sent: Record<string, unknown>[];
let setExcluded: (path: string, excluded: boolean) => Promise<string[]>;
let exclusions: () => Promise<string[]>;
let nav: Navigation;

beforeEach(() => {
  store = createStore();
  sent = [];
  setExcluded = (path, excluded) => Promise.resolve(excluded ? [path] : []);
  exclusions = () => Promise.resolve([]);
  nav = createNavigation({
    store,
    analytics: { track: (_name, properties = {}) => void sent.push(properties) },
    aiExclusions: () => exclusions(),
    aiSetExcluded: (p, e) => setExcluded(p, e),
    separator: "/",
  });
  store.set(rootAtom, tn("/", {}, [tn("a", { files_size: 10, self_size: 10 }, [tn("b", {}, [tn("c")])]), tn("f", { is_file: true, self_size: 3 })]));
});

const actions = () => sent.map((p) => p.action);

describe("zoom, breadcrumbs, back", () => {
  it("does nothing for files and groups", () => {
    nav.zoomInto("chart", "/f");
    nav.zoomInto("list", "/a\u0000other-files");
    expect(store.get(stackAtom)).toEqual([]);
    expect(sent).toEqual([]);
  });

  it("zooms, ignoring the current path and the root, and reports each zoom", () => {
    nav.zoomInto("chart", "/");
    nav.zoomInto("list", "/a");
    nav.zoomInto("chart", "/a");
    nav.zoomInto("chart", "/not/in/tree");
    expect(store.get(stackAtom)).toEqual(["/a", "/not/in/tree"]);
    expect(sent).toHaveLength(4);
    expect(sent[1]).toEqual({ screen: "results", action: "zoom_in", source: "list", item_kind: "folder" });
  });

  it("jumps to crumbs", () => {
    store.set(stackAtom, ["/a", "/a/b", "/a", "/a/b/c"]);
    nav.jumpToCrumb("/a");
    expect(store.get(stackAtom)).toEqual(["/a", "/a/b", "/a"]);
    // Not in the stack: the entries it lies inside, in their order, then it.
    nav.jumpToCrumb("/a/b/c");
    expect(store.get(stackAtom)).toEqual(["/a", "/a/b", "/a", "/a/b/c"]);
    store.set(stackAtom, ["/a"]);
    nav.jumpToCrumb("/a/b/c");
    expect(store.get(stackAtom)).toEqual(["/a", "/a/b/c"]);
    nav.jumpToCrumb("/");
    expect(store.get(stackAtom)).toEqual([]);
    expect(actions()).toEqual(["breadcrumb", "breadcrumb", "breadcrumb", "breadcrumb"]);
  });

  it("goes back, also on an empty stack", () => {
    store.set(stackAtom, ["/a"]);
    nav.navigateBack();
    nav.navigateBack();
    expect(store.get(stackAtom)).toEqual([]);
    expect(actions()).toEqual(["navigate_back", "navigate_back"]);
  });

  it("goes back past the folders known to be gone, to the nearest that still exists", () => {
    // "/a/b" and what it held are gone; "/a/bc" beside it is not.
    store.set(rootAtom, tn("/", {}, [tn("a", {}, [tn("bc")])]));
    store.set(goneFolderAtom, "/a/b");
    store.set(stackAtom, ["/a", "/a/b", "/a/b/c", "/a/b/c/d"]);
    nav.navigateBack();
    expect(store.get(stackAtom)).toEqual(["/a"]);
    store.set(stackAtom, ["/a", "/a/bc", "/a/bc/x"]);
    nav.navigateBack();
    expect(store.get(stackAtom)).toEqual(["/a", "/a/bc"]);
    // Back in the tree (found again by a later scan), a folder is no longer gone.
    store.set(rootAtom, tn("/", {}, [tn("a", {}, [tn("b", {}, [tn("c")])])]));
    store.set(stackAtom, ["/a", "/a/b", "/a/b/c", "/a/b/c/d"]);
    nav.navigateBack();
    expect(store.get(stackAtom)).toEqual(["/a", "/a/b", "/a/b/c"]);
  });
});

describe("marks", () => {
  it("replaces marked descendants by their folder and ignores paths already covered", () => {
    nav.markPath("/a/b/c", "list");
    nav.markPath("/f");
    nav.markPath("/a/x");
    nav.markPath("/a");
    expect(store.get(markedAtom)).toEqual(["/f", "/a"]);
    nav.markPath("/a/b/c");
    expect(store.get(markedAtom)).toEqual(["/f", "/a"]);
    expect(sent.filter((p) => p.action === "mark_for_deletion")).toHaveLength(5);
    expect(sent[0]).toEqual({ screen: "results", action: "mark_for_deletion", source: "list" });
    expect(sent[1].source).toBe("context_menu");
  });

  it("unmarks only a path's own mark", () => {
    store.set(markedAtom, ["/a"]);
    nav.unmarkPath("/a/b");
    expect(store.get(markedAtom)).toEqual(["/a"]);
    nav.unmarkPath("/a", "list");
    expect(store.get(markedAtom)).toEqual([]);
    expect(sent.map((p) => [p.action, p.source])).toEqual([["unmark", "context_menu"], ["unmark", "list"]]);
  });
});

describe("hiding", () => {
  it("keeps the first pending hide request", () => {
    nav.requestHide("/a");
    nav.requestHide("/f");
    expect(store.get(hideRequest)).toBe("/a");
  });

  it("cuts the stack at the hidden path and clears the hover paths", async () => {
    store.set(stackAtom, ["/a", "/a/b", "/a/b/c"]);
    store.set(hoveredPathAtom, "/a/b");
    await nav.setPathHidden("/a/b", true);
    expect(store.get(stackAtom)).toEqual(["/a"]);
    expect(store.get(ignoredAtom)).toEqual(["/a/b"]);
    expect(store.get(hoveredPathAtom)).toBeNull();
    expect(actions()).toEqual(["exclude"]);
    await nav.setPathHidden("/f", true);
    expect(store.get(stackAtom)).toEqual(["/a"]);
  });

  it("runs hide calls in order, the second after the first even when it fails", async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    setExcluded = (path) => {
      order.push(`start ${path}`);
      if (path === "/a") return new Promise((_, reject) => (releaseFirst = () => reject("ai_exclusion_failed")));
      return Promise.resolve([path]);
    };
    const first = nav.setPathHidden("/a", true);
    const second = nav.setPathHidden("/f", true);
    await Promise.resolve();
    expect(order).toEqual(["start /a"]);
    releaseFirst();
    await expect(first).rejects.toBe("ai_exclusion_failed");
    await second;
    expect(order).toEqual(["start /a", "start /f"]);
    expect(store.get(ignoredAtom)).toEqual(["/f"]);
    expect(actions()).toEqual(["exclude"]);
  });

  it("sets hiddenError when unhiding fails", async () => {
    setExcluded = () => Promise.reject("ai_exclusion_failed");
    await nav.unhidePath("/a");
    expect(store.get(hiddenError)).toBe(true);
    expect(sent).toEqual([]);
  });

  it("drops a hidden-list answer when a hide started meanwhile", async () => {
    let answer!: (list: string[]) => void;
    exclusions = () => new Promise((resolve) => (answer = resolve));
    const loading = nav.loadHiddenPaths();
    await nav.setPathHidden("/f", true);
    answer(["/old"]);
    await loading;
    expect(store.get(ignoredAtom)).toEqual(["/f"]);
    exclusions = () => Promise.resolve(["/x"]);
    await nav.loadHiddenPaths();
    expect(store.get(ignoredAtom)).toEqual(["/x"]);
  });
});
