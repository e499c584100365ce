import { beforeEach, describe, expect, it } from "vitest";

import { createScanTiming, startFailure, SCAN_TOTALS_KEY, type ScanTiming } from "./scan-timing";

class MemoryStorage {
  data = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("quota");
    this.data.set(key, value);
  }
}

let now = 0;
let sent: { name: string; properties: Record<string, unknown> }[];
let storage: MemoryStorage;
let timing: ScanTiming;

beforeEach(() => {
  now = 1000;
  sent = [];
  storage = new MemoryStorage();
  timing = createScanTiming({
    analytics: { track: (name, properties = {}) => sent.push({ name, properties }) },
    now: () => now,
    storage: () => storage,
  });
});

describe("scan timing", () => {
  it("reports a replaced scan as cancelled with the last figures known, then the new start", () => {
    timing.beginScanTiming("initial", "/a");
    now += 2500.4;
    timing.noteScanProgress({ scanned_bytes: 10 });
    timing.noteScanProgress({ volume_used_bytes: null, scanned_bytes: null });
    timing.beginScanTiming("rescan", "/a/b");
    expect(sent).toEqual([
      { name: "scan_started", properties: { kind: "initial" } },
      { name: "scan_cancelled", properties: { reason: "new_scan", kind: "initial", duration_ms: 2500, scanned_bytes: 10 } },
      { name: "scan_started", properties: { kind: "rescan" } },
    ]);
  });

  it("finishes once with the measurements, stores the total and returns seconds", () => {
    timing.beginScanTiming("initial", "/data");
    now += 1234;
    const measurements = { scanned_bytes: 500, scan_threads: 8, file_system: "ext", removable: null };
    expect(timing.finishScanTiming(false, null, measurements)).toBeNull();
    expect(timing.finishScanTiming(true, null, measurements)).toBe(1.234);
    expect(timing.finishScanTiming(true, null, measurements)).toBeNull();
    const finished = sent.filter((e) => e.name === "scan_finished");
    expect(finished).toHaveLength(1);
    expect(finished[0].properties).toEqual({
      scanned_bytes: 500,
      removable: null,
      file_system: "ext",
      scan_threads: 8,
      kind: "initial",
      status: "success",
      duration_ms: 1234,
    });
    expect(Object.keys(finished[0].properties).slice(0, 4)).toEqual(["scanned_bytes", "removable", "file_system", "scan_threads"]);
    expect(timing.readScanTotal("/data")).toBe(500);
  });

  it("leaves out of a scan's time what came before its clock was restarted", () => {
    timing.restartScanClock();
    timing.beginScanTiming("rescan");
    now += 4000;
    timing.restartScanClock();
    now += 1400;
    expect(timing.finishScanTiming(true)).toBe(1.4);
    expect(sent.at(-1)?.properties.duration_ms).toBe(1400);
  });

  it("records failures without storing a total", () => {
    timing.beginScanTiming("initial", "/data");
    timing.finishScanTiming(true, { reason: "permission_denied", os_error_code: 13 }, { scanned_bytes: 7 });
    expect(sent.at(-1)!.properties).toMatchObject({ status: "failed", failure_reason: "permission_denied", os_error_code: 13 });
    expect(timing.readScanTotal("/data")).toBeNull();

    timing.beginScanTiming("initial", "/data");
    timing.finishScanTiming(true, { reason: "other", os_error_code: null });
    expect(sent.at(-1)!.properties).toEqual({ kind: "initial", status: "failed", duration_ms: 0, failure_reason: "other" });
  });

  it("stores nothing for 0 bytes, no measurements or no totals path", () => {
    timing.beginScanTiming("initial", "/a");
    timing.finishScanTiming(true, null, { scanned_bytes: 0 });
    timing.beginScanTiming("initial", "/a");
    timing.finishScanTiming(true, null, undefined);
    timing.beginScanTiming("rescan", null);
    timing.finishScanTiming(true, null, { scanned_bytes: 9 });
    expect(storage.data.size).toBe(0);
  });

  it("turns a start failure into not_found or start_failed", () => {
    expect(startFailure("path doesn't exist")).toEqual({ reason: "not_found" });
    expect(startFailure(new Error("oh: path doesn't exist here"))).toEqual({ reason: "not_found" });
    // A rescan of a path the native tree no longer holds (found gone before).
    expect(startFailure('no such path "/data/photos"')).toEqual({ reason: "not_found" });
    expect(startFailure("a scan is already running")).toEqual({ reason: "start_failed" });
  });
});

describe("scan totals", () => {
  it("keeps the 50 newest paths in storing order", () => {
    for (let i = 1; i <= 51; i++) timing.storeScanTotal(`/p${i}`, i);
    let stored = Object.keys(JSON.parse(storage.getItem(SCAN_TOTALS_KEY)!));
    expect(stored).toHaveLength(50);
    expect(stored[0]).toBe("/p2");
    timing.storeScanTotal("/p10", 99);
    stored = Object.keys(JSON.parse(storage.getItem(SCAN_TOTALS_KEY)!));
    expect(stored).toHaveLength(50);
    expect(stored.at(-1)).toBe("/p10");
    expect(timing.readScanTotal("/p10")).toBe(99);
  });

  it("ignores broken or missing storage", () => {
    storage.setItem(SCAN_TOTALS_KEY, "not json");
    expect(timing.readScanTotal("/x")).toBeNull();
    timing.storeScanTotal("/x", 5);
    expect(storage.getItem(SCAN_TOTALS_KEY)).toBe("not json");
    storage.setItem(SCAN_TOTALS_KEY, JSON.stringify({ "/x": -3, "/y": "7" }));
    expect(timing.readScanTotal("/x")).toBeNull();
    expect(timing.readScanTotal("/y")).toBeNull();
    storage.failWrites = true;
    expect(() => timing.storeScanTotal("/z", 1)).not.toThrow();
    const none = createScanTiming({ analytics: { track: () => {} }, now: () => 0, storage: () => null });
    expect(none.readScanTotal("/x")).toBeNull();
  });
});
