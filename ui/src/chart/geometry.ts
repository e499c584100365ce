// Path text of the chart's arcs. Every arc, the centre included, is a thick
// stroke along its middle radius; its numbers are rounded to a fixed number
// of decimals so that an unchanged arc yields byte-identical attributes.

import { displayText } from "../lib/path-text";
import { narrowCharacterUnits, needsShaping } from "../lib/text-script";
import type { ArcGeometry, ChartArc } from "./types";

/** Label font settings; the stylesheet's --chart-font-* variables must agree. */
export const LABEL_FONT_SIZE_PX = 11;
export const LABEL_FONT_TRACKING_EM = 0;
/**
 * The height a label's line takes across its ring, px: the font's ascent and
 * descent with a little room. A page drawn at a larger text scale grows its
 * text and its rings alike (the web view scales the whole page), so it is
 * compared with the ring's thickness in the page's own pixels.
 */
export const LABEL_LINE_HEIGHT_PX = Math.ceil(LABEL_FONT_SIZE_PX * 1.25);
/** Estimated width of one narrow character of a label (6.05 px); a wide one (CJK) counts twice. */
export const LABEL_CHAR_WIDTH_PX = LABEL_FONT_SIZE_PX * (0.55 + Math.max(0, LABEL_FONT_TRACKING_EM));

/** Movements up to this many px are drawn without animation. */
export const MOVE_THRESHOLD_PX = 0.05;

const HALF_PI = Math.PI / 2;

const SCALES = [1, 10, 100, 1000, 10_000];

/**
 * `value` rounded to `places` decimals (0 to 4) in the shortest text that
 * reads back as that value: "12.5", not "12.5000", and never "-0". The same
 * value always gives the same text. Every frame of a zoom writes a few
 * numbers per arc, and JavaScriptCore's `toFixed` is about eight times
 * slower than this (measured in the program's web view: 7.7 ms against
 * 0.9 ms for the seven numbers of 1,400 arcs).
 */
export function decimal(value: number, places: number): string {
  const scale = SCALES[places];
  // `+ 0` turns -0 into 0.
  return String(Math.round(value * scale) / scale + 0);
}

export function geometryOf(arc: ArcGeometry | ChartArc): ArcGeometry {
  return {
    startAngle: arc.startAngle,
    endAngle: arc.endAngle,
    innerRadius: arc.innerRadius,
    outerRadius: arc.outerRadius,
  };
}

export function middleRadius(g: ArcGeometry): number {
  return (g.innerRadius + g.outerRadius) / 2;
}

/**
 * The drawn angles: 0.5 px off each end at the middle radius (at most 15 % of
 * the angle each), leaving a 1 px gap between neighbours; the centre (inner
 * radius 0) keeps its angles.
 */
export function paddedAngles(g: ArcGeometry): [number, number] {
  const r = middleRadius(g);
  if (g.innerRadius > 0 && r > 0) {
    const pad = Math.min(1 / r, 0.3 * (g.endAngle - g.startAngle)) / 2;
    return [g.startAngle + pad, g.endAngle - pad];
  }
  return [g.startAngle, g.endAngle];
}

function point(r: number, angle: number): string {
  return `${decimal(r * Math.cos(angle - HALF_PI), 4)} ${decimal(r * Math.sin(angle - HALF_PI), 4)}`;
}

/**
 * The stroke path of an arc: two elliptical arcs along the middle radius
 * through the middle point. In the lower half the path runs counter-clockwise
 * so that a label on it never stands on its head.
 */
export function arcPath(g: ArcGeometry): string {
  const r = middleRadius(g);
  const [a0, a1] = paddedAngles(g);
  const am = (a0 + a1) / 2;
  const flip = am > HALF_PI && am < 3 * HALF_PI;
  const radius = decimal(r, 3);
  const sweep = flip ? 0 : 1;
  const arc = `A ${radius} ${radius} 0 0 ${sweep}`;
  return `M ${point(r, flip ? a1 : a0)} ${arc} ${point(r, am)} ${arc} ${point(r, flip ? a0 : a1)}`;
}

