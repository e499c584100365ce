// The child list's pure rules: which item the Contents tab describes, which
// children it lists and in what order, how a row's share is written, and how
// a long file name is split so that its extension stays visible.
import { isDescendantPath, type DisplayNode } from "./processed-tree";

/** The most rows the child list shows; the rest are not shown and not mentioned. */
export const CHILD_LIST_LIMIT = 100;

/**
 * The item the tab describes: the node of the hovered path when set, else of
 * the current path; a group child stands for its folder. Null when the path
 * is not in the tree.
 */
export function shownItem(
  hoveredPath: string | null,
  currentPath: string | null,
  nodes: ReadonlyMap<string, DisplayNode> | undefined,
): DisplayNode | null {
  const path = hoveredPath ?? currentPath;
  if (path === null || !nodes) return null;
  const node = nodes.get(path);
  if (!node) return null;
  return node.group !== undefined ? node.parent : node;
}

/** The children to list: not hidden, largest first, equal sizes in tree order, at most 100. */
export function listedChildren(item: DisplayNode): DisplayNode[] {
  // Array.prototype.sort is stable.
  return item.children
    .filter((c) => !c.ignored)
    .sort((a, b) => b.displaySize - a.displaySize)
    .slice(0, CHILD_LIST_LIMIT);
}

/**
 * The place in `item`'s child list of the first row that `moved` took away
 * (a moved path or one inside it), or null when none of its rows was moved.
 */
export function movedRowIndex(item: DisplayNode | null, moved: readonly string[], separator?: string): number | null {
  if (!item) return null;
  const gone = (path: string) => moved.some((m) => m === path || isDescendantPath(path, m, separator));
  const index = listedChildren(item).findIndex((child) => gone(child.fullPath));
  return index >= 0 ? index : null;
}

/**
 * A long file name as a head that may be cut and a tail that never is: the
 * tail is the extension and the five characters before it. Null when the
 * name is shown whole: no "." after the first character, or too short.
 */
export function splitFileName(name: string): { head: string; tail: string } | null {
  const dot = name.lastIndexOf(".");
  if (dot < 1) return null;
  const tailLength = name.length - dot + 5;
  if (name.length - tailLength < 4) return null;
  return { head: name.slice(0, name.length - tailLength), tail: name.slice(name.length - tailLength) };
}
