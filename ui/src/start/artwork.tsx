// The start screen's decoration in the bottom-start corner: a pure drawing
// without interaction, made of the product mark's rings.
import { paletteColor } from "../chart/colors";
import { ringSectors } from "../kit/ProductMark";

/**
 * A square drawing behind both columns: a disc and two rings of four
 * segments centred near the bottom-start corner, so only a quarter shows.
 * Always in the light palette; mirrored in right-to-left documents by CSS.
 */
export function StartDecoration() {
  const cx = 40;
  const cy = 520;
  const rings = [...ringSectors(cx, cy, 82, 168, 2.5), ...ringSectors(cx, cy, 172, 256, 2.5)];
  return (
    <svg className="start-decoration" viewBox="0 0 560 560" aria-hidden="true" focusable="false">
      <circle cx={cx} cy={cy} r={78} className="start-decoration-disc" />
      {rings.map((s, i) => (
        <path key={i} d={s.d} fill={paletteColor(s.slot, "light")} />
      ))}
    </svg>
  );
}
