import { describe, expect, it } from "vitest";

import { confettiPiece } from "./confetti";

describe("confettiPiece", () => {
  it.each([
    // i, dx, dy, rotate, delay, circle
    [0, 46, -10, -120, 0, true],
    [1, Math.cos((2 * Math.PI) / 18 + 0.17) * 64, Math.sin((2 * Math.PI) / 18 + 0.17) * 64 - 10, 137, 25, false],
    [9, Math.cos(Math.PI + 0.17) * 46, Math.sin(Math.PI + 0.17) * 46 - 10, 273, 25, true],
    [17, Math.cos((34 * Math.PI) / 18 + 0.17) * 82, Math.sin((34 * Math.PI) / 18 + 0.17) * 82 - 10, 409, 25, false],
  ])("piece %i", (i, dx, dy, rotate, delayMs, circle) => {
    const piece = confettiPiece(i);
    expect(piece.dx).toBeCloseTo(dx, 6);
    expect(piece.dy).toBeCloseTo(dy, 6);
    expect(piece).toMatchObject({ rotate, delayMs, circle });
  });
});
