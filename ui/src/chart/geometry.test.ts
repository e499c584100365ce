import { describe, expect, it } from "vitest";

import {
  arcPath,
  bandWidth,
  decimal,
  arcLabel,
  LABEL_LINE_HEIGHT_PX,
  labelFits,
  labelForm,
  movesFrom,
  paddedAngles,
  sectorPath,
  straightLabelTransform,
} from "./geometry";
import { buildTree } from "./test-tree";
import type { ArcGeometry, ChartArc } from "./types";

const geometry = (startAngle: number, endAngle: number, innerRadius: number, outerRadius: number): ArcGeometry => ({
  startAngle,
  endAngle,
  innerRadius,
  outerRadius,
});

function sweepOf(path: string): string[] {
  return [...path.matchAll(/A \S+ \S+ 0 0 (\d)/g)].map((m) => m[1]);
}

describe("arcPath", () => {
  it("writes the quarter arc from radius 50 to 100 byte for byte", () => {
    expect(arcPath(geometry(0, Math.PI / 2, 50, 100))).toBe(
      "M 0.5 -74.9983 A 75 75 0 0 1 53.033 -53.033 A 75 75 0 0 1 74.9983 -0.5",
    );
    expect(bandWidth(geometry(0, Math.PI / 2, 50, 100))).toBe("49");
  });

  it("draws the centre as an unpadded full circle of half the outer radius", () => {
    const centre = geometry(0, 2 * Math.PI, 0, 80);
    expect(paddedAngles(centre)).toEqual([0, 2 * Math.PI]);
    const path = arcPath(centre);
    // Middle angle π lies in the lower half: from the top, counter-clockwise through the bottom.
    expect(path).toBe("M 0 -40 A 40 40 0 0 0 0 40 A 40 40 0 0 0 0 -40");
    expect(bandWidth(centre)).toBe("79");
  });

  it("pads by half a pixel at the middle radius, at most 15 % of the angle a side", () => {
    const [a0, a1] = paddedAngles(geometry(1, 2, 50, 150));
    expect(a0).toBeCloseTo(1 + 1 / 200, 12);
    expect(a1).toBeCloseTo(2 - 1 / 200, 12);
    const [b0, b1] = paddedAngles(geometry(1, 1.001, 50, 150));
    expect(b0).toBeCloseTo(1 + 0.00015, 12);
    expect(b1).toBeCloseTo(1.001 - 0.00015, 12);
  });

  it.each([
    { name: "middle exactly at π/2 (centre-style arc, no padding)", g: geometry(0, Math.PI, 0, 10), flipped: false },
    { name: "middle exactly at 3π/2", g: geometry(Math.PI, 2 * Math.PI, 0, 10), flipped: false },
    { name: "middle just past π/2", g: geometry(0, Math.PI + 1e-9, 0, 10), flipped: true },
    { name: "middle just before 3π/2", g: geometry(Math.PI, 2 * Math.PI - 1e-9, 0, 10), flipped: true },
    { name: "middle just past 3π/2", g: geometry(Math.PI, 2 * Math.PI + 1e-9, 0, 10), flipped: false },
    { name: "lower half, padded", g: geometry(Math.PI - 0.2, Math.PI + 0.2, 40, 60), flipped: true },
    { name: "upper half, padded", g: geometry(-0.2, 0.2, 40, 60), flipped: false },
  ])("flips only strictly inside the lower half: $name", ({ g, flipped }) => {
    const [a0, a1] = paddedAngles(g);
    const r = (g.innerRadius + g.outerRadius) / 2;
    const start = flipped ? a1 : a0;
    const x = decimal(r * Math.cos(start - Math.PI / 2), 4);
    const path = arcPath(g);
    expect(sweepOf(path)).toEqual(flipped ? ["0", "0"] : ["1", "1"]);
    expect(path.startsWith(`M ${x} `)).toBe(true);
  });

  it("keeps the band at least half a pixel wide", () => {
    expect(bandWidth(geometry(0, 1, 50, 51.2))).toBe("0.5");
    expect(bandWidth(geometry(0, 1, 50, 52.004))).toBe("1");
  });
});

