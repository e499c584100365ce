import { describe, expect, it } from "vitest";

import type { StorageSummary } from "../app/types";
import { storageView, type StorageInputs } from "./storage-header";

const GiB = 1024 ** 3;
const summary = (fields: Partial<StorageSummary> = {}): StorageSummary => ({
  capacity_bytes: 500 * GiB,
  free_bytes: 200 * GiB,
  used_bytes: 300 * GiB,
  scanned_bytes: 250 * GiB,
  unaccounted_bytes: 50 * GiB,
  volume_name: "Data",
  ...fields,
});
const base: StorageInputs = {
  storage: summary(),
  computing: false,
  adminScanning: false,
  rootName: "/srv",
  progressBytes: 0,
  targetWhole: true,
};

describe("storage header", () => {
  it("reads only during a whole-target scan that is not the administrator re-measure", () => {
    const cases: [string, Partial<StorageInputs>, boolean][] = [
      ["first scan of a volume", { computing: true }, true],
      ["rescan of a sub-folder", { computing: true, targetWhole: false }, false],
      ["administrator re-measure", { computing: true, adminScanning: true }, false],
      ["nothing running", {}, false],
      ["no report yet", { computing: true, storage: null }, false],
      ["capacity 0 counts as no report", { computing: true, storage: summary({ capacity_bytes: 0 }) }, false],
    ];
    for (const [name, change, reading] of cases) expect(storageView({ ...base, ...change }).reading, name).toBe(reading);
  });

  it("never draws the gauge past the used bytes", () => {
    for (const progress of [0, 100 * GiB, 300 * GiB, 301 * GiB, 5000 * GiB]) {
      const view = storageView({ ...base, computing: true, progressBytes: progress });
      expect(view.readBytes).toBe(Math.min(progress, 300 * GiB));
      expect(view.readPercent).toBeLessThanOrEqual(view.usedPercent);
    }
    expect(storageView({ ...base, computing: true, progressBytes: 5000 * GiB }).readPercent).toBe(60);
  });

  it("falls back from the volume name to the root path, and shows the unaccounted row only when idle", () => {
    const named = (input: StorageInputs) => {
      const view = storageView(input);
      return [view.name, view.nameIsPath];
    };
    expect(named(base)).toEqual(["Data", false]);
    expect(named({ ...base, storage: summary({ volume_name: "" }) })).toEqual(["/srv", true]);
    expect(named({ ...base, storage: null })).toEqual(["/srv", true]);
    expect(named({ ...base, storage: null, rootName: null })).toEqual(["", false]);
    expect(storageView(base).rows.map((r) => r.key)).toEqual(["storage.used", "storage.free", "storage.unaccounted"]);
    expect(storageView({ ...base, computing: true }).rows.map((r) => r.key)).toEqual(["storage.used", "storage.free"]);
    expect(storageView({ ...base, storage: summary({ capacity_bytes: 0 }) }).report).toBeNull();
  });
});
