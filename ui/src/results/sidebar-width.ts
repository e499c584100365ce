// The results sidebar's width: its limits, its stored value and the keyboard
// steps of the resize handle. Pure: the window width and the stored text are
// passed in.

export const SIDEBAR_WIDTH_KEY = "tessarine.sidebarWidth";
export const DEFAULT_SIDEBAR_WIDTH = 420;
export const MIN_SIDEBAR_WIDTH = 300;
/** The chart area keeps at least this much of the window. */
export const MIN_CHART_WIDTH = 320;
export const KEY_STEP = 16;
export const KEY_STEP_SHIFT = 64;

/** The widest the sidebar may be in a window `innerWidth` px wide (may be below the minimum). */
export function maxSidebarWidth(innerWidth: number): number {
  return innerWidth - MIN_CHART_WIDTH;
}

/** round(max(300, min(w, innerWidth − 320))): in a window narrower than 620 px the minimum wins. */
export function clampSidebarWidth(width: number, innerWidth: number): number {
  return Math.round(Math.max(MIN_SIDEBAR_WIDTH, Math.min(width, maxSidebarWidth(innerWidth))));
}

/** The width to open with: the stored text when it is a positive number, else the default; clamped either way. */
export function initialSidebarWidth(stored: string | null, innerWidth: number): number {
  const value = stored === null ? Number.NaN : Number(stored);
  return clampSidebarWidth(value > 0 ? value : DEFAULT_SIDEBAR_WIDTH, innerWidth);
}

/**
 * The width after a key press on the resize handle, or null for a key that
 * does nothing. Right Arrow grows and Left Arrow shrinks (swapped in a
 * right-to-left document), by 16 px or 64 px with Shift.
 */
export function widthAfterKey(
  width: number,
  key: string,
  shift: boolean,
  rtl: boolean,
  innerWidth: number,
): number | null {
  const grow = rtl ? "ArrowLeft" : "ArrowRight";
  const shrink = rtl ? "ArrowRight" : "ArrowLeft";
  if (key !== grow && key !== shrink) return null;
  const step = shift ? KEY_STEP_SHIFT : KEY_STEP;
  return clampSidebarWidth(width + (key === grow ? step : -step), innerWidth);
}

/**
 * The width while dragging: from the sidebar's left edge to the pointer, or
 * in a right-to-left document from the pointer to its right edge.
 */
export function widthAtPointer(
  pointerX: number,
  sidebar: { left: number; right: number },
  rtl: boolean,
  innerWidth: number,
): number {
  return clampSidebarWidth(rtl ? sidebar.right - pointerX : pointerX - sidebar.left, innerWidth);
}
