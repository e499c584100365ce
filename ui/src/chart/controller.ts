// Owns the arcs of one chart: one ArcView per full path, reconciled against
// each new list of records. A change of centre (a zoom) glides every kept arc
// over 280 ms; a new list with the same centre (a poll answer, a mark, a
// resize) moves the arcs in one 490 ms frame loop; arcs that come and go fade.

import { ArcView, SVG_NS, type ArcEnv } from "./arc-view";
import { browserClock, type FrameClock } from "./clock";
import { countWork, timeWork } from "../lib/work-count";
import { clamp01, cubicOut } from "./easing";
import { ArcFades } from "./fades";
import { Tweens } from "./tween";
import type { ChartArc, ChartNode, Theme } from "./types";

export const DATA_ANIMATION_MS = 490;
/** A data change that moves more arcs than this draws them at their places at once. */
export const MAX_ANIMATED_MOVERS = 1500;
/**
 * The time in ms that one task may spend reconciling the drawing with a
 * list: a large list (a first fill of thousands of arcs) is drawn in several
 * tasks, the inner rings first, so that it never holds the page for long.
 * Half of the 8 ms a step may take: the rest is room for the script
 * engine's own pauses (a collection of the answers' garbage) inside a step.
 */
export const FILL_BUDGET_MS = 4;
/**
 * The time in ms that one frame of a glide may spend moving arcs, kept as
 * low as FILL_BUDGET_MS for the same reason. A frame that runs out of it
 * leaves the rest for the next one, where they move on first: on a slow
 * page every arc still glides, only in fewer steps.
 */
export const FRAME_BUDGET_MS = 4;
/** Arcs made, moved or removed between two looks at the clock. */
const ARCS_PER_STEP = 4;

export interface SunburstCallbacks {
  /** Zoom into a folder (source "chart"). */
  zoomIn(path: string): void;
  /** Open the item menu for a path. */
  handleContextMenu(event: MouseEvent, path: string): void;
  /** Ask to hide a path. */
  ignore(path: string): void;
  setHoveredPath(path: string | null): void;
  /** Asked on pointer entry, before `setHoveredPath`: fill that arc's tooltip (see `ensureTooltip`). */
  ensureTooltip(path: string): void;
}

export interface SunburstOptions {
  clock?: FrameClock;
  /** The theme the arcs are painted in; read at every repaint. Light by default. */
  theme?: () => Theme;
  reducedMotion?: () => boolean;
}

type Listener = [type: string, listener: (event: Event) => void];

export class SunburstController {
  readonly children = new Map<string, ArcView>();
  rootPath: string | null = null;
  movers: ArcView[] = [];
  animStart = 0;
  raf = 0;
  // Where the next animation frame starts moving arcs in `movers`.
  private nextMover = 0;

  private lastList: readonly ChartArc[] | null = null;
  // The reconciliation of the last list while it is not done, and the task
  // that goes on with it.
  private job: Generator<void, void, void> | null = null;
  private jobTask = 0;
  // One title element for the whole chart, moved into the arc under the
  // pointer: a title in every arc makes each update of the drawing far
  // slower in Chromium (measured: 1,500 empty titles, 190 ms a frame).
  private tooltipElement: SVGTitleElement | null = null;
  private readonly env: ArcEnv;
  private readonly fades: ArcFades;
  private readonly callbacks: Listener[];

  /** Draws into `ref` (the arcs layer) and listens on it until `destroy`. */
  constructor(
    readonly ref: SVGGElement,
    private readonly handlers: SunburstCallbacks,
    options: SunburstOptions = {},
  ) {
    const clock = options.clock ?? browserClock;
    this.env = {
      document: ref.ownerDocument,
      clock,
      tweens: new Tweens(clock),
      theme: options.theme ?? (() => "light"),
      reducedMotion: options.reducedMotion ?? (() => false),
    };
    this.fades = new ArcFades(this.env, ref);
    this.callbacks = [
      ["click", (e) => this.onClick(e as MouseEvent)],
      ["contextmenu", (e) => this.onContextMenu(e as MouseEvent)],
      ["mouseover", (e) => this.onMouseOver(e)],
      ["mouseleave", () => this.handlers.setHoveredPath(null)],
    ];
    for (const [type, listener] of this.callbacks) ref.addEventListener(type, listener);
  }

