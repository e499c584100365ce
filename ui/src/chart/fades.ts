// The fades of arcs that come and go with a new list. Every arc that arrives
// before a frame starts fading in on that frame, and every arc that leaves
// before it fades out from then on, so they fade together: the arcs given
// between two frames go into one group, whose opacity is written once a
// frame. Without a GPU, an opacity on each of hundreds of arcs made the
// frames of a scan's updates two to four times the frame budget. (A stroke
// and fill opacity that the arcs inherit from their group cost more still:
// each change of them restyles every arc in the group.)

import { SVG_NS, type ArcEnv } from "./arc-view";
import { easeOut } from "./easing";

/** Duration of the fade of an arc that comes or goes, ms. */
export const FADE_MS = 300;

function setOpacity(element: SVGGElement, value: number | null): void {
  element.style.opacity = value === null ? "" : String(value);
}

export class ArcFades {
  // The groups that take the arcs coming and going until the next frame.
  private entering: SVGGElement | null = null;
  private leaving: SVGGElement | null = null;
  private frame = 0;

  /** Fades arcs in and out of `layer` (the arcs layer). */
  constructor(
    private readonly env: ArcEnv,
    private readonly layer: SVGGElement,
  ) {}

  /** Appends a new arc's elements (`root`), fading in over 300 ms from the next frame on. */
  enter(root: SVGGElement): void {
    if (this.env.reducedMotion()) {
      this.layer.appendChild(root);
      return;
    }
    if (this.entering === null) {
      this.entering = this.group();
      setOpacity(this.entering, 0);
    }
    this.entering.appendChild(root);
  }

  /**
   * Takes an arc's elements (`root`) out of the layer: they stop taking
   * pointer events and fade out over 300 ms from where they are drawn, then
   * leave the page; at once under reduced motion.
   */
  leave(root: SVGGElement): void {
    const from = root.parentNode as SVGGElement | null;
    if (this.env.reducedMotion() || from === null) {
      this.remove(root);
      return;
    }
    if (this.leaving === null) {
      const group = (this.leaving = this.group());
      group.style.pointerEvents = "none";
      this.env.tweens.start(FADE_MS, easeOut, (e) => setOpacity(group, 1 - e));
      this.env.clock.setTimer(() => group.remove(), FADE_MS);
    }
    // An arc still fading in fades out from where it is.
    if (from !== this.layer && from.style.opacity !== "") root.style.opacity = from.style.opacity;
    this.leaving.appendChild(root);
    this.dropIfEmpty(from);
  }

  /** Removes an arc's elements at once (a zoom, a first fill). */
  remove(root: SVGGElement): void {
    const from = root.parentNode as SVGGElement | null;
    root.remove();
    this.dropIfEmpty(from);
  }

  /** Forgets the groups and the fades still to start; the layer's owner empties it and stops the tweens. */
  clear(): void {
    if (this.frame !== 0) this.env.clock.cancelFrame(this.frame);
    this.frame = 0;
    this.entering = this.leaving = null;
  }

  private group(): SVGGElement {
    const group = this.env.document.createElementNS(SVG_NS, "g");
    this.layer.appendChild(group);
    if (this.frame === 0) this.frame = this.env.clock.requestFrame(this.onFrame);
    return group;
  }

  // The arcs given since the last frame fade from this one on; later ones go
  // into new groups.
  private readonly onFrame = (): void => {
    this.frame = 0;
    const group = this.entering;
    this.entering = this.leaving = null;
    if (group === null) return;
    this.env.tweens.start(
      FADE_MS,
      easeOut,
      (e) => setOpacity(group, e),
      () => {
        setOpacity(group, null);
        this.dropIfEmpty(group);
      },
    );
  };

  // A group whose arcs have all gone leaves the layer, unless it still takes
  // arcs or still fades in (it then goes at the end of its fade).
  private dropIfEmpty(group: SVGGElement | null): void {
    if (group === null || group === this.layer || group === this.entering) return;
    if (group.childNodes.length === 0 && group.style.opacity === "") group.remove();
  }
}
