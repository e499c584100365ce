// Time and animation frames for the chart, injected so that tests and
// benchmarks drive them. Times are milliseconds on the monotonic clock.
import { cancelTask, postTask } from "../lib/tasks";

export interface FrameClock {
  now(): number;
  /** Calls back on the next animation frame; the handle is never 0. */
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
  /** Calls back in a task of its own as soon as the tasks before it have run; the handle is never 0. */
  requestTask(callback: () => void): number;
  cancelTask(handle: number): void;
}

/** The page's own clock: performance.now, requestAnimationFrame and timers. */
export const browserClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
  requestTask: postTask,
  cancelTask,
};