/** How far inside an arc's outer edge the middle of a folder's "holds" mark runs, px; its stroke is 2 px wide (chart.css). */
export const HOLDS_MARK_INSET_PX = 2;

/**
 * The geometry whose middle radius the "holds" mark runs along: just inside
 * the arc's outer edge, and never inside its inner edge.
 */
export function holdsMarkGeometry(g: ArcGeometry): ArcGeometry {
  const r = Math.max(g.innerRadius + 0.5, g.outerRadius - HOLDS_MARK_INSET_PX);
  return { startAngle: g.startAngle, endAngle: g.endAngle, innerRadius: r - 0.5, outerRadius: r + 0.5 };
}

/** The stroke width: the ring less 1 px, at least 0.5 px. */
export function bandWidth(g: ArcGeometry): string {
  return decimal(Math.max(0.5, g.outerRadius - g.innerRadius - 1), 2);
}

/**
 * How a name is drawn on its arc: along the arc's path, or, for a name whose
 * letters must be joined or reordered (Arabic, Hebrew, Devanagari...),
 * straight across the arc's middle. WebKitGTK (2.50) lays text on a path out
 * one character at a time: Arabic comes out unjoined and, like Hebrew,
 * backwards, whatever the text's direction.
 */
export type LabelForm = "path" | "straight";

export function labelForm(name: string): LabelForm {
  return needsShaping(name) ? "straight" : "path";
}

// The page's measure of a label as drawn (its font's own widths), once the
// chart has given it; none outside a page.
let measuredWidth: ((text: string) => number) | null = null;

/**
 * Has labels measured by `measure` (px of a text in the chart's label font)
 * rather than estimated; null goes back to the estimate. An estimate short
 * of the font's real widths lets a label run past its arc's ends.
 */
export function setLabelMeasure(measure: ((text: string) => number) | null): void {
  measuredWidth = measure;
}

/** The width of a name as a label, px: as measured where the page measures it, else estimated at 6.05 px a character, twice that for a wide one. */
export function labelWidth(name: string): number {
  return measuredWidth ? measuredWidth(name) : narrowCharacterUnits(name) * LABEL_CHAR_WIDTH_PX;
}

/**
 * Whether an arc shows its node's name: only off the centre, only where the
 * ring is at least a label's line high (a thinner one would let the label run
 * into the rings beside it), and only when the whole name as shown
 * (displayText) fits along the middle of the arc as drawn (its padded ends).
 * A straight label must also keep its corners inside the ring: the arc curves
 * away from its outer ones and closes in on its inner ones.
 */
export function labelFits(arc: ChartArc): boolean {
  if (arc.depth <= 0) return false;
  const name = displayText(arc.data.name);
  return textFits(arc, labelWidth(name), labelForm(name));
}

/**
 * Whether `label`, as chosen for another geometry, still fits the arc drawn
 * at `g` (see labelFits): while an arc glides to a smaller size its label
 * stays the one of its last record.
 */
export function labelStillFits(g: ArcGeometry, label: string): boolean {
  return textFits(g, labelWidth(label), labelForm(label));
}

/** Whether a label `width` px wide, drawn in `form`, fits the arc (see labelFits). */
function textFits(arc: ArcGeometry, width: number, form: LabelForm): boolean {
  if (arc.outerRadius - arc.innerRadius < LABEL_LINE_HEIGHT_PX) return false;
  const r = middleRadius(arc);
  // Along the arc as drawn: its ends are padded off its neighbours'.
  const [a0, a1] = paddedAngles(arc);
  if ((a1 - a0) * r <= width) return false;
  if (form === "path") return true;
  // A straight label's corners stay inside the ring: its outer ones below
  // the outer edge, its inner ones (nearest the centre, so furthest round)
  // between the arc's drawn ends. The text's box stands a little off the
  // middle radius (its baseline is the font's, below the middle line), so the
  // inner corners are taken down to the ring's inner edge.
  return (
    Math.hypot(r + LABEL_FONT_SIZE_PX / 2, width / 2) <= arc.outerRadius - 0.5 &&
    Math.atan2(width / 2, arc.innerRadius) <= (a1 - a0) / 2
  );
}

