// Turns the current node of the processed tree into the list of arcs to draw:
// a partition of the circle by bytes, one ring per level, equal ring areas,
// and arcs too small to see dropped together with their subtrees. Pure: no
// DOM, no state beyond the sibling-order cache of ./order.

import { runToEnd } from "../lib/steps";
import { chartColors } from "./colors";
import { siblingCache, siblingOrder, type SiblingCache } from "./order";
import type { ChartArc, ChartNode, ColorPair } from "./types";

/** Least ring width and least outer-edge length of a drawn arc, in px. */
export const MIN_ARC_PX = 1.5;

/** Nodes a step of `layoutSteps` handles before it pauses. */
export const LAYOUT_NODES_PER_STEP = 256;

const TAU = 2 * Math.PI;

/**
 * The value every unreadable entry under `node` takes in the layout: 1 byte
 * when the node shows nothing, else S/120, and with n unreadable entries at
 * most 3 % of S shared among them (S = the node's display size).
 */
export function unreadableMarkerSize(node: ChartNode): number {
  return runToEnd(unreadableMarkerSteps(node));
}

/** `unreadableMarkerSize` as resumable work: it pauses after every LAYOUT_NODES_PER_STEP nodes read or entered. */
function* unreadableMarkerSteps(node: ChartNode): Generator<void, number, void> {
  const size = node.displaySize;
  if (size === 0) return 1;
  let count = 0;
  let visited = 0;
  const stack: ChartNode[] = [node];
  while (stack.length > 0) {
    if (++visited % LAYOUT_NODES_PER_STEP === 0) yield;
    const n = stack.pop()!;
    if (n.ignored) continue;
    if (n.unreadable) count++;
    for (const child of n.children) {
      stack.push(child);
      if (++visited % LAYOUT_NODES_PER_STEP === 0) yield;
    }
  }
  return count === 0 ? size / 120 : Math.min(size / 120, (0.03 * size) / count);
}

/** True when the node's size cannot be told: it is unreadable, or shows nothing but holds unreadable entries. */
export function hasUnknownSize(node: Pick<ChartNode, "unreadable" | "displaySize" | "unreadable_count">): boolean {
  return node.unreadable || (node.displaySize === 0 && node.unreadable_count > 0);
}

/**
 * The arcs of `current` in a chart of outer radius `radius` px: the centre
 * first, then ring by ring (breadth first, siblings in full-path order).
 * Empty when there is no current node or the radius is 0. Every node below
 * `current` takes part in the values and the ring count (hidden and
 * zero-size ones too); only arcs at least 1.5 px wide and long on their outer
 * edge whose parent is drawn are returned.
 */
export function layoutChart<N extends ChartNode>(current: N | null | undefined, radius: number): ChartArc<N>[] {
  return runToEnd(layoutSteps(current, radius));
}

/**
 * `layoutChart` as resumable work: it pauses (yields) after about every
 * LAYOUT_NODES_PER_STEP nodes of each pass (the unreadable entries' count,
 * the levels, the values, the partition), counting every child a pass
 * handles, so that a folder with thousands of entries is spread over several
 * steps too, and returns the arcs. It only
 * reads the tree (not its `parent` links when given the tree's sibling-order
 * cache, `siblingCache` of its root).
 */
