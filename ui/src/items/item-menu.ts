// `openItemMenu`: the item menu of a chart arc or a list row. The menu itself
// (its entries, the deletion states and the native pop-up) is built by its
// own issue; until then opening it does nothing.

/** Where the menu opens: a pointer event, or a made-up one under a row or button. */
export interface MenuPoint {
  clientX: number;
  clientY: number;
}

export function openItemMenu(_at: MenuPoint, _path: string): Promise<void> {
  return Promise.resolve();
}