describe("decimal", () => {
  it.each([
    [12.5, 4, "12.5"],
    [-74.99834, 4, "-74.9983"],
    [53.03300858899107, 4, "53.033"],
    [0.123456, 3, "0.123"],
    [1 / 3, 2, "0.33"],
    [2.675, 2, "2.68"],
    // Rounds to zero from below without a minus sign.
    [-0.00004, 4, "0"],
    [-0, 2, "0"],
    [0.00005, 4, "0.0001"],
    [1e-7, 4, "0"],
    [123456789.123456, 4, "123456789.1235"],
    [49, 2, "49"],
  ])("writes %s to %s places as %s", (value, places, text) => {
    expect(decimal(value, places)).toBe(text);
  });

  it("writes what it rounds to: the text reads back as the rounded value", () => {
    for (let i = 0; i < 2000; i++) {
      const value = (i * 7919.123457) % 1000 - 500;
      const text = decimal(value, 4);
      expect(Number(text)).toBe(Math.round(value * 1e4) / 1e4 + 0);
      expect(text).not.toMatch(/e|\.\d{5}/);
    }
  });
});

describe("labelFits", () => {
  const root = buildTree({ name: "/r", children: [{ name: "abcdefghij", size: 1 }] });
  const arcOf = (length: number, depth = 1): ChartArc => ({
    data: root.children[0],
    innerRadius: 90,
    outerRadius: 110,
    startAngle: 0,
    endAngle: length / 100,
    depth,
  });

  it.each([
    // The arc is drawn 1 px shorter: half a pixel off each end.
    { length: 61.5, fits: false },
    { length: 61.49, fits: false },
    { length: 61.51, fits: true },
    { length: 300, fits: true },
  ])("a name of 10 code units on an arc of $length px at its middle: $fits", ({ length, fits }) => {
    expect(labelFits(arcOf(length))).toBe(fits);
  });

  it("never labels the centre and counts UTF-16 code units", () => {
    expect(labelFits(arcOf(300, 0))).toBe(false);
    const emoji = buildTree({ name: "/r", children: [{ name: "😀😀😀😀😀", size: 1 }] }).children[0];
    expect(emoji.name.length).toBe(10);
    expect(labelFits({ ...arcOf(61.5), data: emoji })).toBe(false);
    expect(labelFits({ ...arcOf(61.6), data: emoji })).toBe(true);
  });

  it("counts a wide character twice: 8 kana need 96.8 px, on an arc drawn 1 px shorter", () => {
    const kana = buildTree({ name: "/r", children: [{ name: "その他のファイル", size: 1 }] }).children[0];
    expect(labelFits({ ...arcOf(97.8), data: kana })).toBe(false);
    expect(labelFits({ ...arcOf(97.9), data: kana })).toBe(true);
  });

  it("keeps a straight label's ends inside the ring", () => {
    // 13 characters: 78.65 px. Centred on the middle radius 100, a straight
    // line that long reaches 112.6 px out at the ends of its outer edge:
    // inside a ring from 80 to 120, outside one from 90 to 110.
    const arabic = buildTree({ name: "/r", children: [{ name: "مستندات عربية", size: 1 }] }).children[0];
    expect(labelFits({ ...arcOf(200), innerRadius: 80, outerRadius: 120, data: arabic })).toBe(true);
    expect(labelFits({ ...arcOf(200), data: arabic })).toBe(false);
  });

  it.each([
    { length: 80, fits: false },
    { length: 92.3, fits: false },
    { length: 92.4, fits: true },
  ])("keeps a straight label's inner corners between its arc's ends: an arc of $length px: $fits", ({ length, fits }) => {
    // 78.65 px along the middle radius 100 would fit an arc drawn 79 px
    // long; but the inner corners, taken down to the inner edge at 80 px,
    // stand 0.4569 rad from the middle: the arc must span twice that and
    // its 1 px of padding.
    const arabic = buildTree({ name: "/r", children: [{ name: "مستندات عربية", size: 1 }] }).children[0];
    expect(labelFits({ ...arcOf(length), innerRadius: 80, outerRadius: 120, data: arabic })).toBe(fits);
  });

  it.each([
    { thickness: LABEL_LINE_HEIGHT_PX - 0.5, fits: false },
    { thickness: LABEL_LINE_HEIGHT_PX, fits: true },
    { thickness: 40, fits: true },
  ])("labels a ring $thickness px thick along its arc: $fits", ({ thickness, fits }) => {
    // Long enough either way: only the thickness decides.
    const arc = { ...arcOf(300), innerRadius: 100 - thickness / 2, outerRadius: 100 + thickness / 2 };
    expect(labelFits(arc)).toBe(fits);
    expect(arcLabel(arc) !== null).toBe(fits);
  });
});

