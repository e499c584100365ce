// A clock that only moves when told to: for tests and benchmarks of the
// chart's motion. Frames run only through `frame` or `advance`.

import type { FrameClock } from "./clock";

interface Timer {
  id: number;
  at: number;
  callback: () => void;
}

export class ManualClock implements FrameClock {
  private time = 0;
  private nextHandle = 1;
  private frames = new Map<number, () => void>();
  private tasks = new Map<number, () => void>();
  private timers: Timer[] = [];

  constructor(start = 0) {
    this.time = start;
  }

  now(): number {
    return this.time;
  }

  requestFrame(callback: () => void): number {
    const handle = this.nextHandle++;
    this.frames.set(handle, callback);
    return handle;
  }

  cancelFrame(handle: number): void {
    this.frames.delete(handle);
  }

  setTimer(callback: () => void, ms: number): number {
    const id = this.nextHandle++;
    this.timers.push({ id, at: this.time + ms, callback });
    return id;
  }

  clearTimer(handle: number): void {
    this.timers = this.timers.filter((t) => t.id !== handle);
  }

  requestTask(callback: () => void): number {
    const handle = this.nextHandle++;
    this.tasks.set(handle, callback);
    return handle;
  }

  cancelTask(handle: number): void {
    this.tasks.delete(handle);
  }

  /** Number of tasks waiting to run. */
  get pendingTasks(): number {
    return this.tasks.size;
  }

  /** Runs the tasks posted before this call, then those they post, until none is left. */
  runTasks(): void {
    while (this.tasks.size > 0) {
      const due = [...this.tasks.values()];
      this.tasks.clear();
      for (const callback of due) callback();
    }
  }

  /** Number of callbacks waiting for the next frame. */
  get pendingFrames(): number {
    return this.frames.size;
  }

  /** Runs the waiting tasks, then the frame callbacks registered before this call, at the current time. */
  frame(): void {
    this.runTasks();
    const due = [...this.frames.values()];
    this.frames.clear();
    for (const callback of due) callback();
  }

  /** Moves time on by `ms`, firing due timers and running a frame every `frameMs`. */
  advance(ms: number, frameMs = 16): void {
    const end = this.time + ms;
    while (this.time < end) {
      this.time = Math.min(end, this.time + frameMs);
      this.fireTimers();
      this.frame();
    }
  }

  /** Moves time on without running frames, firing due timers. */
  skip(ms: number): void {
    this.time += ms;
    this.fireTimers();
  }

  private fireTimers(): void {
    for (;;) {
      const due = this.timers.filter((t) => t.at <= this.time).sort((a, b) => a.at - b.at)[0];
      if (!due) return;
      this.timers = this.timers.filter((t) => t !== due);
      due.callback();
    }
  }
}
