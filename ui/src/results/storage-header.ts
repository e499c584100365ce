// What the storage header shows, derived from the shared state. Pure.
import type { StorageSummary } from "../app/types";

export interface StorageInputs {
  storage: StorageSummary | null;
  computing: boolean;
  adminScanning: boolean;
  rootName: string | null;
  progressBytes: number;
  targetWhole: boolean;
}

export interface DetailRow {
  key: "storage.used" | "storage.free" | "storage.unaccounted";
  bytes: number;
}

export interface StorageView {
  /** The summary when its capacity is above 0; without it only the name and New scan show. */
  report: StorageSummary | null;
  name: string;
  /** The name is the scan root's path (no volume is named). */
  nameIsPath: boolean;
  /** The bar doubles as a gauge of the bytes read: a whole-target scan is running. */
  reading: boolean;
  /** Bytes read so far, never above the used bytes. */
  readBytes: number;
  /** Share of the capacity in use, 0 to 100. */
  usedPercent: number;
  /** Share of the capacity read so far, 0 to `usedPercent`. */
  readPercent: number;
  rows: DetailRow[];
  /** The note on space outside the scan, shown only when nothing runs. */
  showUnaccounted: boolean;
}

export function storageView(input: StorageInputs): StorageView {
  const report = input.storage && input.storage.capacity_bytes > 0 ? input.storage : null;
  const volumeName = report?.volume_name ?? "";
  const name = volumeName || input.rootName || "";
  const reading = report !== null && input.computing && !input.adminScanning && input.targetWhole;
  const readBytes = report ? Math.max(0, Math.min(input.progressBytes, report.used_bytes)) : 0;
  const percent = (bytes: number) => (report ? Math.max(0, Math.min(100, (bytes / report.capacity_bytes) * 100)) : 0);
  const rows: DetailRow[] = report
    ? [
        { key: "storage.used", bytes: report.used_bytes },
        { key: "storage.free", bytes: report.free_bytes },
      ]
    : [];
  if (report && !input.computing) rows.push({ key: "storage.unaccounted", bytes: report.unaccounted_bytes });
  return {
    report,
    name,
    nameIsPath: volumeName === "" && name !== "",
    reading,
    readBytes,
    usedPercent: percent(report?.used_bytes ?? 0),
    readPercent: percent(readBytes),
    rows,
    showUnaccounted: report !== null && !input.computing,
  };
}
