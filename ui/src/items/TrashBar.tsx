/** The Recycle Bin flow; it shows itself when items are marked. Built by its own issue. */
export function TrashBar() {
  return null;
}
