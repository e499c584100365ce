import { describe, expect, it } from "vitest";

import { expectedTotal, progressState, RemainingTimeEstimator, scanDisplayName } from "./progress";

describe("expected total", () => {
  it.each([
    ["previous total wins", { previousTotal: 500, wholeDisk: true, usedBytes: 900 }, 500],
    ["whole-disk scan falls back to used bytes", { previousTotal: null, wholeDisk: true, usedBytes: 900 }, 900],
    ["previous total of 0 is no total", { previousTotal: 0, wholeDisk: true, usedBytes: 900 }, 900],
    ["subtree rescan never scanned before", { previousTotal: null, wholeDisk: false, usedBytes: 900 }, null],
    ["used bytes of 0", { previousTotal: null, wholeDisk: true, usedBytes: 0 }, null],
    ["no report", { previousTotal: null, wholeDisk: true }, null],
  ])("%s", (_case, input, expected) => {
    expect(expectedTotal(input)).toBe(expected);
  });
});

describe("progress state", () => {
  it.each([
    [0, 1000, { kind: "percent", percent: 0 }],
    [999, 1000, { kind: "percent", percent: 99 }],
    [1000, 1000, { kind: "percent", percent: 99 }],
    [1001, 1000, { kind: "almostDone" }],
    [505, 1000, { kind: "percent", percent: 50 }],
    [5, null, { kind: "unknown" }],
    [5, 0, { kind: "unknown" }],
    [5, -1, { kind: "unknown" }],
  ])("%d of %s", (found, total, expected) => {
    expect(progressState(found, total)).toEqual(expected);
  });
});

/** Feeds samples every `step` ms at a constant rate (bytes per ms) and returns the last state. */
function run(estimator: RemainingTimeEstimator, fromMs: number, toMs: number, step: number, rate: number, total: number) {
  let last = estimator.current();
  for (let at = fromMs; at <= toMs; at += step) last = estimator.add(at, at * rate, total);
  return last;
}

describe("remaining time", () => {
  it("shows nothing in the first 20 s", () => {
    const e = new RemainingTimeEstimator();
    // 10 minutes left at this rate, but still warming up.
    expect(run(e, 0, 19_500, 500, 1, 620_000)).toEqual({ kind: "none" });
    expect(run(e, 20_000, 20_000, 500, 1, 620_000)).toEqual({ kind: "minutes", minutes: 10 });
  });

  it("never shows a scan whose estimate stays at a minute or below", () => {
    const e = new RemainingTimeEstimator();
    // 1 byte/ms with 80,000 bytes: 60 s left at 20 s, less later.
    expect(run(e, 0, 79_000, 500, 1, 80_000)).toEqual({ kind: "none" });
  });

  it("rounds minutes to the nearest and falls to less than a minute once shown", () => {
    const e = new RemainingTimeEstimator();
    // At 20 s with 20,000 found at 1 byte/ms: 61 s left.
    expect(e.add(0, 0, 81_000)).toEqual({ kind: "none" });
    expect(e.add(20_000, 20_000, 81_000)).toEqual({ kind: "minutes", minutes: 1 });
    const f = new RemainingTimeEstimator();
    f.add(0, 0, 110_000);
    expect(f.add(20_000, 20_000, 110_000)).toEqual({ kind: "minutes", minutes: 2 }); // 90 s: 1.5 rounds up
    // The rate jumps: the smoothed estimate sinks below a minute but stays shown.
    let last = f.current();
    for (let at = 20_500, found = 20_000; at <= 60_000; at += 500) {
      found += 2_000;
      last = f.add(at, Math.min(found, 109_999), 110_000);
    }
    expect(last).toEqual({ kind: "lessThanMinute" });
  });

  it("gives no estimate for two samples at the same moment, nor for a count that does not grow", () => {
    const e = new RemainingTimeEstimator();
    expect(e.add(25_000, 100, 1_000_000)).toEqual({ kind: "none" });
    expect(e.add(25_000, 200, 1_000_000)).toEqual({ kind: "none" });
    // The zero-span pair left no estimate behind: the first real one is taken
    // unsmoothed, (1,000,000 − 200) / 0.1 / 1000 ≈ 9,998 s.
    expect(e.add(26_000, 200, 1_000_000)).toEqual({ kind: "minutes", minutes: 167 });
    const still = new RemainingTimeEstimator();
    expect(still.add(0, 500, 1_000_000)).toEqual({ kind: "none" });
    expect(still.add(25_000, 500, 1_000_000)).toEqual({ kind: "none" });
  });

  it("measures the rate against the newest sample at least 30 s old", () => {
    const e = new RemainingTimeEstimator();
    // Slow for the first minute (1 byte/ms), then fast (5 bytes/ms).
    const total = 10_000_000;
    let found = 0;
    for (let at = 0; at <= 60_000; at += 500) found = at, e.add(at, found, total);
    let state = e.current();
    for (let at = 60_500; at <= 120_000; at += 500) {
      found += 2_500;
      state = e.add(at, found, total);
    }
    // After a minute at 5 bytes/ms the 30-s window sees only the fast rate:
    // (10,000,000 − 357,500) / 5 / 1000 ≈ 1,928 s, and the smoothing has converged
    // near it (≈ 32 minutes) rather than near the average rate.
    expect(state.kind).toBe("minutes");
    expect((state as { minutes: number }).minutes).toBeGreaterThanOrEqual(31);
    expect((state as { minutes: number }).minutes).toBeLessThanOrEqual(34);
  });

  it("keeps the shown estimate when the count passes the total", () => {
    const e = new RemainingTimeEstimator();
    e.add(0, 0, 200_000);
    expect(e.add(20_000, 20_000, 200_000).kind).toBe("minutes");
    expect(e.add(21_000, 300_000, 200_000).kind).toBe("minutes");
  });
});

describe("scan display name", () => {
  it.each([
    ["Data", "/mnt/data", "/", "Data"],
    ["", "/home/ann/Projects/", "/", "Projects"],
    [null, "/", "/", "/"],
    [null, "C:\\", "\\", "C:"],
    [null, "C:\\Users\\ann", "\\", "ann"],
    [null, null, "/", ""],
  ])("volume %s, target %s", (volume, target, separator, expected) => {
    expect(scanDisplayName(volume, target, separator)).toBe(expected);
  });
});
