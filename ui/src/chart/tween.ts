// Time-based transitions that share one animation-frame loop: the zoom of
// each arc, fades and the highlight's lift. Each tween eases its own
// progress; an interrupted tween stops where it was last drawn.

import type { FrameClock } from "./clock";
import { timeWork } from "../lib/work-count";

export interface Tween {
  readonly start: number;
  readonly duration: number;
  readonly ease: (t: number) => number;
  readonly tick: (eased: number) => void;
  readonly end?: () => void;
}

export class Tweens {
  private readonly active = new Set<Tween>();
  private frameHandle = 0;

  constructor(private readonly clock: FrameClock) {}

  /** Starts now; ticks from the next frame on and calls `end` once after the last tick. */
  start(duration: number, ease: (t: number) => number, tick: (eased: number) => void, end?: () => void): Tween {
    const tween: Tween = { start: this.clock.now(), duration, ease, tick, end };
    this.active.add(tween);
    if (this.frameHandle === 0) this.frameHandle = this.clock.requestFrame(this.onFrame);
    return tween;
  }

  /** Stops a tween without its last tick or its end; nothing for null or a finished one. */
  interrupt(tween: Tween | null): void {
    if (tween) this.active.delete(tween);
  }

  /** Stops every tween and the frame loop. */
  clear(): void {
    this.active.clear();
    if (this.frameHandle !== 0) this.clock.cancelFrame(this.frameHandle);
    this.frameHandle = 0;
  }

  get size(): number {
    return this.active.size;
  }

  private readonly onFrame = (): void => timeWork("chart-tweens", () => this.frame());

  private frame(): void {
    this.frameHandle = 0;
    const now = this.clock.now();
    for (const tween of [...this.active]) {
      if (!this.active.has(tween)) continue; // interrupted by an earlier tick or end
      const t = tween.duration > 0 ? Math.min(1, Math.max(0, (now - tween.start) / tween.duration)) : 1;
      tween.tick(tween.ease(t));
      if (t >= 1 && this.active.delete(tween)) tween.end?.();
    }
    if (this.active.size > 0 && this.frameHandle === 0) this.frameHandle = this.clock.requestFrame(this.onFrame);
  }
}
