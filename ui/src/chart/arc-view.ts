// The long-lived drawing of one path of the chart: its arc, the marked
// hatch, the label and the native tooltip. A view is given new records as
// lists arrive and moves its elements itself; nothing here re-renders.

import { textDirection } from "../lib/text-script";
import type { FrameClock } from "./clock";
import { centreColors, chartColors } from "./colors";
import { cubicInOut, interpolateGeometry } from "./easing";
import { arcLabel, arcPath, bandWidth, geometryOf, holdsMarkGeometry, labelForm, labelStillFits, movesFrom, straightLabelTransform, type LabelForm } from "./geometry";
import { holdsMarked } from "./tooltip";
import type { Tween, Tweens } from "./tween";
import type { ArcGeometry, ChartArc, ChartNode, ColorPair, Theme } from "./types";

export const SVG_NS = "http://www.w3.org/2000/svg";

/** Durations of the chart's motion, ms. */
export const ZOOM_MS = 280;
export const LABEL_FADE_MS = 150;
export const MARKED_OPACITY = "0.45";
export const HATCH_PATTERN_ID = "marked-hatch";

/** What every view of one chart shares. */
export interface ArcEnv {
  readonly document: Document;
  readonly clock: FrameClock;
  readonly tweens: Tweens;
  theme(): Theme;
  /** True when the system asks for reduced motion: changes are then drawn at once. */
  reducedMotion(): boolean;
}

export type RetargetMode = "zoom" | "data";

// Page-wide, never reset, so ids stay unique across charts and remounts.
let nextId = 1;

function isMarked(record: ChartArc): boolean {
  return record.depth > 0 && record.data.marked;
}

/** Whether two records of a node tell the same of the folders not measured exactly in it. */
function sameCounts(a: ChartNode, b: ChartNode): boolean {
  return (
    a.unreadable === b.unreadable &&
    a.reason === b.reason &&
    a.unreadable_count === b.unreadable_count &&
    a.changed_unreadable_count === b.changed_unreadable_count &&
    a.no_descriptor_count === b.no_descriptor_count &&
    a.changed_count === b.changed_count &&
    a.loop_count === b.loop_count &&
    a.partly_read_count === b.partly_read_count
  );
}

export class ArcView {
  readonly root: SVGGElement;
  readonly arc: SVGPathElement;
  hatch: SVGPathElement | null = null;
  /** The dashed line along the arc's outer edge of a folder holding folders not measured exactly (holdsMarked). */
  holds: SVGPathElement | null = null;
  text: SVGTextElement | null = null;
  /** The path a label of the "path" form runs along; none for a straight label. */
  labelPath: SVGPathElement | null = null;
  /** How the label is drawn, while there is one. */
  labelDrawnAs: LabelForm | null = null;
  /** The tooltip text last built; see `showTooltip`. */
  tooltip = "";
  tooltipStale = true;
  prev: ChartArc;
  readonly id: string;
  shown: ArcGeometry;
  from: ArcGeometry;
  to: ArcGeometry;

  private d = "";
  private holdsD = "";
  private width = "";
  private fill = "";
  private textFill = "";
  private zoom: Tween | null = null;
  private labelFrame = 0;
  /** The record the label was last chosen for: a glide stopped before it settled leaves it behind. */
  private labelFor: ChartArc | null = null;

  /** Makes the elements of `record` drawn at its geometry; the caller appends `root`. */
  constructor(
    private readonly env: ArcEnv,
    record: ChartArc,
  ) {
    const doc = env.document;
    this.id = `arc-${nextId++}`;
    this.root = doc.createElementNS(SVG_NS, "g");
    this.arc = doc.createElementNS(SVG_NS, "path");
    this.arc.setAttribute("id", this.id);
    this.arc.setAttribute("cursor", "pointer");
    this.arc.setAttribute("fill", "none");
    this.arc.setAttribute("data-path", record.data.fullPath);
    this.arc.setAttribute("class", "arc");
    this.root.appendChild(this.arc);
    this.prev = record;
    this.shown = this.from = this.to = geometryOf(record);
    this.refreshColors();
    this.draw(this.shown);
    this.refreshMarked();
    this.refreshHolds();
    this.updateTextElement(record, true);
  }

  get path(): string {
    return this.prev.data.fullPath;
  }

  private colors(): ColorPair {
    const theme = this.env.theme();
    return this.prev.depth === 0 ? centreColors(theme) : chartColors(this.prev.data, theme);
  }

  /** Sets the arc's (and the hatch's) path and band width from `g`. */
  draw(g: ArcGeometry): void {
    const d = arcPath(g);
    const width = bandWidth(g);
    // Unchanged values are not written again: every write costs the page a style update.
    if (d !== this.d) {
      this.d = d;
      this.arc.setAttribute("d", d);
      this.hatch?.setAttribute("d", d);
    }
    if (width !== this.width) {
      this.width = width;
      this.arc.setAttribute("stroke-width", width);
      this.hatch?.setAttribute("stroke-width", width);
    }
    if (this.holds) {
      const holdsD = arcPath(holdsMarkGeometry(g));
      if (holdsD !== this.holdsD) {
        this.holdsD = holdsD;
        this.holds.setAttribute("d", holdsD);
      }
    }
    this.shown = g;
  }

