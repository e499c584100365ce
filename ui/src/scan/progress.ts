// Scan progress without a total from the native side: the expected total
// from what the page already knows, the progress state shown in the toast,
// and a smoothed remaining-time estimate. Pure: times and counts come in as
// arguments.

import { displayText } from "../lib/path-text";

export const ESTIMATE_WARMUP_MS = 20_000;
export const ESTIMATE_WINDOW_MS = 30_000;
export const ESTIMATE_SMOOTHING = 0.15;
/** An estimate shows only once it has gone above this many seconds. */
export const ESTIMATE_SHOW_ABOVE_S = 60;

export interface ExpectedTotalInput {
  /** The scanned bytes of the last successful scan of the same path. */
  previousTotal: number | null;
  /** The scan covers the whole target and a storage report with a capacity exists. */
  wholeDisk: boolean;
  usedBytes?: number;
}

/** The previous total when known, else the volume's used bytes for a whole-target scan, else null. */
export function expectedTotal({ previousTotal, wholeDisk, usedBytes }: ExpectedTotalInput): number | null {
  if (previousTotal !== null && previousTotal > 0) return previousTotal;
  if (wholeDisk && usedBytes !== undefined && usedBytes > 0) return usedBytes;
  return null;
}

export type ProgressState = { kind: "unknown" } | { kind: "almostDone" } | { kind: "percent"; percent: number };

/** A percentage that never reaches 100 while the scan runs; past the total, "almost done". */
export function progressState(found: number, total: number | null): ProgressState {
  if (total === null || !(total > 0)) return { kind: "unknown" };
  if (found > total) return { kind: "almostDone" };
  return { kind: "percent", percent: Math.max(0, Math.min(99, Math.floor((found / total) * 100))) };
}

export type RemainingTime = { kind: "none" } | { kind: "lessThanMinute" } | { kind: "minutes"; minutes: number };

interface Sample {
  at: number;
  found: number;
}

/**
 * One per running scan. The rate is measured against the newest sample that
 * is at least 30 s old, the estimate smoothed exponentially; nothing shows in
 * the first 20 s, nor until the estimate has once gone above a minute, and
 * from then on it stays.
 */
export class RemainingTimeEstimator {
  private readonly samples: Sample[] = [];
  private smoothed: number | null = null;
  private shown = false;

  /** Records a sample (`at` in ms since the poll began) and gives the state to show. */
  add(at: number, found: number, total: number | null): RemainingTime {
    const samples = this.samples;
    samples.push({ at, found });
    while (samples.length > 2 && samples[1].at <= at - ESTIMATE_WINDOW_MS) samples.shift();
    if (total === null || total === 0 || found >= total || at < ESTIMATE_WARMUP_MS) return this.current();
    const oldest = samples[0];
    const span = at - oldest.at;
    if (!(span > 0)) return this.current();
    const rate = (found - oldest.found) / span;
    if (!(rate > 0)) return this.current();
    const estimate = (total - found) / rate / 1000;
    this.smoothed = this.smoothed === null ? estimate : this.smoothed + ESTIMATE_SMOOTHING * (estimate - this.smoothed);
    if (this.smoothed > ESTIMATE_SHOW_ABOVE_S) this.shown = true;
    return this.current();
  }

  current(): RemainingTime {
    if (!this.shown || this.smoothed === null) return { kind: "none" };
    if (this.smoothed <= ESTIMATE_SHOW_ABOVE_S) return { kind: "lessThanMinute" };
    return { kind: "minutes", minutes: Math.floor(this.smoothed / 60 + 0.5) };
  }
}

/**
 * The name a scan is shown by: the volume name when not empty, else the last
 * non-empty component of the target path, else the whole path, else "";
 * bytes that are not valid text shown as "\xHH".
 */
export function scanDisplayName(volumeName: string | null | undefined, targetPath: string | null, separator: string): string {
  if (volumeName) return displayText(volumeName);
  if (!targetPath) return "";
  const parts = targetPath.split(separator).filter((p) => p !== "");
  return displayText(parts.length > 0 ? parts[parts.length - 1] : targetPath);
}
