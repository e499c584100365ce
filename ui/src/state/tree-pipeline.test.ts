import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";

import type { TreeNode } from "../app/types";
import type { SliceEnvironment } from "../lib/steps";
import {
  currentSvgTreeSelector,
  maxRadiusPixelsAtom,
  markedAtom,
  preparedWork,
  processedTreeSelector,
  rootAtom,
  stackAtom,
} from "./atoms";
import { createTreePipeline, type TreePipeline } from "./tree-pipeline";

// A scan root with `n` folders of `size` bytes each.
function answer(n: number, size: number): TreeNode {
  const leaf = (name: string): TreeNode => ({
    name,
    self_size: size,
    total_size: size,
    unreadable_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    file_count: 1,
    files_size: size,
    children: [],
  });
  return {
    name: "/data",
    self_size: 0,
    total_size: n * size,
    unreadable_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    file_count: 0,
    children: Array.from({ length: n }, (_, i) => leaf(`d${String(i).padStart(4, "0")}`)),
  };
}

/**
 * Slices that end after every step (the clock moves on 10 ms a look), and a
 * task queue the test runs by hand: work in flight can be overtaken at will.
 */
class HandSlices implements SliceEnvironment {
  private time = 0;
  private queue: (() => void)[] = [];
  now(): number {
    return (this.time += 10);
  }
  nextTask(): Promise<void> {
    return new Promise((resolve) => this.queue.push(resolve));
  }
  get waiting(): number {
    return this.queue.length;
  }
  /** Runs the waiting tasks, and those they post, until none is left. */
  async drain(): Promise<void> {
    for (let rounds = 0; this.queue.length > 0; rounds++) {
      if (rounds > 100_000) throw new Error("the work never ends");
      this.queue.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
}

let store: ReturnType<typeof createStore>;
let slices: HandSlices;
let pipeline: TreePipeline;
let applied: TreeNode[];

const apply = (root: TreeNode) => (set: (atom: typeof rootAtom, value: TreeNode) => void) => {
  applied.push(root);
  set(rootAtom, root);
};

beforeEach(() => {
  store = createStore();
  // As in the page, the views are subscribed: the store computes the
  // selectors on every write.
  store.sub(currentSvgTreeSelector, () => {});
  store.set(maxRadiusPixelsAtom, 300);
  slices = new HandSlices();
  pipeline = createTreePipeline(store, { env: slices });
  applied = [];
});

describe("answer", () => {
  it("works in slices and writes the answer once its tree and layout are ready, which the selectors take", async () => {
    const root = answer(300, 100);
    const done = pipeline.answer(root, () => true, apply(root));
    expect(slices.waiting).toBe(1);
    expect(store.get(rootAtom)).toBeNull();
    await slices.drain();
    expect(await done).toBe(true);
    expect(applied).toEqual([root]);
    const prepared = store.get(preparedWork);
    expect(store.get(processedTreeSelector)).toBe(prepared.tree!.tree);
    expect(store.get(currentSvgTreeSelector).map((a) => a.data)).toEqual(prepared.arcs!.arcs.map((a) => a.data));
    const tree = store.get(processedTreeSelector)!;
    expect(tree.tree.children[0].parent).toBe(tree.tree);
    expect(store.get(currentSvgTreeSelector)[0].data).toBe(tree.tree);
  });

  it("drops an answer a later one overtook, and ends on the newest of many that come faster than it works", async () => {
    const roots = [1, 2, 3, 4, 5].map((k) => answer(200 + k, k));
    const results = roots.map((root) => pipeline.answer(root, () => true, apply(root)));
    await slices.drain();
    expect(await Promise.all(results)).toEqual([false, false, false, false, true]);
    expect(applied).toEqual([roots[4]]);
    expect(store.get(rootAtom)).toBe(roots[4]);
    const tree = store.get(processedTreeSelector)!;
    expect(tree.tree.children).toHaveLength(205);
    expect(tree.tree.displaySize).toBe(205 * 5);
    expect(store.get(currentSvgTreeSelector)[0].data).toBe(tree.tree);
  });

  it("drops an answer whose poll is no longer current", async () => {
    let current = true;
    const root = answer(300, 1);
    const done = pipeline.answer(root, () => current, apply(root));
    current = false;
    await slices.drain();
    expect(await done).toBe(false);
    expect(applied).toEqual([]);
    expect(store.get(rootAtom)).toBeNull();
  });

  it("lays out the folder the zoom stack names, and builds again when the marks changed meanwhile", async () => {
    const first = answer(300, 10);
    const done = pipeline.answer(first, () => true, apply(first));
    await slices.drain();
    await done;
    store.set(stackAtom, ["/data/d0001"]);
    const second = answer(300, 20);
    const next = pipeline.answer(second, () => true, apply(second));
    store.set(markedAtom, ["/data/d0002"]);
    await slices.drain();
    expect(await next).toBe(true);
    expect(store.get(currentSvgTreeSelector)[0].data.fullPath).toBe("/data/d0001");
    expect(store.get(processedTreeSelector)!.nodesByFullPath.get("/data/d0002")!.marked).toBe(true);
  });
});

describe("setRadius", () => {
  it("writes the radius once the current node is laid out for it; a later radius takes over", async () => {
    const root = answer(300, 10);
    const done = pipeline.answer(root, () => true, apply(root));
    await slices.drain();
    await done;
    const first = pipeline.setRadius(200);
    const second = pipeline.setRadius(250);
    expect(store.get(maxRadiusPixelsAtom)).toBe(300);
    await slices.drain();
    await Promise.all([first, second]);
    expect(store.get(maxRadiusPixelsAtom)).toBe(250);
    expect(store.get(currentSvgTreeSelector)[0].outerRadius).toBeLessThan(250);
  });

  it("goes with an answer applied meanwhile", async () => {
    const first = answer(300, 10);
    const done = pipeline.answer(first, () => true, apply(first));
    await slices.drain();
    await done;
    const second = answer(300, 20);
    const next = pipeline.answer(second, () => true, apply(second));
    const radius = pipeline.setRadius(120);
    await slices.drain();
    await Promise.all([next, radius]);
    expect(store.get(maxRadiusPixelsAtom)).toBe(120);
    expect(store.get(rootAtom)).toBe(second);
    const arcs = store.get(currentSvgTreeSelector);
    expect(arcs[0].data).toBe(store.get(processedTreeSelector)!.tree);
    expect(Math.max(...arcs.map((a) => a.outerRadius))).toBeCloseTo(120);
  });
});
