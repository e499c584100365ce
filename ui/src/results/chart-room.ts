// The chart's room in its block when notices float over the block's bottom
// (the scan toast, the marked-items bar): the chart stays clear of them. It
// keeps its place and size while it clears them where it stands, moves up
// when it does not, and shrinks only when the room above them is lower than
// the block is wide. Pure: sizes in CSS px.

/** Free space kept between the chart's edge and the highest notice. */
export const CHART_NOTICE_GAP_PX = 8;

/**
 * The part of a block's height that notices cover: `stackTop` px above the
 * window's bottom edge (0: no notice) over a block whose bottom stands
 * `blockGap` px above that edge, with the gap kept free; 0 when they cover none.
 */
export function coveredHeight(stackTop: number, blockGap: number): number {
  if (stackTop <= 0) return 0;
  return Math.max(0, stackTop - blockGap + CHART_NOTICE_GAP_PX);
}

/**
 * The height of the chart's box, standing at the top of a block `width` ×
 * `height` whose lowest `covered` px it must keep clear of. The chart is a
 * circle as large as its box's smaller side, centred in the box: a box of
 * the block's height leaves the chart where the whole block would put it; a
 * lower box lifts its centre (and, lower than the block's width, shrinks it)
 * until the circle ends where the covered part begins.
 */
export function chartBoxHeight(width: number, height: number, covered: number): number {
  if (covered <= 0) return height;
  const free = Math.max(0, height - covered);
  const diameter = Math.min(width, free);
  return Math.max(0, Math.min(height, 2 * free - diameter));
}