export function* layoutSteps<N extends ChartNode>(
  current: N | null | undefined,
  radius: number,
  cache?: SiblingCache,
): Generator<void, ChartArc<N>[], void> {
  if (!current || !(radius > 0)) return [];
  const marker = yield* unreadableMarkerSteps(current);
  yield;

  // Every node, level by level; the children of node i are the block of
  // `children.length` entries from first[i], in the parent's own order.
  const nodes: ChartNode[] = [current];
  const parentOf: number[] = [-1];
  const depthOf: number[] = [0];
  const first: number[] = [];
  let handled = 0;
  for (let i = 0; i < nodes.length; i++) {
    if (++handled % LAYOUT_NODES_PER_STEP === 0) yield;
    const depth = depthOf[i] + 1;
    first.push(nodes.length);
    for (const child of nodes[i].children) {
      nodes.push(child);
      parentOf.push(i);
      depthOf.push(depth);
      if (++handled % LAYOUT_NODES_PER_STEP === 0) yield;
    }
  }
  const count = nodes.length;

  // Values, bottom up: every child comes after its parent in this order.
  const value = new Float64Array(count);
  for (let i = count - 1; i >= 0; i--) {
    if (i % LAYOUT_NODES_PER_STEP === 0) yield;
    const n = nodes[i];
    value[i] += n.ignored ? 0 : n.unreadable ? marker : n.self_size;
    if (i > 0) value[parentOf[i]] += value[i];
  }
  const rings = depthOf[count - 1] + 1;
  const innerOf = (depth: number) => radius * Math.sqrt(depth / rings);
  const outerOf = (depth: number) => radius * Math.sqrt((depth + 1) / rings);

  // Partition and culling, breadth first in sibling order. Children fill
  // their parent's span from its start; the parent's own value leaves the
  // rest of the span empty. Only drawn nodes are entered, since a dropped
  // arc drops its whole subtree: the children of nodes that are not drawn
  // need no order.
  cache ??= siblingCache(current);
  const x0 = new Float64Array(count);
  const x1 = new Float64Array(count);
  x1[0] = 1;
  const arcs: ChartArc<N>[] = [
    { data: current, innerRadius: 0, outerRadius: outerOf(0), startAngle: 0, endAngle: TAU, depth: 0 },
  ];
  const drawn: number[] = [0];
  handled = 0;
  for (let q = 0; q < drawn.length; q++) {
    if (++handled % LAYOUT_NODES_PER_STEP === 0) yield;
    const p = drawn[q];
    const parent = nodes[p];
    if (parent.children.length === 0) continue;
    const depth = depthOf[p] + 1;
    const innerRadius = innerOf(depth);
    const outerRadius = outerOf(depth);
    if (outerRadius - innerRadius < MIN_ARC_PX) continue;
    const k = value[p] > 0 ? (x1[p] - x0[p]) / value[p] : 0;
    let cursor = x0[p];
    const { order } = siblingOrder(parent, cache);
    for (const place of order) {
      if (++handled % LAYOUT_NODES_PER_STEP === 0) yield;
      const i = first[p] + place;
      x0[i] = cursor;
      x1[i] = cursor + value[i] * k;
      cursor = x1[i];
      const startAngle = TAU * x0[i];
      const endAngle = TAU * x1[i];
      if ((endAngle - startAngle) * outerRadius < MIN_ARC_PX) continue;
      drawn.push(i);
      arcs.push({ data: nodes[i] as N, innerRadius, outerRadius, startAngle, endAngle, depth });
    }
  }
  return nameOneGroupOfEachKind(arcs);
}

/**
 * Marks every group arc but the longest of its kind (along its middle
 * radius, where a label runs; the first of equals) with `labelHidden`.
 */
function nameOneGroupOfEachKind<N extends ChartNode>(arcs: ChartArc<N>[]): ChartArc<N>[] {
  const named = new Map<string, number>();
  const length = (a: ChartArc<N>) => (a.endAngle - a.startAngle) * (a.innerRadius + a.outerRadius);
  arcs.forEach((arc, i) => {
    const kind = arc.data.group;
    if (kind === undefined || arc.depth === 0) return;
    const best = named.get(kind);
    if (best === undefined || length(arc) > length(arcs[best])) named.set(kind, i);
  });
  arcs.forEach((arc, i) => {
    const kind = arc.data.group;
    if (kind !== undefined && arc.depth > 0 && named.get(kind) !== i) arcs[i] = { ...arc, labelHidden: true };
  });
  return arcs;
}

/** The arcs of the last layout, with the parent and the colours each node had then. */
export interface LaidOutArcs<N extends ChartNode> {
  arcs: ChartArc<N>[];
  parents: Map<ChartArc<N>, ChartNode | null>;
  colours: Map<ChartArc<N>, ColorPair>;
}

/** No layout yet. */
export function noArcs<N extends ChartNode>(): LaidOutArcs<N> {
  return { arcs: [], parents: new Map(), colours: new Map() };
}

/**
 * `next` with every arc that equals one of `previous` (the same node object
 * under the same parent, the same place and ring, the same colours) replaced
 * by that earlier record, so the chart passes over it; `previous` itself when
 * nothing differs. A node kept under a new parent, or whose colour changed
 * with an ancestor's place among its siblings higher up, is laid out anew,
 * so the chart draws it in the colour the list shows for it. `colourOf` is
 * the node's colours as the chart draws them (the same object while they
 * stay the same).
 */
export function keepUnchangedArcs<N extends ChartNode>(
  next: ChartArc<N>[],
  previous: LaidOutArcs<N>,
  colourOf: (node: N) => ColorPair = (node) => chartColors(node),
): LaidOutArcs<N> {
  const before = new Map<ChartNode, ChartArc<N>>();
  for (const arc of previous.arcs) before.set(arc.data, arc);
  const parents = new Map<ChartArc<N>, ChartNode | null>();
  const colours = new Map<ChartArc<N>, ColorPair>();
  let same = next.length === previous.arcs.length;
  const arcs = next.map((arc, i) => {
    const old = before.get(arc.data);
    const colour = colourOf(arc.data);
    const kept =
      old !== undefined &&
      previous.parents.get(old) === (arc.data.parent ?? null) &&
      previous.colours.get(old) === colour &&
      old.depth === arc.depth &&
      old.innerRadius === arc.innerRadius &&
      old.outerRadius === arc.outerRadius &&
      old.startAngle === arc.startAngle &&
      old.endAngle === arc.endAngle &&
      old.labelHidden === arc.labelHidden
        ? old
        : arc;
    if (kept !== previous.arcs[i]) same = false;
    parents.set(kept, arc.data.parent ?? null);
    colours.set(kept, colour);
    return kept;
  });
  return same ? previous : { arcs, parents, colours };
}
