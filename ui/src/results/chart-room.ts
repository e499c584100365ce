// The chart's room in its block when notices float over it (the scan toast,
// the marked-items bar and a failed open's notice at its bottom, the
// moved-size toast and the update card at the window's top): the chart
// stays clear of them. It keeps its place and size while it clears them
// where it stands, moves when it does not, and shrinks only when no place
// clears them at its size. Pure: sizes in CSS px.

/** Free space kept between the chart's edge and the highest notice. */
export const CHART_NOTICE_GAP_PX = 8;

/**
 * The part of a block's height that notices cover: `stackTop` px above the
 * window's bottom edge (0: no notice) over a block whose bottom stands
 * `blockGap` px above that edge, with the gap kept free; 0 when they cover none.
 */
export function coveredHeight(stackTop: number, blockGap: number): number {
  if (stackTop <= 0) return 0;
  return Math.max(0, stackTop - blockGap + CHART_NOTICE_GAP_PX);
}

/** A notice's box, in px from the chart block's top left corner. */
export interface NoticeBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where the chart's box stands in a block `width` × `height` whose lowest
 * `covered` px (the notices stacked at its bottom, gap included) and the
 * notice boxes `boxes` (anywhere else over it) the chart keeps clear of, by
 * CHART_NOTICE_GAP_PX. The chart is the circle centred across the box and
 * as large as the box's smaller side; it stays centred across the block,
 * keeps the size the whole block gives it where the notices leave room,
 * else takes the largest size that clears them, and stands as near the
 * block's middle as they let it. null: the whole block, as without notices.
 */
export function chartPlace(width: number, height: number, covered: number, boxes: readonly NoticeBox[]): { top: number; height: number } | null {
  const gap = CHART_NOTICE_GAP_PX;
  const notices: NoticeBox[] = boxes
    .filter((b) => b.right > b.left && b.bottom > b.top)
    .map((b) => ({ left: b.left - gap, top: b.top - gap, right: b.right + gap, bottom: b.bottom + gap }));
  if (covered > 0) notices.push({ left: -Infinity, top: height - covered, right: Infinity, bottom: Infinity });
  const largest = Math.max(0, Math.min(width, height) / 2);
  if (notices.length === 0 || largest === 0) return null;
  const cx = width / 2;
  const middle = height / 2;
  // The centre heights a circle of radius r may take, nearest the middle: null when none.
  const centreFor = (r: number): number | null => {
    let free: Array<[number, number]> = [[r, height - r]];
    for (const n of notices) {
      const dx = Math.max(n.left - cx, 0, cx - n.right);
      if (dx >= r) continue;
      const reach = Math.sqrt(r * r - dx * dx);
      const [from, to] = [n.top - reach, n.bottom + reach];
      free = free.flatMap(([lo, hi]): Array<[number, number]> => {
        if (to <= lo || from >= hi) return [[lo, hi]];
        const parts: Array<[number, number]> = [];
        if (from >= lo) parts.push([lo, from]);
        if (to <= hi) parts.push([to, hi]);
        return parts;
      });
    }
    let best: number | null = null;
    for (const [lo, hi] of free) {
      if (hi < lo) continue;
      const y = Math.min(hi, Math.max(lo, middle));
      if (best === null || Math.abs(y - middle) < Math.abs(best - middle)) best = y;
    }
    return best;
  };
  let r = largest;
  let centre = centreFor(r);
  if (centre === middle) return null;
  if (centre === null) {
    // The largest radius that fits: the free centres only grow as the circle shrinks.
    let [fits, fails] = [0, largest];
    for (let i = 0; i < 40; i++) {
      const mid = (fits + fails) / 2;
      if (centreFor(mid) === null) fails = mid;
      else fits = mid;
    }
    r = fits;
    centre = centreFor(r) ?? r;
  }
  return { top: centre - r, height: 2 * r };
}
