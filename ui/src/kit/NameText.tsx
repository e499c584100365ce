import { useRef } from "react";

import { cutInMiddle } from "../lib/path-tail";
import { displayText } from "../lib/path-text";
import { lineFits, linesFit } from "../lib/text-width";
import { useFittedText } from "../lib/use-fitted-text";
import { WHOLE_PATH_ATTRIBUTE } from "./PathPieces";

export interface NameTextProps {
  /** The name as the native side sends it. */
  name: string;
  /** Classes of the text itself (its font, colour, size). */
  className?: string;
  /** The most lines the name takes; 2 by default. */
  lines?: number;
}

/**
 * A name (of a file or folder, not a path) in its own direction, on at most
 * `lines` lines: broken at its spaces, and anywhere inside a word longer
 * than a line, the letters of a joining script joined on each line. A name
 * longer than that is cut in its middle, so that its start and its end (a
 * file's extension) stay; the whole name is the tooltip, and what a copy of
 * it takes. Bytes that are not valid text are shown as "\xHH", each never
 * cut apart.
 */
export function NameText({ name: native, className, lines = 2 }: NameTextProps) {
  const name = displayText(native);
  const ref = useRef<HTMLSpanElement>(null);
  const shown = useFittedText(ref, name, lines, (element, room) => {
    const box = lines === 1 ? lineFits(element, room) : linesFit(element, lines);
    try {
      return cutInMiddle(name, box.fits);
    } finally {
      box.done();
    }
  });
  return (
    <span
      ref={ref}
      className={["name-text", lines === 1 && "name-text-line", className].filter(Boolean).join(" ")}
      dir="auto"
      title={name}
      {...{ [WHOLE_PATH_ATTRIBUTE]: name }}
    >
      {shown}
    </span>
  );
}
