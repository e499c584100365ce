// The hover highlight: a lifted, outlined copy of the highlighted arc over a
// dimmed chart. Made once per chart; showing another record replays the lift.

import { displayText } from "../lib/path-text";
import { textDirection } from "../lib/text-script";
import { HATCH_PATTERN_ID, SVG_NS } from "./arc-view";
import { chartColors } from "./colors";
import { cubicOut } from "./easing";
import { arcLabel, arcPath, geometryOf, labelForm, sectorPath, straightLabelTransform } from "./geometry";
import type { Tween, Tweens } from "./tween";
import type { ChartArc, Theme } from "./types";

export const LIFT_PX = 7;
/** The lifted copy's outline, px wide. */
export const OUTLINE_PX = 2.5;
/**
 * How far a lifted copy reaches beyond its arc's outer edge, outline
 * included (the copy's own edge stands 0.5 px inside the arc's): the room
 * the chart leaves between its outer ring and its box, so that a lifted
 * outer arc is drawn whole.
 */
export const LIFT_REACH_PX = LIFT_PX - 0.5 + OUTLINE_PX / 2;

/**
 * The outer radius of the rings in a box `width` × `height` px: a lifted
 * outer arc stays inside the box, so an outer ring that goes all the way
 * round (a folder holding only small files has one ring) is never cut at
 * the box's sides.
 */
export function chartRadius(width: number, height: number): number {
  return Math.max(0, Math.min(width, height) / 2 - LIFT_REACH_PX);
}
export const LIFT_MS = 160;
export const DIM_OPACITY = "0.4";
export const HIGHLIGHT_SHADOW = "drop-shadow(0 4px 10px rgba(0, 0, 0, 0.45))";
export const HIGHLIGHTED_PATH_ATTRIBUTE = "data-highlighted-path";

export interface HighlightEnv {
  readonly tweens: Tweens;
  theme(): Theme;
  reducedMotion(): boolean;
}

// Page-wide, never reset.
let nextHighlightId = 1;

export class HighlightView {
  readonly dim: SVGCircleElement;
  readonly group: SVGGElement;
  readonly sector: SVGPathElement;
  readonly hatch: SVGPathElement;
  readonly labelPath: SVGPathElement;
  readonly text: SVGTextElement;
  readonly textPath: SVGTextPathElement;

  private lift: Tween | null = null;
  /** The shown name is drawn straight, without the text path (see `labelForm`). */
  private straight = false;

  /** Appends its elements to `layer`, which should take no pointer events. */
  constructor(
    readonly layer: SVGGElement,
    private readonly env: HighlightEnv,
  ) {
    const doc = layer.ownerDocument;
    const make = <K extends keyof SVGElementTagNameMap>(tag: K) => doc.createElementNS(SVG_NS, tag);

    this.dim = make("circle");
    this.dim.setAttribute("cx", "0");
    this.dim.setAttribute("cy", "0");
    this.dim.setAttribute("r", "0");
    this.dim.style.fill = "var(--bg)";
    this.dim.style.opacity = "0";
    this.dim.style.transition = "opacity 160ms ease-out";

    this.group = make("g");
    this.group.style.opacity = "0";
    this.group.style.transition = "opacity 80ms ease-out";
    this.group.style.filter = HIGHLIGHT_SHADOW;

    this.sector = make("path");
    this.sector.style.stroke = "var(--surface)";
    this.sector.setAttribute("stroke-width", String(OUTLINE_PX));
    this.sector.setAttribute("stroke-linejoin", "round");

    this.hatch = make("path");
    this.hatch.setAttribute("fill", `url(#${HATCH_PATTERN_ID})`);

    const labelId = `hl-label-${nextHighlightId++}`;
    this.labelPath = make("path");
    this.labelPath.setAttribute("id", labelId);
    this.labelPath.setAttribute("fill", "none");

    this.text = make("text");
    this.text.setAttribute("pointer-events", "none");
    this.text.setAttribute("text-anchor", "middle");
    this.text.setAttribute("dominant-baseline", "middle");
    this.textPath = make("textPath");
    this.textPath.setAttribute("href", `#${labelId}`);
    this.textPath.setAttribute("startOffset", "50%");
    this.text.appendChild(this.textPath);

    this.group.append(this.sector, this.hatch, this.labelPath, this.text);
    layer.append(this.dim, this.group);
  }

  /** The dimming disc covers the chart: half the smaller side. */
  setRadius(radius: number): void {
    this.dim.setAttribute("r", String(radius));
  }

  /** Lifts the record's copy; hides for none or for the centre. */
  show(record: ChartArc | null | undefined): void {
    if (!record || record.depth === 0) {
      this.hide();
      return;
    }
    const node = record.data;
    const colors = chartColors(node, this.env.theme());
    this.sector.setAttribute("fill", colors.fill);
    this.sector.setAttribute("fill-opacity", node.marked ? "0.45" : "1");
    this.hatch.style.display = node.marked ? "" : "none";
    this.text.setAttribute("fill", colors.text);
    // On the hatch it reads as the arcs' labels do there (chart.css).
    if (node.marked) this.text.setAttribute("data-marked", "");
    else this.text.removeAttribute("data-marked");
    const label = arcLabel(record);
    const name = label ?? displayText(node.name);
    this.straight = labelForm(name) === "straight";
    if (this.straight) {
      this.text.textContent = name;
    } else {
      this.text.removeAttribute("transform");
      if (this.textPath.parentNode !== this.text) {
        this.text.textContent = "";
        this.text.appendChild(this.textPath);
      }
      this.textPath.textContent = name;
    }
    this.text.style.direction = textDirection(name);
    this.text.style.display = label !== null ? "" : "none";

    this.env.tweens.interrupt(this.lift);
    this.lift = null;
    if (this.env.reducedMotion()) {
      this.drawShape(record, LIFT_PX);
    } else {
      this.drawShape(record, 0);
      this.lift = this.env.tweens.start(
        LIFT_MS,
        cubicOut,
        (e) => this.drawShape(record, LIFT_PX * e),
        () => (this.lift = null),
      );
    }
    this.group.style.opacity = "1";
    this.dim.style.opacity = DIM_OPACITY;
    this.layer.setAttribute(HIGHLIGHTED_PATH_ATTRIBUTE, node.fullPath);
  }

  hide(): void {
    this.env.tweens.interrupt(this.lift);
    this.lift = null;
    this.group.style.opacity = "0";
    this.dim.style.opacity = "0";
    this.layer.removeAttribute(HIGHLIGHTED_PATH_ATTRIBUTE);
  }

  /** Removes the elements from the layer. */
  clear(): void {
    this.hide();
    this.dim.remove();
    this.group.remove();
  }

  private drawShape(record: ChartArc, lift: number): void {
    const g = geometryOf(record);
    const sector = sectorPath(g, lift);
    this.sector.setAttribute("d", sector);
    this.hatch.setAttribute("d", sector);
    const raised = { ...g, outerRadius: g.outerRadius + lift };
    if (this.straight) this.text.setAttribute("transform", straightLabelTransform(raised));
    else this.labelPath.setAttribute("d", arcPath(raised));
  }
}
