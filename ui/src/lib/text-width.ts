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
