// Counts of drawing work by name, for the page tests: they put an object under
// `window.__TESSARINE_WORK__` before the page's scripts run and read the
// counts back. Without that object a count costs one property look-up.

export const WORK_COUNTS_GLOBAL = "__TESSARINE_WORK__";

/** Adds one to the count of `name` when a test is counting. */
export function countWork(name: string): void {
  const counts = (globalThis as Record<string, unknown>)[WORK_COUNTS_GLOBAL] as Record<string, number> | undefined;
  if (counts) counts[name] = (counts[name] ?? 0) + 1;
}