  private syncHatch(): void {
    this.hatch?.setAttribute("d", this.d);
    this.hatch?.setAttribute("stroke-width", this.width);
  }

  /**
   * Gives the view a new record. In data mode the answer is true when the arc
   * must move (more than 0.05 px); it is then left where it is for the data
   * animation. In zoom mode the view runs its own transition and answers false.
   */
  retarget(record: ChartArc, mode: RetargetMode): boolean {
    if (record === this.prev) {
      // Nothing changed for this arc, but it may be on its way to this very
      // record: the new list stops the running animation, so it goes on as
      // one of the new one's movers, from where it is drawn. (Unchanged arcs
      // keep their records from list to list: one that answered "no move"
      // here would stay where the stopped glide left it.)
      if (mode === "zoom" || this.zoom !== null) return false;
      if (!movesFrom(this.shown, this.to)) {
        // A glide stopped at its end, before it settled: its label is still
        // the one of an earlier record (an earlier size, so another length).
        if (this.labelFor !== record) this.settle();
        return false;
      }
      this.from = this.shown;
      return true;
    }
    const last = this.prev;
    const countsChanged = !sameCounts(record.data, last.data);
    if (record.data.displaySize !== last.data.displaySize || record.data.name !== last.data.name || countsChanged) {
      this.tooltipStale = true;
    }
    this.env.tweens.interrupt(this.zoom);
    this.zoom = null;
    if (mode === "zoom") {
      this.zoomTo(record);
    } else {
      this.from = this.shown;
      this.to = geometryOf(record);
      this.prev = record;
    }
    // Colours follow the node's place among its siblings: while a scan fills
    // the tree, a sibling that appears before this one moves it to another
    // slot. Repainting then keeps the arc in step with the list's swatches.
    this.refreshColors();
    const centreChanged = (last.depth === 0) !== (record.depth === 0);
    if (centreChanged || last.data.marked !== record.data.marked) this.refreshMarked();
    if (countsChanged) this.refreshHolds();
    if (mode === "zoom") return false;
    if (movesFrom(this.shown, this.to)) return true;
    this.draw(this.to);
    this.updateTextElement(record, false);
    // A label hidden by an interrupted zoom must come back here too.
    this.fadeInHiddenLabel();
    return false;
  }

  /** A 280 ms glide from where the arc is drawn to the record's geometry; the label hides meanwhile. */
  private zoomTo(record: ChartArc): void {
    if (this.text) {
      this.text.style.display = "none";
      this.text.style.opacity = "0";
    }
    this.cancelLabelFrame();
    this.prev = record;
    this.from = this.shown;
    this.to = geometryOf(record);
    if (this.env.reducedMotion()) {
      this.settle();
      return;
    }
    const from = this.shown;
    const to = this.to;
    this.zoom = this.env.tweens.start(
      ZOOM_MS,
      cubicInOut,
      (e) => this.draw(interpolateGeometry(from, to, e)),
      () => {
        this.zoom = null;
        this.settle();
      },
    );
  }

  /** One frame of the data animation at eased progress `e`. */
  frame(e: number): void {
    const g = interpolateGeometry(this.from, this.to, e);
    this.draw(g);
    const text = this.text;
    if (!text || text.style.display === "none") return;
    // A label that no longer fits the shrinking arc leaves until the arc
    // settles and its label is chosen again.
    if (labelStillFits(g, text.textContent ?? "")) this.placeLabel(g);
    else text.style.display = "none";
  }

  /** Lays the label out on the arc drawn at `g`: its path, or a straight label's place. */
  private placeLabel(g: ArcGeometry): void {
    if (this.labelPath) this.labelPath.setAttribute("d", arcPath(g));
    else this.text?.setAttribute("transform", straightLabelTransform(g));
  }

  /** Draws the arc at its target and lays its label out for the last record. */
  settle(): void {
    this.draw(this.to);
    this.updateTextElement(this.prev, true);
    this.fadeInHiddenLabel();
  }

  private fadeInHiddenLabel(): void {
    const text = this.text;
    if (!text || text.style.opacity !== "0" || this.labelFrame !== 0) return;
    if (this.env.reducedMotion()) {
      text.style.opacity = "1";
      return;
    }
    // On the next frame, so that the 150 ms opacity transition starts from 0.
    this.labelFrame = this.env.clock.requestFrame(() => {
      this.labelFrame = 0;
      text.style.opacity = "1";
    });
  }

  private cancelLabelFrame(): void {
    if (this.labelFrame !== 0) this.env.clock.cancelFrame(this.labelFrame);
    this.labelFrame = 0;
  }

