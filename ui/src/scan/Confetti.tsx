import type { CSSProperties } from "react";

import { paletteColor } from "../chart/colors";
import { useEffectiveTheme } from "../settings/useTheme";
import { CONFETTI_PIECES, confettiPiece } from "./confetti";

/** The burst around a check-mark circle; its parent is the positioned circle. Ignores the pointer. */
export function Confetti() {
  const theme = useEffectiveTheme();
  return (
    <span className="confetti-burst" aria-hidden="true">
      {Array.from({ length: CONFETTI_PIECES }, (_, i) => {
        const p = confettiPiece(i);
        const style = {
          "--dx": `${p.dx}px`,
          "--dy": `${p.dy}px`,
          "--rot": `${p.rotate}deg`,
          animationDelay: `${p.delayMs}ms`,
          background: paletteColor(i, theme),
          borderRadius: p.circle ? "50%" : "1px",
        } as CSSProperties;
        return <span key={i} className="confetti confetti-piece" style={style} />;
      })}
    </span>
  );
}
