import { describe, expect, it } from "vitest";

import { noticeStackTop, toastBottom } from "../scan/notice-stack";
import { chartBoxHeight, coveredHeight } from "./chart-room";

/** Where the chart stands in a box of the block's width and `box` px high: its top and bottom, and its diameter. */
function chartIn(width: number, box: number) {
  const diameter = Math.min(width, box);
  return { top: box / 2 - diameter / 2, bottom: box / 2 + diameter / 2, diameter };
}

describe("the chart's room above the notices", () => {
  it.each([
    // name, block width × height, covered: box height
    ["no notice: the whole block", 320, 500, 0, 500],
    ["a notice in the room the centred chart leaves free: nothing moves", 320, 500, 80, 500],
    ["a taller notice: the chart moves up, same size", 320, 500, 150, 380],
    ["a notice that leaves less room than the block is wide: it moves up and shrinks", 320, 500, 200, 300],
    ["a notice under a chart as tall as the block: it shrinks", 1300, 1100, 90, 1010],
    ["notices higher than the block: no room at all", 320, 500, 600, 0],
  ])("%s", (_name, width, height, covered, box) => {
    const got = chartBoxHeight(width, height, covered);
    expect(got).toBe(box);
    const chart = chartIn(width, got);
    // The chart never reaches into the covered part, and is as large as the room allows.
    expect(chart.bottom).toBeLessThanOrEqual(Math.max(0, height - covered) + 1e-9);
    expect(chart.diameter).toBe(Math.max(0, Math.min(width, height - covered, height)));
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
