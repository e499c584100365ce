import { Fragment } from "react";

import { pathSeparator } from "../app/platform";
import { displayText } from "../lib/path-text";

/** The path cut before each separator but a leading one: "/home/ann" gives "/home" and "/ann". */
export function pathPieces(path: string, separator = pathSeparator): string[] {
  const pieces: string[] = [];
  let start = 0;
  for (let at = path.indexOf(separator, 1); at > 0; at = path.indexOf(separator, at + separator.length)) {
    pieces.push(path.slice(start, at));
    start = at;
  }
  pieces.push(path.slice(start));
  return pieces.filter((p) => p !== "");
}

/**
 * A full path, left to right, that wraps between its components (each later
 * one beginning with the separator) and inside one only when it alone is too
 * long for the line. Bytes of names that are not valid text are shown as "\xHH".
 */
export function PathPieces({ path, className }: { path: string; className?: string }) {
  return (
    <span className={["path-pieces", className].filter(Boolean).join(" ")} dir="ltr">
      {pathPieces(displayText(path)).map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {piece}
        </Fragment>
      ))}
    </span>
  );
}
