// The one order of siblings that the layout and the colours share: by full
// path, comparing UTF-16 code units. Group children (folder path, NUL, suffix)
// therefore come before every real child, "other-files" before
// "smaller-items". The order depends on names and shape only, never on sizes.

import type { ChartNode } from "./types";

// Keyed weakly by the parent, so the cache dies with its processed tree.
const sortedCache = new WeakMap<ChartNode, readonly ChartNode[]>();
const indexCache = new WeakMap<ChartNode, number>();

/** Orders two siblings by full path. Siblings never share a path, so there is no tie. */
export function compareByFullPath(a: ChartNode, b: ChartNode): number {
  return a.fullPath > b.fullPath ? 1 : -1;
}

/** A node's children in sibling order (cached per node; the array must not be changed). */
export function sortedChildren(node: ChartNode): readonly ChartNode[] {
  let sorted = sortedCache.get(node);
  if (sorted === undefined) {
    sorted = node.children.length === 0 ? node.children : [...node.children].sort(compareByFullPath);
    sortedCache.set(node, sorted);
    for (let i = 0; i < sorted.length; i++) indexCache.set(sorted[i], i);
  }
  return sorted;
}

/**
 * A node's position among all of its parent's children in sibling order, and
 * the number of those children. Hidden, unreadable, file and group children
 * all take positions. The scan root has index 0 of 1.
 */
export function siblingIndex(node: ChartNode): { index: number; count: number } {
  const parent = node.parent;
  if (!parent) return { index: 0, count: 1 };
  const siblings = sortedChildren(parent);
  let index = indexCache.get(node);
  if (index === undefined || siblings[index] !== node) index = Math.max(0, siblings.indexOf(node));
  return { index, count: siblings.length };
}
