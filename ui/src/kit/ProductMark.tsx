// The product mark, a small ring chart, and the ring it is drawn from, which
// the start screen's decoration draws larger.
import { paletteColor } from "../chart/colors";
import type { Theme } from "../chart/types";

const TAU = 2 * Math.PI;

/** An annular sector; angles in radians from twelve o'clock, clockwise. */
function sectorPath(cx: number, cy: number, inner: number, outer: number, start: number, end: number): string {
  const at = (r: number, a: number) => `${(cx + r * Math.sin(a)).toFixed(2)} ${(cy - r * Math.cos(a)).toFixed(2)}`;
  const large = end - start > Math.PI ? 1 : 0;
  return [
    `M${at(outer, start)}`,
    `A${outer} ${outer} 0 ${large} 1 ${at(outer, end)}`,
    `L${at(inner, end)}`,
    `A${inner} ${inner} 0 ${large} 0 ${at(inner, start)}`,
    "Z",
  ].join("");
}

/** Shares of the circle from the top, clockwise, and the palette slot of each. */
const SEGMENTS = [
  { share: 0.08, slot: 3 },
  { share: 0.07, slot: 1 },
  { share: 0.07, slot: 2 },
  { share: 0.78, slot: 0 },
];

/** The sectors of one ring with a gap of `gap` units between neighbours. */
export function ringSectors(cx: number, cy: number, inner: number, outer: number, gap: number) {
  const pad = gap / ((inner + outer) / 2);
  let start = 0;
  return SEGMENTS.map(({ share, slot }) => {
    const end = start + share * TAU;
    const d = sectorPath(cx, cy, inner, outer, start + pad / 2, end - pad / 2);
    start = end;
    return { d, slot };
  });
}

/** The product mark: a small ring chart in the palette of the current theme. */
export function ProductMark({ theme, size = 28 }: { theme: Theme; size?: number }) {
  const sectors = ringSectors(16, 16, 7.5, 15, 1.2);
  return (
    <svg className={`product-mark product-mark-${theme}`} width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <circle cx={16} cy={16} r={6} className="product-mark-centre" />
      {sectors.map((s, i) => (
        <path key={i} d={s.d} fill={paletteColor(s.slot, theme)} />
      ))}
    </svg>
  );
}
