// The results sidebar's width: its limits, its stored value and the keyboard
// steps of the resize handle. Pure: the window width and the stored text are
// passed in.
//
// Until the user sets a width with the handle, the sidebar takes a share of
// the window. A width the user set is kept as set: a smaller window narrows
// the sidebar for as long as it is small, and a larger one gives the width
// back.

export const SIDEBAR_WIDTH_KEY = "tessarine.sidebarWidth";
/** The least width the sidebar takes of its own accord (a narrow window clamps it further). */
export const DEFAULT_SIDEBAR_WIDTH = 420;
/** The share of a wide window the sidebar takes of its own accord, up to MAX_DEFAULT_SIDEBAR_WIDTH. */
export const DEFAULT_SIDEBAR_SHARE = 0.3;
export const MAX_DEFAULT_SIDEBAR_WIDTH = 640;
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

/** The width the user set, from the stored text: a positive number, else null (none set). */
export function chosenSidebarWidth(stored: string | null): number | null {
  const value = stored === null ? Number.NaN : Number(stored);
  return value > 0 ? value : null;
}

/**
 * The width shown in a window `innerWidth` px wide: the width the user set,
 * else 30 % of the window between 420 and 640 px; clamped either way.
 */
export function sidebarWidth(chosen: number | null, innerWidth: number): number {
  const own = Math.min(MAX_DEFAULT_SIDEBAR_WIDTH, Math.max(DEFAULT_SIDEBAR_WIDTH, innerWidth * DEFAULT_SIDEBAR_SHARE));
  return clampSidebarWidth(chosen ?? own, innerWidth);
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
