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
 * A test of whether a text takes at most `lines` lines in `element`, asked
 * of the page's own layout: an invisible copy of the element's box (its
 * width, font and line breaking) holds each text in turn. Line breaking
 * that lets a line end anywhere is not the canvas's to estimate. Call
 * `done` to remove the copy.
 */
export function linesFit(element: HTMLElement, lines: number): { fits(text: string): boolean; done(): void } {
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
  copy.display = "block";
  copy.boxSizing = "content-box";
  copy.padding = "0";
  copy.width = `${element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)}px`;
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
  ]) {
    copy.setProperty(property, style.getPropertyValue(property));
  }
  element.ownerDocument.body.appendChild(probe);
  probe.textContent = "x";
  const line = probe.getBoundingClientRect().height;
  return {
    fits(text) {
      probe.textContent = text;
      // Half a line of slack: a line of fallback glyphs (a name in Korean) may stand taller.
      return probe.getBoundingClientRect().height <= line * (lines + 0.5);
    },
    done: () => probe.remove(),
  };
}
