import { useLayoutEffect, useRef, useState } from "react";

import { pathSeparator } from "../app/platform";
import { shortenPathMiddle } from "../lib/path-tail";
import { displayText } from "../lib/path-text";
import { linesFit, textWidth } from "../lib/text-width";

export interface PathTextProps {
  path: string;
  /** Classes of the line itself (its font, colour, size). */
  className?: string;
  /** The most lines the path takes, broken at any character; 1 by default. */
  lines?: number;
}

/**
 * A path on one line (or `lines` lines), left to right, as one text. When it is too long the
 * part before the last component is shortened with an ellipsis in the
 * middle, so the folder's own name stays visible; the last component is cut
 * at its end only when it alone does not fit. The full path is the tooltip.
 * Bytes of names that are not valid text are shown as "\xHH".
 */
export function PathText({ path: native, className, lines = 1 }: PathTextProps) {
  const path = displayText(native);
  const ref = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(path);

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const fit = () => {
      // Half a pixel for rounding between the canvas and the layout.
      const room = element.clientWidth - 0.5;
      if (room <= 0) return setShown(path);
      if (lines === 1) return setShown(shortenPathMiddle(path, pathSeparator, (text) => textWidth(element, text) <= room));
      const box = linesFit(element, lines);
      try {
        setShown(shortenPathMiddle(path, pathSeparator, box.fits));
      } finally {
        box.done();
      }
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    // Widths measured before the page's fonts arrived are wrong.
    let live = true;
    void document.fonts?.ready.then(() => live && fit());
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [path, lines]);

  return (
    <span
      ref={ref}
      className={["path-text", lines > 1 && "path-text-lines", className].filter(Boolean).join(" ")}
      style={lines > 1 ? { WebkitLineClamp: lines } : undefined}
      dir="ltr"
      title={path}
    >
      {shown}
    </span>
  );
}
