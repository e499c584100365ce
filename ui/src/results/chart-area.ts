// What the chart's place shows: the current folder's rings, or a sentence in
// their stead. Pure: no React, no state.
import { hasUnknownSize } from "../chart/layout";
import type { DisplayNode } from "../state/processed-tree";

/**
 * "chart": the current folder's rings. "scanning": a scan runs and has
 * measured nothing of the current folder yet. "empty": the current folder
 * holds nothing (its last item went to the Trash, or it never held any).
 * "gone": the scanned folder no longer exists, or the folder below it is
 * known to be gone (a rescan found it gone, or a folder above it).
 * "missing": the current path is not in the tree (deleted, or too small to
 * be in the answer). "loading": no tree yet.
 */
export type ChartAreaFace = "chart" | "scanning" | "empty" | "gone" | "missing" | "loading";

export type FaceNode = Pick<
  DisplayNode,
  "parent" | "children" | "displaySize" | "unreadable" | "unreadable_count" | "is_file" | "file_count" | "hidden_count"
>;

export interface ChartAreaInputs {
  current: FaceNode | null;
  computing: boolean;
  hasTree: boolean;
  /** The scanned folder no longer exists (rootGone). */
  rootGone: boolean;
  /** The folder shown below the root is known to be gone (folderGone). */
  folderGone?: boolean;
}

/** A folder with nothing in it: no child, no file, nothing folded away, nothing unknown. */
export function holdsNothing(node: FaceNode): boolean {
  return (
    !node.is_file &&
    node.children.length === 0 &&
    node.displaySize === 0 &&
    node.file_count === 0 &&
    node.hidden_count === 0 &&
    !hasUnknownSize(node)
  );
}

export function chartAreaFace({ current, computing, hasTree, rootGone, folderGone = false }: ChartAreaInputs): ChartAreaFace {
  if (current) {
    if (!computing && rootGone && current.parent === null) return "gone";
    if (!computing && holdsNothing(current)) return "empty";
    if (!computing || current.displaySize > 0 || current.unreadable_count > 0) return "chart";
  }
  if (computing) return "scanning";
  if (folderGone && hasTree) return "gone";
  return hasTree ? "missing" : "loading";
}
