import { describe, expect, it } from "vitest";

import { noticeStackTop, toastBottom } from "../scan/notice-stack";
import { CHART_NOTICE_GAP_PX, chartPlace, coveredHeight, type NoticeBox } from "./chart-room";

/** The chart's circle in a block `width` × `height` given its box's place (null: the whole block). */
function circleIn(width: number, height: number, place: { top: number; height: number } | null) {
  const box = place ?? { top: 0, height };
  const r = Math.min(width, box.height) / 2;
  return { cx: width / 2, cy: box.top + box.height / 2, r };
}

/** How far the circle stands from a box: negative where it reaches into it. */
function clearance(c: { cx: number; cy: number; r: number }, b: NoticeBox) {
  return Math.hypot(Math.max(b.left - c.cx, 0, c.cx - b.right), Math.max(b.top - c.cy, 0, c.cy - b.bottom)) - c.r;
}

describe("the chart's room clear of the notices", () => {
  it.each([
    // name, block width × height, covered at the bottom: the circle's centre height and radius
    ["no notice: the whole block", 320, 500, 0, 250, 160],
    ["a notice in the room the centred chart leaves free: nothing moves", 320, 500, 80, 250, 160],
    ["a taller notice: the chart moves up, same size", 320, 500, 150, 190, 160],
    ["a notice that leaves less room than the block is wide: it moves up and shrinks", 320, 500, 200, 150, 150],
    ["a notice under a chart as tall as the block: it shrinks", 1300, 1100, 90, 505, 505],
    ["notices higher than the block: no room at all", 320, 500, 600, 250, 0],
  ])("%s", (_name, width, height, covered, cy, r) => {
    const place = chartPlace(width, height, covered, []);
    const c = circleIn(width, height, place);
    expect(c.cy).toBeCloseTo(cy, 3);
    expect(c.r).toBeCloseTo(r, 3);
    if (covered <= 80) expect(place).toBeNull();
  });

  it.each([
    // name, block width × height, the boxes: the circle clears each by the gap and is no smaller than `least`
    ["a toast under the breadcrumb over the chart's top: it moves down", 400, 600, [{ left: 100, top: 4, right: 300, bottom: 60 }], 200],
    ["a card in the top corner of a narrow block: it shrinks below it", 400, 500, [{ left: 84, top: 4, right: 384, bottom: 160 }], 160],
    ["a card in the corner of a wide block, away from the circle: nothing moves", 1500, 1100, [{ left: 1184, top: 4, right: 1484, bottom: 150 }], 550],
    ["a toast at the top and the stack at the bottom", 400, 600, [{ left: 100, top: 4, right: 300, bottom: 60 }], 180],
  ])("%s", (name, width, height, boxes, least) => {
    const covered = name.includes("stack") ? 150 : 0;
    const c = circleIn(width, height, chartPlace(width, height, covered, boxes));
    for (const b of boxes) expect(clearance(c, b)).toBeGreaterThanOrEqual(CHART_NOTICE_GAP_PX - 1e-6);
    expect(c.cy + c.r).toBeLessThanOrEqual(height - covered + 1e-6);
    expect(c.cy - c.r).toBeGreaterThanOrEqual(-1e-6);
    expect(c.r).toBeGreaterThanOrEqual(least - 1e-3);
  });

  it.each([
    // bar, toast: how far the stack reaches above the window's bottom edge
    [0, 0, 0],
    [0, 60, 84],
    [64, 0, 88],
    [64, 60, 158],
  ])("bar %d px and toast %d px reach %d px up", (bar, toast, top) => {
    expect(noticeStackTop(bar, toast)).toBe(top);
    if (toast > 0) expect(toastBottom(bar) + toast).toBe(top);
  });

  it("covers the block's part under the stack, with a gap, and nothing without a notice", () => {
    expect(coveredHeight(0, 8)).toBe(0);
    expect(coveredHeight(158, 8)).toBe(158);
    expect(coveredHeight(4, 20)).toBe(0);
  });
});
