// The burst of 18 pieces around a toast's check-mark circle: where each piece
// flies, how far it turns, when it starts. Pure: no React, no DOM.

export const CONFETTI_PIECES = 18;

export interface ConfettiPiece {
  /** Offset from the circle's centre in px (screen coordinates, y downwards). */
  dx: number;
  dy: number;
  /** The turn in degrees: clockwise (positive) for odd pieces. */
  rotate: number;
  /** Start delay in ms; the piece shows at the centre meanwhile. */
  delayMs: number;
  circle: boolean;
}

export function confettiPiece(i: number): ConfettiPiece {
  const angle = (2 * Math.PI * i) / CONFETTI_PIECES + 0.17 * (i % 2);
  const distance = 46 + 18 * (i % 3);
  const turn = 120 + 17 * i;
  return {
    dx: Math.cos(angle) * distance,
    dy: Math.sin(angle) * distance - 10,
    rotate: i % 2 === 1 ? turn : -turn,
    delayMs: 25 * (i % 4),
    circle: i % 3 === 0,
  };
}