  /**
   * Shows the label when the record's name fits (making it the first time),
   * else hides it; a name that changed (a group row after a language switch)
   * is written again. With `relay` the label path takes the record's path.
   */
  updateTextElement(record: ChartArc, relay: boolean): void {
    this.labelFor = record;
    const name = arcLabel(record);
    if (name === null) {
      if (this.text) this.text.style.display = "none";
      return;
    }
    if (!this.text || this.labelDrawnAs !== labelForm(name)) {
      this.makeLabel(record);
      return;
    }
    // A straight label holds its text itself; one on a path, in its text path.
    const holder = this.labelPath ? this.text.childNodes[0] : this.text;
    if (holder.textContent !== name) {
      holder.textContent = name;
      this.text.style.direction = textDirection(name);
    }
    this.text.style.display = "";
    if (relay) this.placeLabel(geometryOf(record));
  }

  refreshLabel(): void {
    this.updateTextElement(this.prev, true);
  }

  /**
   * Makes the label of the record's name in its form, in place of any label
   * made before (a name can change form: a group's name after a language
   * switch). The label reads in its name's own direction, whatever the page's.
   */
  private makeLabel(record: ChartArc): void {
    const doc = this.env.document;
    const name = arcLabel(record) ?? "";
    const form = labelForm(name);
    const previous = this.text;
    this.labelPath?.remove();
    this.labelPath = null;
    const text = doc.createElementNS(SVG_NS, "text");
    text.setAttribute("pointer-events", "none");
    this.textFill = this.colors().text;
    text.setAttribute("fill", this.textFill);
    text.setAttribute("text-anchor", "middle");
    text.setAttribute("dominant-baseline", "middle");
    text.style.direction = textDirection(name);
    text.style.transition = `opacity ${LABEL_FADE_MS}ms ease-out`;
    if (previous) text.style.opacity = previous.style.opacity;
    const parts: SVGElement[] = [text];
    if (form === "path") {
      const labelPath = doc.createElementNS(SVG_NS, "path");
      labelPath.setAttribute("id", `${this.id}-label`);
      labelPath.setAttribute("fill", "none");
      const textPath = doc.createElementNS(SVG_NS, "textPath");
      textPath.setAttribute("href", `#${this.id}-label`);
      textPath.setAttribute("startOffset", "50%");
      textPath.textContent = name;
      text.appendChild(textPath);
      parts.unshift(labelPath);
      this.labelPath = labelPath;
    } else {
      text.textContent = name;
    }
    if (previous) previous.replaceWith(...parts);
    else this.root.append(...parts);
    this.text = text;
    this.labelDrawnAs = form;
    this.placeLabel(geometryOf(record));
  }

  /** Paints the arc and the label from the last record's colours in the current theme (only what changed). */
  refreshColors(): void {
    const colors = this.colors();
    if (colors.fill !== this.fill) {
      this.fill = colors.fill;
      this.arc.setAttribute("stroke", colors.fill);
    }
    if (this.text && colors.text !== this.textFill) {
      this.textFill = colors.text;
      this.text.setAttribute("fill", colors.text);
    }
  }

  /** Applies or removes the marked look: lower opacity and the hatch over the arc. */
  refreshMarked(): void {
    if (isMarked(this.prev)) {
      this.arc.setAttribute("opacity", MARKED_OPACITY);
      if (!this.hatch) {
        const hatch = this.env.document.createElementNS(SVG_NS, "path");
        hatch.setAttribute("fill", "none");
        hatch.setAttribute("stroke", `url(#${HATCH_PATTERN_ID})`);
        hatch.setAttribute("pointer-events", "none");
        hatch.setAttribute("data-marked", "");
        this.root.insertBefore(hatch, this.arc.nextSibling);
        this.hatch = hatch;
        this.syncHatch();
      }
    } else {
      this.arc.removeAttribute("opacity");
      this.hatch?.remove();
      this.hatch = null;
    }
  }

  /** Draws or removes the mark of a folder holding folders not measured exactly, after the last record. */
  refreshHolds(): void {
    const marked = holdsMarked(this.prev.data);
    if (marked && !this.holds) {
      const holds = this.env.document.createElementNS(SVG_NS, "path");
      holds.setAttribute("class", "arc-holds");
      holds.setAttribute("fill", "none");
      holds.setAttribute("pointer-events", "none");
      holds.setAttribute("data-holds", "");
      this.root.insertBefore(holds, this.hatch?.nextSibling ?? this.arc.nextSibling);
      this.holds = holds;
      this.holdsD = "";
      this.draw(this.shown);
    } else if (!marked && this.holds) {
      this.holds.remove();
      this.holds = null;
    }
  }

  /**
   * Rebuilds the tooltip text when it is stale and puts `title` (the chart's
   * one title element) into the arc with that text.
   */
  showTooltip(title: SVGTitleElement, build: (record: ChartArc) => string): void {
    if (this.tooltipStale) {
      this.tooltip = build(this.prev);
      this.tooltipStale = false;
    }
    if (title.textContent !== this.tooltip) title.textContent = this.tooltip;
    if (title.parentNode !== this.arc) this.arc.appendChild(title);
  }

  /** Stops the arc's own motion (its zoom, its label's fade): it leaves the chart. */
  stopMotion(): void {
    this.env.tweens.interrupt(this.zoom);
    this.zoom = null;
    this.cancelLabelFrame();
  }

  /** True while a zoom transition runs on the arc. */
  get zooming(): boolean {
    return this.zoom !== null;
  }
}
