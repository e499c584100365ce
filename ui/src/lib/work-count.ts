// Counts and times of the page's work by name, for page tests and benchmarks.
// Tests put an object under `window.__TESSARINE_WORK__` before the page's
// scripts run and read the counts back; benchmarks put an array under
// `window.__TESSARINE_WORK_LOG__` and read back one entry per timed step.
// Without them a count or a timed step costs one property look-up.

export const WORK_COUNTS_GLOBAL = "__TESSARINE_WORK__";
export const WORK_LOG_GLOBAL = "__TESSARINE_WORK_LOG__";

/** One timed step of the page's work on its main thread; times in ms on the page's clock. */
export interface WorkEntry {
  name: string;
  start: number;
  duration: number;
}

/** Adds one to the count of `name` when a test is counting. */
export function countWork(name: string): void {
  const counts = (globalThis as Record<string, unknown>)[WORK_COUNTS_GLOBAL] as Record<string, number> | undefined;
  if (counts) counts[name] = (counts[name] ?? 0) + 1;
}

/** Runs `work` and, when a benchmark is logging, notes how long it took under `name`. */
export function timeWork<T>(name: string, work: () => T): T {
  const log = (globalThis as Record<string, unknown>)[WORK_LOG_GLOBAL] as WorkEntry[] | undefined;
  if (!log) return work();
  const start = performance.now();
  try {
    return work();
  } finally {
    log.push({ name, start, duration: performance.now() - start });
  }
}