  /**
   * Reconciles the drawing with a new list of records (the centre first).
   * The work runs in slices of FILL_BUDGET_MS, the first at once and the
   * rest in tasks of their own, in list order (the inner rings first); the
   * kept arcs of the centre's ring all take their records in the first. A
   * new list takes over from where the last one's work stopped.
   */
  setChildren(list: readonly ChartArc[]): void {
    // The same list again changes nothing; it must not stop a running animation half-way.
    if (list === this.lastList) return;
    countWork("chart-update");
    this.lastList = list;
    this.job = this.reconcile(list);
    timeWork("chart-update", this.runJob);
  }

  /** True while the last list's work is not done (arcs still to be made, moved or removed). */
  get reconciling(): boolean {
    return this.job !== null;
  }

  // Runs the reconciliation until it ends or the slice's time is spent; the
  // rest goes on in a task of its own. Tasks rather than animation frames:
  // the page draws whenever a frame is due, with what the slices before it
  // made, so that a slow frame (a large chart drawn without a GPU) is
  // followed by more work, not by another frame for a few arcs.
  private readonly runJob = (): void => {
    const deadline = this.env.clock.now() + FILL_BUDGET_MS;
    while (this.job !== null) {
      if (this.job.next().done) {
        this.job = null;
        break;
      }
      if (this.env.clock.now() >= deadline) {
        if (this.jobTask === 0) {
          this.jobTask = this.env.clock.requestTask(() => {
            this.jobTask = 0;
            timeWork("chart-fill", this.runJob);
          });
        }
        return;
      }
    }
    if (this.jobTask !== 0) this.env.clock.cancelTask(this.jobTask);
    this.jobTask = 0;
  };

  // The reconciliation as resumable work: it pauses after every few arcs it
  // made, moved or removed. A zoom retargets every kept arc without pausing,
  // so that their glides start together.
  private *reconcile(list: readonly ChartArc[]): Generator<void, void, void> {
    const newRoot = list.length > 0 ? list[0].data.fullPath : null;
    const zoom = this.rootPath !== null && newRoot !== this.rootPath;
    const firstFill = this.children.size === 0;
    // Arcs the running animation carries stop where they are; those that
    // still have to move join this list's movers (see `ArcView.retarget`).
    this.stopAnimation();
    const instant = zoom || firstFill;
    this.rootPath = newRoot;

    const seen = new Set<string>();
    const movers: ArcView[] = [];
    // The kept arcs of the centre's ring take their records in the first
    // slice, before anything pauses: they stand for the list's rows, whose
    // colour dots the commit that hands over this list repaints, so a row and
    // its ring take a new answer's colours in the same frame. (A slice that
    // ran out of time after a few arcs left the rest of the ring in its old
    // colours until a later task, after a frame had been drawn.) The ring
    // holds a few dozen arcs at most: the tree keeps 64 children a folder.
    let ring = 1;
    if (!zoom) {
      for (; ring < list.length && list[ring].depth === 1; ring++) {
        const record = list[ring];
        const view = this.children.get(record.data.fullPath);
        if (view && view.retarget(record, "data")) movers.push(view);
      }
    }
    let done = 0;
    for (let i = 0; i < list.length; i++) {
      const record = list[i];
      const path = record.data.fullPath;
      seen.add(path);
      const view = this.children.get(path);
      // A kept arc of the centre's ring has taken its record above.
      if (view && i > 0 && i < ring) continue;
      if (view) {
        if (zoom) {
          view.retarget(record, "zoom");
          continue;
        }
        if (view.retarget(record, "data")) movers.push(view);
      } else {
        const created = new ArcView(this.env, record);
        this.children.set(path, created);
        if (instant) this.ref.appendChild(created.root);
        else this.fades.enter(created.root);
      }
      if (++done % ARCS_PER_STEP === 0) yield;
    }

    // Arcs leave before the movers start, so that the frames of their glide
    // are not also the ones that take the leaving arcs out (measured in the
    // program's window without a GPU: p99 of a scan's frames 35 ms against 42).
    let removed = 0;
    for (const [path, view] of this.children) {
      if (seen.has(path)) continue;
      this.children.delete(path);
      view.stopMotion();
      if (instant) this.fades.remove(view.root);
      else this.fades.leave(view.root);
      if (++removed % ARCS_PER_STEP === 0) yield;
    }

    if (movers.length > MAX_ANIMATED_MOVERS || (movers.length > 0 && this.env.reducedMotion())) {
      for (let i = 0; i < movers.length; i++) {
        movers[i].settle();
        if (i % ARCS_PER_STEP === ARCS_PER_STEP - 1) yield;
      }
    } else if (movers.length > 0) {
      this.startAnimation(movers);
    }
  }

