// Shapes shared by the chart's pure modules, its controller and its views.

import type { UnreadableReason } from "../app/types";

export type Theme = "light" | "dark";

/**
 * The fields of a processed-tree node that the chart reads. The state's
 * display node has all of them (and more), so it can be handed in directly.
 * `parent` is null or absent for the scan root; a synthetic group child has
 * `group` set and a `fullPath` of its folder's path, a NUL and a suffix.
 */
export interface ChartNode {
  readonly name: string;
  readonly fullPath: string;
  readonly parent?: ChartNode | null;
  readonly children: readonly ChartNode[];
  /** Own display bytes: what none of the children shows. */
  readonly self_size: number;
  /** Bytes shown for the node; 0 when hidden. */
  readonly displaySize: number;
  /** Hidden by the user; set on the whole hidden subtree. */
  readonly ignored: boolean;
  /** Marked for deletion, itself or through an ancestor. */
  readonly marked: boolean;
  readonly unreadable: boolean;
  readonly unreadable_count: number;
  /** The node's own reason and its subtree's counts by reason (app/unreadable-reasons); absent: none. */
  readonly reason?: UnreadableReason;
  readonly changed_unreadable_count?: number;
  readonly no_descriptor_count?: number;
  readonly changed_count?: number;
  readonly loop_count?: number;
  readonly partly_read_count?: number;
  readonly is_file: boolean;
  /** Files (or items) folded into a group child. */
  readonly file_count: number;
  readonly group?: "files" | "items";
}

/** One drawn node of the chart. Angles in radians, 0 at twelve o'clock, clockwise; radii in px. */
export interface ChartArc<N extends ChartNode = ChartNode> {
  /** The node itself, shared with the processed tree. */
  readonly data: N;
  readonly innerRadius: number;
  readonly outerRadius: number;
  readonly startAngle: number;
  readonly endAngle: number;
  /** Levels below the current node: 0 for the centre. */
  readonly depth: number;
  /**
   * Set on a group arc ("Other files", "Smaller items") when a longer arc of
   * the same kind elsewhere in the chart carries the name: one label per
   * kind says what the grey arcs are, without repeating it on every ring.
   */
  readonly labelHidden?: boolean;
}

/** The four numbers of an arc's shape. */
export interface ArcGeometry {
  startAngle: number;
  endAngle: number;
  innerRadius: number;
  outerRadius: number;
}

/** A fill and the colour of a label drawn on it, as CSS colour strings. */
export interface ColorPair {
  readonly fill: string;
  readonly text: string;
}
