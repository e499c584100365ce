import { useRef } from "react";

import { pathSeparator } from "../app/platform";
import { fillPathPieces, PathPieceList, useDrawnPieces, WHOLE_PATH_ATTRIBUTE } from "./PathPieces";
import { shortenPathComponents, shortenPathMiddle } from "../lib/path-tail";
import { displayText } from "../lib/path-text";
import { lineFits, linesFit } from "../lib/text-width";
import { useFittedText } from "../lib/use-fitted-text";

export interface PathTextProps {
  path: string;
  /** Classes of the line itself (its font, colour, size). */
  className?: string;
  /** The most lines the path takes, broken as `PathPieces` breaks it; 1 by default. */
  lines?: number;
}

/**
 * A path on one line (or on `lines` lines, broken only at separators and
 * inside a component only when it alone is longer than a line, as
 * `PathPieces` breaks it), left to right. When it is too long the part
 * before the last component is shortened with an ellipsis in the middle (on
 * several lines by whole components), so the folder's own name stays
 * visible; on one line the last component is cut at its end only when it
 * alone does not fit, on several in its middle (so that a name of any length
 * keeps to the lines). The full path is the
 * tooltip, and what a copy takes of a shortened path (PathPieces). Bytes of
 * names that are not valid text are shown as "\xHH".
 */
export function PathText({ path: native, className, lines = 1 }: PathTextProps) {
  const path = displayText(native);
  const ref = useRef<HTMLSpanElement>(null);
  const shown = useFittedText(ref, path, lines, (element, room) => {
    const box = lines === 1 ? lineFits(element, room) : linesFit(element, lines, fillPathPieces);
    try {
      // On one line as much of the path as fits, the stylesheet's ellipsis
      // cutting a last component too long alone; over several lines, which
      // break only at separators and spaces, whole components, and the
      // last one cut in its middle only where it alone takes more.
      return (lines === 1 ? shortenPathMiddle : shortenPathComponents)(path, pathSeparator, box.fits);
    } finally {
      box.done();
    }
  });
  const pieces = useDrawnPieces(ref, lines > 1 ? shown : "");

  return (
    <span
      ref={ref}
      className={["path-text", lines > 1 && "path-text-lines path-pieces", className].filter(Boolean).join(" ")}
      dir="ltr"
      title={path}
      {...{ [WHOLE_PATH_ATTRIBUTE]: path }}
    >
      {lines > 1 ? <PathPieceList pieces={pieces} /> : shown}
    </span>
  );
}