  /**
   * Gives the arc drawn for `path` the chart's tooltip, rebuilding its text
   * first when it is stale (at first, and after its node's display size changed).
   */
  ensureTooltip(path: string, build: (record: ChartArc) => string): void {
    const view = this.children.get(path);
    if (!view) return;
    this.tooltipElement ??= this.env.document.createElementNS(SVG_NS, "title");
    view.showTooltip(this.tooltipElement, build);
  }

  /** Repaints every arc and label in the current theme. */
  refreshColors(): void {
    for (const view of this.children.values()) view.refreshColors();
  }

  /** Lays every label out again along its arc (after fonts or texts changed). */
  refreshLabels(): void {
    for (const view of this.children.values()) view.refreshLabel();
  }

  /** Stops everything, empties the layer and removes the listeners. */
  destroy(): void {
    this.stopAnimation();
    if (this.jobTask !== 0) this.env.clock.cancelTask(this.jobTask);
    this.jobTask = 0;
    this.job = null;
    this.env.tweens.clear();
    this.fades.clear();
    for (const view of this.children.values()) view.stopMotion();
    this.ref.replaceChildren();
    for (const [type, listener] of this.callbacks) this.ref.removeEventListener(type, listener);
    this.children.clear();
    this.rootPath = null;
    this.lastList = null;
  }

  stopAnimation(): void {
    if (this.raf !== 0) this.env.clock.cancelFrame(this.raf);
    this.raf = 0;
    this.movers = [];
  }

  private startAnimation(movers: ArcView[]): void {
    this.movers = movers;
    this.nextMover = 0;
    this.animStart = this.env.clock.now();
    this.raf = this.env.clock.requestFrame(this.frame);
  }

  private readonly frame = (): void => timeWork("chart-frame", () => this.frameNow());

  // Moves the arcs to where the glide is at this frame, from where the last
  // frame stopped, until they have all moved or FRAME_BUDGET_MS is spent. At
  // the end the arcs settle at their places (their labels laid out again),
  // as many per frame as the budget allows.
  private frameNow(): void {
    const clock = this.env.clock;
    const now = clock.now();
    const deadline = now + FRAME_BUDGET_MS;
    const movers = this.movers;
    const p = clamp01((now - this.animStart) / DATA_ANIMATION_MS);
    if (p < 1) {
      const eased = cubicOut(p);
      for (let moved = 1; moved <= movers.length; moved++) {
        movers[this.nextMover].frame(eased);
        this.nextMover = (this.nextMover + 1) % movers.length;
        if (moved % ARCS_PER_STEP === 0 && clock.now() >= deadline) break;
      }
      this.raf = clock.requestFrame(this.frame);
      return;
    }
    for (let settled = 1; movers.length > 0; settled++) {
      movers.pop()!.settle();
      if (settled % ARCS_PER_STEP === 0 && movers.length > 0 && clock.now() >= deadline) {
        this.raf = clock.requestFrame(this.frame);
        return;
      }
    }
    this.raf = 0;
  }

  private nodeOf(path: string): ChartNode | undefined {
    return this.children.get(path)?.prev.data;
  }

  private onClick(event: MouseEvent): void {
    const path = pathOf(event);
    if (path === null) return;
    const node = this.nodeOf(path);
    if (path === this.rootPath || (node && (node.is_file || node.group))) {
      this.handlers.handleContextMenu(event, path);
    } else if (event.ctrlKey || event.altKey || event.metaKey) {
      this.handlers.ignore(path);
    } else {
      this.handlers.zoomIn(path);
    }
  }

  private onContextMenu(event: MouseEvent): void {
    const path = pathOf(event);
    if (path === null) return;
    event.preventDefault();
    this.handlers.handleContextMenu(event, path);
  }

  private onMouseOver(event: Event): void {
    const path = pathOf(event);
    if (path === null) return;
    this.handlers.ensureTooltip(path);
    this.handlers.setHoveredPath(path);
  }
}

/** The "data-path" of the event's target; only arc paths carry one. */
function pathOf(event: Event): string | null {
  const target = event.target as Element | null;
  return typeof target?.getAttribute === "function" ? target.getAttribute("data-path") : null;
}
