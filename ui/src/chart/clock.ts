// Time and animation frames for the chart, injected so that tests and
// benchmarks drive them. Times are milliseconds on the monotonic clock.

export interface FrameClock {
  now(): number;
  /** Calls back on the next animation frame; the handle is never 0. */
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

/** The page's own clock: performance.now, requestAnimationFrame and timers. */
export const browserClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};