/** The fewest characters of a name that a shortened label keeps before its ellipsis. */
export const MIN_LABEL_CHARACTERS = 4;

/**
 * The label an arc shows: its node's whole name when it fits, else the
 * longest start of it that fits with an ellipsis, when that keeps at least
 * MIN_LABEL_CHARACTERS characters (so that the largest arcs, whose names are
 * often long, are named too); null for the centre, for arcs too small and
 * for a group arc whose kind another arc names (`labelHidden`).
 */
export function arcLabel(arc: ChartArc): string | null {
  if (arc.depth <= 0 || arc.labelHidden) return null;
  const name = displayText(arc.data.name);
  const form = labelForm(name);
  if (textFits(arc, labelWidth(name), form)) return name;
  const characters = Array.from(name);
  let best: string | null = null;
  let low = MIN_LABEL_CHARACTERS;
  let high = characters.length - 1;
  while (low <= high) {
    const count = Math.floor((low + high) / 2);
    const text = characters.slice(0, count).join("").trimEnd() + "…";
    if (textFits(arc, labelWidth(text), form)) {
      best = text;
      low = count + 1;
    } else {
      high = count - 1;
    }
  }
  return best;
}

/**
 * The transform of a straight label: centred on the arc's middle point and
 * turned along the arc there; in the lower half turned over as well, so
 * that it never stands on its head (as the arc's path runs there).
 */
export function straightLabelTransform(g: ArcGeometry): string {
  const [a0, a1] = paddedAngles(g);
  const am = (a0 + a1) / 2;
  const flip = am > HALF_PI && am < 3 * HALF_PI;
  const degrees = (am * 180) / Math.PI - (flip ? 180 : 0);
  return `translate(${point(middleRadius(g), am)}) rotate(${decimal(degrees, 2)})`;
}

/** Whether `shown` is more than 0.05 px away from `target` at the target's outer edge or in a radius. */
export function movesFrom(shown: ArcGeometry, target: ArcGeometry): boolean {
  return (
    Math.abs(shown.startAngle - target.startAngle) * target.outerRadius > MOVE_THRESHOLD_PX ||
    Math.abs(shown.endAngle - target.endAngle) * target.outerRadius > MOVE_THRESHOLD_PX ||
    Math.abs(shown.innerRadius - target.innerRadius) > MOVE_THRESHOLD_PX ||
    Math.abs(shown.outerRadius - target.outerRadius) > MOVE_THRESHOLD_PX
  );
}

/**
 * A filled ring sector between the arc's padded angles, from `innerRadius` +
 * 0.5 to `outerRadius` − 0.5 + `lift` (at least 1 px thick), unrounded. Each
 * edge is drawn as two elliptical arcs through its middle, so no edge spans
 * more than half a circle.
 */
export function sectorPath(g: ArcGeometry, lift: number): string {
  const [a0, a1] = paddedAngles(g);
  const am = (a0 + a1) / 2;
  const inner = g.innerRadius + 0.5;
  const outer = Math.max(g.innerRadius + 1, g.outerRadius - 0.5 + lift);
  const ro = decimal(outer, 3);
  const ri = decimal(inner, 3);
  return (
    `M ${point(outer, a0)} A ${ro} ${ro} 0 0 1 ${point(outer, am)} A ${ro} ${ro} 0 0 1 ${point(outer, a1)} ` +
    `L ${point(inner, a1)} A ${ri} ${ri} 0 0 0 ${point(inner, am)} A ${ri} ${ri} 0 0 0 ${point(inner, a0)} Z`
  );
}
