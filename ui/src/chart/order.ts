// The one order of siblings that the layout and the colours share: by full
// path, comparing UTF-16 code units. Group children (folder path, NUL, suffix)
// therefore come before every real child, "other-files" before
// "smaller-items". The order depends on names and shape only, never on sizes.

import type { ChartNode } from "./types";

/** A parent's children in sibling order, and where each stands in the parent's own `children`. */
export interface SiblingOrder {
  readonly nodes: readonly ChartNode[];
  /** `nodes[k]` is `parent.children[order[k]]`. */
  readonly order: readonly number[];
}

/** Sibling orders by parent, for the nodes of one tree. */
export type SiblingCache = Map<ChartNode, SiblingOrder>;

// One cache per tree, keyed weakly by the tree's root so that it dies with
// its processed tree. (A weak map per node made the first layout of a large
// tree slower than the sort itself.)
const siblingCaches = new WeakMap<ChartNode, SiblingCache>();
const indexCache = new WeakMap<ChartNode, Map<ChartNode, number>>();

const NO_ORDER: readonly number[] = [];
const ONE_ORDER: readonly number[] = [0];

/** The sibling-order cache of the tree that holds `node`. */
export function siblingCache(node: ChartNode): SiblingCache {
  let root = node;
  while (root.parent) root = root.parent;
  let cache = siblingCaches.get(root);
  if (cache === undefined) {
    cache = new Map();
    siblingCaches.set(root, cache);
  }
  return cache;
}

/** Orders two siblings by full path. Siblings never share a path, so there is no tie. */
export function compareByFullPath(a: ChartNode, b: ChartNode): number {
  return a.fullPath > b.fullPath ? 1 : -1;
}

const GROUP_SUFFIX = { files: "other-files", items: "smaller-items" } as const;

/**
 * What follows the parent's path in a child's path, up to a separator shared
 * by all real siblings: a group's NUL and suffix, else the child's name. Null
 * when the path is not built that way. Only lengths are read: full paths are
 * built by concatenation, and reading their characters would first copy each
 * of them whole, which cost more than the rest of a large layout.
 */
function orderKey(child: ChartNode, parentLength: number): string | null {
  const length = child.fullPath.length;
  if (child.group) {
    const key = `\0${GROUP_SUFFIX[child.group]}`;
    return length === parentLength + key.length ? key : null;
  }
  const name = child.name;
  return length === parentLength + name.length || length === parentLength + 1 + name.length ? name : null;
}

function sortSiblings(parent: ChartNode): SiblingOrder {
  const children = parent.children;
  const n = children.length;
  const order = new Array<number>(n);
  // Siblings' paths are the parent's path, the same separator (or none after
  // a root such as "/") and the name, or NUL and a suffix for the groups; so
  // groups come first and real children follow in the order of their names.
  const keys = new Array<string>(n);
  const parentLength = parent.fullPath.length;
  for (let i = 0; i < n; i++) {
    const key = orderKey(children[i], parentLength);
    if (key === null) {
      for (let k = 0; k < n; k++) order[k] = k;
      order.sort((x, y) => compareByFullPath(children[x], children[y]));
      return { nodes: order.map((k) => children[k]), order };
    }
    keys[i] = key;
    order[i] = i;
  }
  if (n > 32) {
    order.sort((a, b) => (keys[a] > keys[b] ? 1 : -1));
  } else {
    // Most folders have few children: an insertion sort avoids the general
    // sort's per-call cost.
    for (let i = 1; i < n; i++) {
      const key = keys[i];
      let j = i - 1;
      while (j >= 0 && keys[j] > key) {
        keys[j + 1] = keys[j];
        order[j + 1] = order[j];
        j--;
      }
      keys[j + 1] = key;
      order[j + 1] = i;
    }
  }
  return { nodes: order.map((k) => children[k]), order };
}

/** A node's children in sibling order with their places in `children` (cached per node). */
export function siblingOrder(node: ChartNode, cache?: SiblingCache): SiblingOrder {
  const n = node.children.length;
  if (n < 2) return { nodes: node.children, order: n === 0 ? NO_ORDER : ONE_ORDER };
  const store = cache ?? siblingCache(node);
  let sorted = store.get(node);
  if (sorted === undefined) {
    sorted = sortSiblings(node);
    store.set(node, sorted);
  }
  return sorted;
}

/** A node's children in sibling order (cached per node; the array must not be changed). */
export function sortedChildren(node: ChartNode, cache?: SiblingCache): readonly ChartNode[] {
  return siblingOrder(node, cache).nodes;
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
  let positions = indexCache.get(parent);
  if (positions === undefined) {
    positions = new Map(siblings.map((s, i) => [s, i]));
    indexCache.set(parent, positions);
  }
  return { index: positions.get(node) ?? 0, count: siblings.length };
}
