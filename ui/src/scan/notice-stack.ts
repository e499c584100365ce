// Where the notices that float at the bottom of the chart area stand: the
// marked-items bar NOTICE_EDGE_PX above the window's bottom edge, the scan
// toast as far above it or, while the bar shows, NOTICE_SPACING_PX above the
// bar, and a failed open's notice NOTICE_SPACING_PX above both. The results view keeps the chart above them (results/chart-room.ts).
// Pure: heights in CSS px as measured.

export const NOTICE_EDGE_PX = 24;
export const NOTICE_SPACING_PX = 10;

/** The scan toast's distance from the window's bottom edge, with the bar `barHeight` px high (0 when it is not shown). */
export function toastBottom(barHeight: number): number {
  return barHeight > 0 ? NOTICE_EDGE_PX + barHeight + NOTICE_SPACING_PX : NOTICE_EDGE_PX;
}

/**
 * How far above the window's bottom edge the highest shown notice reaches:
 * the failed-open notice (`failureHeight`) over the toast (`toastHeight`)
 * over the bar (`barHeight`); 0 when none shows.
 */
export function noticeStackTop(barHeight: number, toastHeight: number, failureHeight = 0): number {
  if (failureHeight > 0) return failureBottom(barHeight, toastHeight) + failureHeight;
  if (toastHeight > 0) return toastBottom(barHeight) + toastHeight;
  return barHeight > 0 ? NOTICE_EDGE_PX + barHeight : 0;
}

/** The failed-open notice's distance from the window's bottom edge: NOTICE_SPACING_PX above the toast and the bar where they show. */
export function failureBottom(barHeight: number, toastHeight: number): number {
  const below = noticeStackTop(barHeight, toastHeight);
  return below > 0 ? below + NOTICE_SPACING_PX : NOTICE_EDGE_PX;
}