describe("labels of shaped scripts", () => {
  it.each([
    ["Documents", "path"],
    ["その他のファイル", "path"],
    ["مستندات عربية", "straight"],
    ["מסמכים", "straight"],
    ["notes-עברית.txt", "straight"],
  ])("%s is drawn %s", (name, form) => {
    expect(labelForm(name)).toBe(form);
  });

  it.each([
    // Top: level. Right: turned a quarter. Bottom half: turned over, never upside down.
    [0, "translate(0 -100) rotate(0)"],
    [Math.PI / 2, "translate(100 0) rotate(90)"],
    [Math.PI, "translate(0 100) rotate(0)"],
    [(3 * Math.PI) / 2, "translate(-100 0) rotate(270)"],
    [(5 * Math.PI) / 4, "translate(-70.7107 70.7107) rotate(45)"],
  ])("a straight label at the middle angle %d stands %s", (middle, transform) => {
    const g = geometry(middle - 0.2, middle + 0.2, 90, 110);
    expect(straightLabelTransform(g)).toBe(transform);
  });
});

describe("movesFrom", () => {
  const target = geometry(1, 2, 50, 100);
  it.each([
    { name: "same", shown: target, moves: false },
    { name: "start 0.05 px at the outer edge", shown: geometry(1 + 0.05 / 100, 2, 50, 100), moves: false },
    { name: "start 0.06 px at the outer edge", shown: geometry(1 - 0.06 / 100, 2, 50, 100), moves: true },
    { name: "end 0.06 px", shown: geometry(1, 2 + 0.06 / 100, 50, 100), moves: true },
    { name: "inner 0.05 px", shown: geometry(1, 2, 50.05, 100), moves: false },
    { name: "inner 0.051 px", shown: geometry(1, 2, 49.949, 100), moves: true },
    { name: "outer 0.051 px", shown: geometry(1, 2, 50, 100.051), moves: true },
  ])("$name: $moves", ({ shown, moves }) => {
    expect(movesFrom(shown, target)).toBe(moves);
  });
});

describe("sectorPath", () => {
  it("spans the band between the padded angles and rises with the lift", () => {
    const g = geometry(0, Math.PI / 2, 50, 100);
    expect(sectorPath(g, 0)).toBe(
      "M 0.6633 -99.4978 A 99.5 99.5 0 0 1 70.3571 -70.3571 A 99.5 99.5 0 0 1 99.4978 -0.6633 " +
        "L 50.4989 -0.3367 A 50.5 50.5 0 0 0 35.7089 -35.7089 A 50.5 50.5 0 0 0 0.3367 -50.4989 Z",
    );
    expect(sectorPath(g, 7)).toContain("A 106.5 106.5 0 0 1");
    // A band thinner than 1 px keeps a 1 px sector.
    expect(sectorPath(geometry(0, 1, 50, 50.6), 0)).toContain("A 51 51 0 0 1");
  });
});

describe("arcLabel", () => {
  const root = buildTree({ name: "/r", children: [{ name: "holiday-video-2023-final.mp4", size: 1 }] });
  const arcOf = (length: number, depth = 1): ChartArc => ({
    data: root.children[0],
    innerRadius: 90,
    outerRadius: 110,
    startAngle: 0,
    endAngle: length / 100,
    depth,
  });

  // 6.05 px a character; the ellipsis counts as one; the arc is drawn 1 px shorter.
  it.each([
    { length: 400, label: "holiday-video-2023-final.mp4" },
    { length: 150, label: "holiday-video-2023-fina…" },
    { length: 31.3, label: "holi…" },
    { length: 31.2, label: null },
  ])("on an arc of $length px: $label", ({ length, label }) => {
    expect(arcLabel(arcOf(length))).toBe(label);
  });

  it("never labels the centre, and drops the spaces before an ellipsis", () => {
    expect(arcLabel(arcOf(400, 0))).toBeNull();
    const spaced = buildTree({ name: "/r", children: [{ name: "Old photos from the trip", size: 1 }] }).children[0];
    expect(arcLabel({ ...arcOf(73), data: spaced })).toBe("Old photos…");
  });
});

