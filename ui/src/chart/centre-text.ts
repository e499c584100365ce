// The chart centre's two lines, the current node's name above its size,
// fitted into the centre disc: each line at the largest font size that keeps
// it inside the disc at the height it stands, down to the page's smallest
// text size; below that the name is shortened with an ellipsis and the size
// left out (the tooltip and the sidebar still show both). Pure: the caller
// measures text.

import { cutAtEnd, shortenPathMiddle } from "../lib/path-tail";

export const CENTRE_NAME_PX = 12;
export const CENTRE_SIZE_PX = 18;
/** The page's smallest text (the arc labels, the small labels of the lists): nothing in the centre is drawn smaller. */
export const SMALLEST_TEXT_PX = 11;
export const MIN_CENTRE_NAME_PX = SMALLEST_TEXT_PX;
export const MIN_CENTRE_SIZE_PX = SMALLEST_TEXT_PX;
/** Room kept free between the text and the disc's edge, px. */
export const CENTRE_MARGIN_PX = 4;

// Where each line stands: its middle this many em above (name) or below
// (size) the centre (the drawing's dy), and the half height its glyphs may
// take, accents and descenders included.
const NAME_RAISE_EM = 0.7;
const SIZE_LOWER_EM = 0.8;
const HALF_HEIGHT_EM = 0.6;

export interface CentreTexts {
  /** The name as shown: whole, or shortened with an ellipsis; empty when none fits. */
  name: string;
  namePx: number;
  /** The size's font size, or null when the size does not fit at the smallest. */
  sizePx: number | null;
}

/** Width in px of `text` at the font size `px` in the line's own font. */
export type Measure = (text: string, px: number) => number;

/**
 * Fits the name and the size into a disc of `discRadius` px (the radius of
 * its painted area). `isPath`: the name is a path (the scan root), shortened
 * in its middle so that its last component stays; any other name keeps its
 * start.
 */
export function fitCentreTexts(
  discRadius: number,
  name: string,
  size: string,
  measureName: Measure,
  measureSize: Measure,
  isPath: boolean,
  separator: string,
): CentreTexts {
  const radius = discRadius - CENTRE_MARGIN_PX;
  // The width of the disc at `edge` px from its centre.
  const room = (edge: number) => (edge < radius ? 2 * Math.sqrt(radius * radius - edge * edge) : 0);

  let sizePx: number | null = null;
  for (let px = CENTRE_SIZE_PX; px >= MIN_CENTRE_SIZE_PX; px--) {
    if (measureSize(size, px) <= room((SIZE_LOWER_EM + HALF_HEIGHT_EM) * px)) {
      sizePx = px;
      break;
    }
  }

  for (let px = CENTRE_NAME_PX; px >= MIN_CENTRE_NAME_PX; px--) {
    if (measureName(name, px) <= room((NAME_RAISE_EM + HALF_HEIGHT_EM) * px)) return { name, namePx: px, sizePx };
  }
  const px = MIN_CENTRE_NAME_PX;
  const width = room((NAME_RAISE_EM + HALF_HEIGHT_EM) * px);
  const fits = (text: string) => measureName(text, px) <= width;
  return { name: shortenToFit(name, fits, isPath, separator), namePx: px, sizePx };
}

/**
 * The longest form of `text` that `fits`: a path shortened in its middle,
 * then, like any other name, cut at its end; empty when not even an
 * ellipsis fits.
 */
export function shortenToFit(text: string, fits: (text: string) => boolean, isPath: boolean, separator: string): string {
  if (fits(text)) return text;
  const middle = isPath ? shortenPathMiddle(text, separator, fits) : text;
  return cutAtEnd(middle, fits);
}
