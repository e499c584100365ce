import { useLayoutEffect, useRef, useState, type RefObject } from "react";

import { pathSeparator } from "../app/platform";
import { displayText } from "../lib/path-text";
import { contentWidth, lineFits } from "../lib/text-width";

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

const SOFT_HYPHEN = "\u00ad";
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * A piece too long for a line of its own, as it is drawn: its spaces no
 * place to end a line (no-break spaces), and a soft hyphen between each two
 * characters, where it breaks showing the stylesheet's wrap mark in place of
 * a hyphen. Names hold no soft hyphens of their own: `displayText` writes
 * those out.
 */
export function breakablePiece(piece: string): string {
  return Array.from(graphemes.segment(piece.replaceAll(" ", "\u00a0")), (g) => g.segment).join(SOFT_HYPHEN);
}

/** The text a drawn path reads as: without the soft hyphens and no-break spaces a long piece is drawn with. */
export function piecesText(drawn: string): string {
  return drawn.replaceAll(SOFT_HYPHEN, "").replaceAll("\u00a0", " ");
}

/**
 * The box whose lines the pieces in `element` stand on: the element, or,
 * when it is laid out inline (a path followed by more text), the nearest
 * box around it.
 */
function lineBox(element: HTMLElement): HTMLElement {
  let box: HTMLElement = element;
  while (box.parentElement && getComputedStyle(box).display === "inline") box = box.parentElement;
  return box;
}

/** The indices of the pieces wider, on one line in `element`'s font, than the lines they stand on. */
function longPieces(element: HTMLElement, pieces: string[]): number[] {
  const room = contentWidth(lineBox(element));
  if (room <= 0) return [];
  const test = lineFits(element, room);
  try {
    return pieces.flatMap((piece, i) => (test.fits(piece) ? [] : [i]));
  } finally {
    test.done();
  }
}

/**
 * Fills `element` with the pieces of `text` (already legible) as
 * `PathPieces` draws them at its width, for a copy that measures them.
 */
export function fillPathPieces(element: HTMLElement, text: string): void {
  const document = element.ownerDocument;
  const pieces = pathPieces(text);
  element.classList.add("path-pieces");
  const spans = pieces.map((piece) => {
    const span = document.createElement("span");
    span.className = "path-piece";
    span.textContent = piece;
    return span;
  });
  element.replaceChildren(...spans);
  for (const i of longPieces(element, pieces)) {
    spans[i].classList.add("long");
    spans[i].textContent = breakablePiece(pieces[i]);
  }
}

/**
 * Which pieces of `text` (already legible) are longer than the element
 * `container` is wide, to be drawn breakable; measured again when the text
 * or the container's size changes. Call it in the component that owns the
 * container, whose ref is set before that component's layout effects run.
 */
export function useLongPieces(container: RefObject<HTMLElement | null>, text: string): readonly number[] {
  const [long, setLong] = useState<readonly number[]>([]);
  useLayoutEffect(() => {
    const element = container.current;
    // A path on one line (PathText's) has no pieces to measure.
    if (!element || text === "") return;
    const measure = () => {
      const next = longPieces(element, pathPieces(text));
      setLong((old) => (old.length === next.length && old.every((v, i) => v === next[i]) ? old : next));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(lineBox(element));
    return () => observer.disconnect();
  }, [container, text]);
  return long;
}

/**
 * The pieces of `text` (already legible), each a box of its own that a line
 * ends around (see the stylesheet); those in `long` drawn breakable
 * (`breakablePiece`).
 */
export function PathPieceList({ text, long }: { text: string; long: readonly number[] }) {
  return (
    <>
      {pathPieces(text).map((piece, i) =>
        long.includes(i) ? (
          <span key={i} className="path-piece long">
            {breakablePiece(piece)}
          </span>
        ) : (
          <span key={i} className="path-piece">
            {piece}
          </span>
        ),
      )}
    </>
  );
}

/**
 * A full path, left to right, that breaks onto a new line only at a
 * separator (each later component beginning with it), and inside a
 * component only when it alone is longer than the line, with a wrap mark at
 * each break. Bytes of names that are not valid text are shown as "\xHH".
 */
export function PathPieces({ path, className }: { path: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const text = displayText(path);
  const long = useLongPieces(ref, text);
  return (
    <span ref={ref} className={["path-pieces", className].filter(Boolean).join(" ")} dir="ltr">
      <PathPieceList text={text} long={long} />
    </span>
  );
}
