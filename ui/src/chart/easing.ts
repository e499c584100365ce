// Easing curves and interpolation of arc shapes for the chart's motion.

import type { ArcGeometry } from "./types";

/** Cubic in-out: 4t³ up to the middle, then mirrored. */
export function cubicInOut(t: number): number {
  return t <= 0.5 ? 4 * t * t * t : ((2 * t - 2) ** 3 + 2) / 2;
}

/** Cubic out: 1 − (1 − t)³. */
export function cubicOut(t: number): number {
  return 1 - (1 - t) ** 3;
}

export function clamp01(t: number): number {
  return t <= 0 ? 0 : t >= 1 ? 1 : t;
}

/** Each of the four numbers linearly from `a` (t = 0) to `b` (t = 1). */
export function interpolateGeometry(a: ArcGeometry, b: ArcGeometry, t: number): ArcGeometry {
  return {
    startAngle: a.startAngle + (b.startAngle - a.startAngle) * t,
    endAngle: a.endAngle + (b.endAngle - a.endAngle) * t,
    innerRadius: a.innerRadius + (b.innerRadius - a.innerRadius) * t,
    outerRadius: a.outerRadius + (b.outerRadius - a.outerRadius) * t,
  };
}

/** A CSS cubic-bézier timing function with the end points (0, 0) and (1, 1). */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (t: number) => number {
  const bx = (s: number) => 3 * x1 * s * (1 - s) ** 2 + 3 * x2 * s * s * (1 - s) + s ** 3;
  const by = (s: number) => 3 * y1 * s * (1 - s) ** 2 + 3 * y2 * s * s * (1 - s) + s ** 3;
  return (t: number) => {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // x(s) is monotonic for control points inside 0..1: bisect for s with x(s) = t.
    let lo = 0;
    let hi = 1;
    let s = t;
    for (let i = 0; i < 40; i++) {
      const x = bx(s);
      if (Math.abs(x - t) < 1e-7) break;
      if (x < t) lo = s;
      else hi = s;
      s = (lo + hi) / 2;
    }
    return by(s);
  };
}

/** The CSS keyword ease-out: cubic-bezier(0, 0, 0.58, 1). */
export const easeOut = cubicBezier(0, 0, 0.58, 1);
