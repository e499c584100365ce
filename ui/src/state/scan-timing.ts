// Scan timing and scan totals: `scan_started`, `scan_finished` and
// `scan_cancelled` for the scans the page starts, and the scanned byte count
// of each successful scan kept in local storage as the next scan's expected
// total. One timing state per page; nothing here waits for analytics.
import type { AnalyticsClient } from "../app/analytics";
import { NO_SUCH_PATH } from "../app/errors";
import { SCAN_MEASUREMENT_FIELDS, type ScanFailureReason, type ScanMeasurements } from "../app/types";

export type ScanKind = "initial" | "rescan";

export interface ScanFailure {
  reason: ScanFailureReason;
  os_error_code?: number | null;
}

export const SCAN_TOTALS_KEY = "tessarine.scanTotals";
export const MAX_SCAN_TOTALS = 50;

type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

export interface ScanTimingDeps {
  analytics: Pick<AnalyticsClient, "track">;
  /** Monotonic milliseconds. */
  now: () => number;
  /** The page's local storage; a getter so that a storage that throws on access counts as missing. */
  storage: () => KeyValueStorage | null;
}

export interface ScanTiming {
  beginScanTiming(kind?: ScanKind, totalsPath?: string | null): void;
  /**
   * The running scan's time counts from now: what came before it (a
   * password being asked for) is no part of it. Nothing when none runs.
   */
  restartScanClock(): void;
  noteScanProgress(progress: { scanned_bytes?: number | null; volume_used_bytes?: number | null }): void;
  finishScanTiming(completed: boolean, failure?: ScanFailure | null, measurements?: ScanMeasurements | null): number | null;
  readScanTotal(path: string): number | null;
  storeScanTotal(path: string, bytes: number): void;
}

/** The failure record of a failed start or rescan: a folder not there (refused as a path the tree no longer holds, too) or another. */
export function startFailure(failure: unknown): ScanFailure {
  const text = String(failure);
  return { reason: text.includes("path doesn't exist") || text.startsWith(NO_SUCH_PATH) ? "not_found" : "start_failed" };
}

export function createScanTiming({ analytics, now, storage }: ScanTimingDeps): ScanTiming {
  let scanStartedAt: number | null = null;
  let timedScanKind: ScanKind = "initial";
  let totalsPath: string | null = null;
  let lastScannedBytes: number | null = null;
  let lastVolumeUsedBytes: number | null = null;

  const elapsedMs = (start: number) => Math.max(0, Math.round(now() - start));

  const readTotals = (): Record<string, unknown> => {
    const parsed: unknown = JSON.parse(storage()?.getItem(SCAN_TOTALS_KEY) ?? "{}");
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("malformed scan totals");
    return parsed as Record<string, unknown>;
  };

  const timing: ScanTiming = {
    beginScanTiming(kind = "initial", path = null) {
      if (scanStartedAt !== null) {
        const cancelled: Record<string, unknown> = {
          reason: "new_scan",
          kind: timedScanKind,
          duration_ms: elapsedMs(scanStartedAt),
        };
        if (lastScannedBytes !== null) cancelled.scanned_bytes = lastScannedBytes;
        if (lastVolumeUsedBytes !== null) cancelled.volume_used_bytes = lastVolumeUsedBytes;
        analytics.track("scan_cancelled", cancelled);
      }
      lastScannedBytes = null;
      lastVolumeUsedBytes = null;
      scanStartedAt = now();
      timedScanKind = kind;
      totalsPath = path;
      analytics.track("scan_started", { kind });
    },

    restartScanClock() {
      if (scanStartedAt !== null) scanStartedAt = now();
    },

    noteScanProgress(progress) {
      if (scanStartedAt === null) return;
      if (progress.scanned_bytes !== undefined && progress.scanned_bytes !== null) lastScannedBytes = progress.scanned_bytes;
      if (progress.volume_used_bytes !== undefined && progress.volume_used_bytes !== null) {
        lastVolumeUsedBytes = progress.volume_used_bytes;
      }
    },

    finishScanTiming(completed, failure = null, measurements) {
      if (scanStartedAt === null || !completed) return null;
      const duration_ms = elapsedMs(scanStartedAt);
      scanStartedAt = null;

      const scanned = measurements?.scanned_bytes;
      if (!failure && totalsPath !== null && typeof scanned === "number" && scanned > 0) {
        timing.storeScanTotal(totalsPath, scanned);
      }

      const properties: Record<string, unknown> = {};
      if (measurements) {
        for (const field of SCAN_MEASUREMENT_FIELDS) {
          if (field in measurements) properties[field] = measurements[field];
        }
      }
      properties.kind = timedScanKind;
      properties.status = failure ? "failed" : "success";
      properties.duration_ms = duration_ms;
      if (failure) {
        properties.failure_reason = failure.reason;
        if (failure.os_error_code !== undefined && failure.os_error_code !== null) {
          properties.os_error_code = failure.os_error_code;
        }
      }
      analytics.track("scan_finished", properties);
      return duration_ms / 1000;
    },

    readScanTotal(path) {
      try {
        const value = readTotals()[path];
        return typeof value === "number" && value > 0 ? value : null;
      } catch {
        return null;
      }
    },

    storeScanTotal(path, bytes) {
      if (!(bytes > 0)) return;
      try {
        const totals = readTotals();
        delete totals[path];
        totals[path] = bytes;
        const keys = Object.keys(totals);
        for (const key of keys.slice(0, Math.max(0, keys.length - MAX_SCAN_TOTALS))) delete totals[key];
        storage()?.setItem(SCAN_TOTALS_KEY, JSON.stringify(totals));
      } catch {
        // Storage missing, full or holding malformed text: the stored totals stay as they were.
      }
    },
  };
  return timing;
}
