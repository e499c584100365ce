// The width of a text as the page would draw it, measured on a canvas in an
// element's font: for code that fits text itself (shortened paths, the
// chart's centre) rather than leaving it to the layout.

let context: CanvasRenderingContext2D | null = null;

/**
 * Width in px of `text` in `element`'s font, at `fontSizePx` when given
 * (else the element's own size), letter spacing included.
 */
export function textWidth(element: Element, text: string, fontSizePx?: number): number {
  context ??= document.createElement("canvas").getContext("2d");
  if (!context) return 0;
  const style = getComputedStyle(element);
  const size = fontSizePx ?? parseFloat(style.fontSize);
  context.font = `${style.fontStyle} ${style.fontWeight} ${size}px ${style.fontFamily}`;
  const spacing = parseFloat(style.letterSpacing) || 0;
  return context.measureText(text).width + spacing * text.length;
}

/**
 * The width in px of `element`'s content box, unrounded: `clientWidth` is
 * rounded to whole pixels, and a line that fits a box rounded up can take
 * one line more in the box as drawn. Never more than `clientWidth` allows
 * (a scroll bar takes its room).
 */
export function contentWidth(element: HTMLElement): number {
  const style = getComputedStyle(element);
  const borders = parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
  const inner = Math.min(element.clientWidth, element.getBoundingClientRect().width - borders);
  return inner - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
}

/** A test of texts against an element's room, asked of the page's layout; `done` removes what it added to the page. */
export interface FitTest {
  fits(text: string): boolean;
  done(): void;
}

/**
 * An invisible copy of `element`'s text (its font and line breaking) in the
 * page, `width` px wide or as wide as its text when null.
 */
function textCopy(element: HTMLElement, width: number | null): HTMLSpanElement {
  const style = getComputedStyle(element);
  const probe = element.ownerDocument.createElement("span");
  probe.setAttribute("aria-hidden", "true");
  probe.dir = "ltr";
  const copy = probe.style;
  copy.position = "fixed";
  copy.left = "0";
  copy.top = "0";
  copy.visibility = "hidden";
  copy.pointerEvents = "none";
  copy.display = width === null ? "inline-block" : "block";
  copy.boxSizing = "content-box";
  copy.padding = "0";
  if (width !== null) copy.width = `${width}px`;
  for (const property of [
    "font-family",
    "font-size",
    "font-weight",
    "font-style",
    "font-stretch",
    "font-variation-settings",
    "font-feature-settings",
    "letter-spacing",
    "line-height",
    "white-space",
    "word-break",
    "line-break",
    "overflow-wrap",
    "hyphens",
    "hyphenate-character",
  ]) {
    copy.setProperty(property, style.getPropertyValue(property));
  }
  if (width === null) copy.whiteSpace = "pre";
  element.ownerDocument.body.appendChild(probe);
  return probe;
}

/**
 * A test of whether a text, on one line, is at most `room` px wide in
 * `element`'s font, asked of the page's layout rather than of a canvas: the
 * two disagree by a few pixels in a long line where the toolkit scales the
 * text (a WebKitGTK window at a text scale of 2 drew a path narrower than
 * the canvas measured it, and it was shortened with room to spare).
 */
export function lineFits(element: HTMLElement, room: number): FitTest {
  const probe = textCopy(element, null);
  return {
    fits(text) {
      probe.textContent = text;
      return probe.getBoundingClientRect().width <= room;
    },
    done: () => probe.remove(),
  };
}

/**
 * A test of whether a text takes at most `lines` lines in `element`, asked
 * of the page's own layout: an invisible copy of the element's box (its
 * width, font and line breaking) holds each text in turn. Line breaking
 * that lets a line end anywhere is not the canvas's to estimate. `fill` puts
 * a text in the copy as the element draws it (as plain text by default).
 */
export function linesFit(
  element: HTMLElement,
  lines: number,
  fill: (copy: HTMLElement, text: string) => void = (copy, text) => {
    copy.textContent = text;
  },
): FitTest {
  const probe = textCopy(element, contentWidth(element));
  fill(probe, "x");
  const line = probe.getBoundingClientRect().height;
  return {
    fits(text) {
      fill(probe, text);
      // Half a line of slack: a line of fallback glyphs (a name in Korean) may stand taller.
      return probe.getBoundingClientRect().height <= line * (lines + 0.5);
    },
    done: () => probe.remove(),
  };
}
