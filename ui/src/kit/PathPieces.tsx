import { Fragment, useLayoutEffect, useRef, useState, type RefObject } from "react";

import { pathSeparator } from "../app/platform";
import { ELLIPSIS } from "../lib/path-tail";
import { displayText, WRITTEN_OUT_PATTERN } from "../lib/path-text";
import { joinsLetters } from "../lib/text-script";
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

// Where a word already ends a part of itself: after a punctuation mark or a
// symbol ("_", "-", "."), and around a character written out ("\xFF",
// "\u200E", as displayText writes them), which is never split.
const WORD_PARTS = new RegExp(`${WRITTEN_OUT_PATTERN}|[^\\p{P}\\p{S}]+(?:(?!${WRITTEN_OUT_PATTERN})[\\p{P}\\p{S}])?|[\\p{P}\\p{S}]`, "gu");

/** The parts of a word, cut where it already ends a part of itself (WORD_PARTS). */
function wordParts(word: string): string[] {
  return word.match(WORD_PARTS) ?? [word];
}

/**
 * A part too long for a line, breakable between its characters, but never
 * between two letters of a script whose letters join (Arabic...): a break
 * there would draw each letter in its isolated form. A run of such letters
 * longer than a line is left to the stylesheet, which breaks it as drawn.
 */
function breakableRun(part: string): string {
  let out = "";
  let previous = "";
  for (const { segment } of graphemes.segment(part)) {
    if (previous !== "" && !(joinsLetters(previous) && joinsLetters(segment))) out += SOFT_HYPHEN;
    out += segment;
    previous = segment;
  }
  return out;
}

/**
 * A piece too long for a line of its own, as it is drawn: it breaks at its
 * spaces; a word of it that `fits` says is longer than a line also where it
 * already ends a part of itself (after "_", "-", ".", around "\xFF"), and a
 * part longer than a line between its characters, except between two
 * joining letters, each at a soft hyphen put there, where it shows the
 * stylesheet's wrap mark in place of a hyphen. Names hold no soft hyphens of
 * their own: `displayText` writes those out.
 */
export function breakablePiece(piece: string, fits: (word: string) => boolean): string {
  return piece
    .split(" ")
    .map((word) =>
      word === "" || fits(word)
        ? word
        : wordParts(word)
            .map((part) => (fits(part) ? part : breakableRun(part)))
            .join(SOFT_HYPHEN),
    )
    .join(" ");
}

/** The text a drawn path reads as: without the soft hyphens a long piece is drawn with. */
export function piecesText(drawn: string): string {
  return drawn.replaceAll(SOFT_HYPHEN, "");
}

/**
 * The attribute of an element that draws a path, perhaps shortened: the
 * whole path as text (displayText). A selection that takes in any of a path
 * drawn shortened copies the whole path in its place.
 */
export const WHOLE_PATH_ATTRIBUTE = "data-whole-path";

/**
 * `selected` (the text of `range`) with the part of each path drawn
 * shortened in `range` (the elements `shortened`, in document order) that
 * takes in its ellipsis replaced by the whole path; null when it holds none.
 */
export function wholePathsIn(selected: string, range: Range, shortened: readonly Element[]): string | null {
  let text = selected;
  let from = 0;
  let changed = false;
  for (const element of shortened) {
    if (!range.intersectsNode(element)) continue;
    const part = element.ownerDocument.createRange();
    part.selectNodeContents(element);
    if (range.compareBoundaryPoints(Range.START_TO_START, part) > 0) part.setStart(range.startContainer, range.startOffset);
    if (range.compareBoundaryPoints(Range.END_TO_END, part) < 0) part.setEnd(range.endContainer, range.endOffset);
    const drawn = part.toString();
    // Only a part that takes in what the page put in (the ellipsis) stands
    // for the whole path; a name selected as drawn is copied as it is.
    const at = drawn.includes(ELLIPSIS) ? text.indexOf(drawn, from) : -1;
    if (at < 0) continue;
    const whole = element.getAttribute(WHOLE_PATH_ATTRIBUTE) ?? drawn;
    text = text.slice(0, at) + whole + text.slice(at + drawn.length);
    from = at + whole.length;
    changed = true;
  }
  return changed ? text : null;
}

/**
 * Copies what is selected as it reads, so that what the page puts into a
 * path it draws never reaches the clipboard: a path drawn shortened (with
 * "…" for what did not fit) is copied whole, and the soft hyphens a long
 * piece is drawn with are left out. A selection in a path, or one that
 * holds any, is written as plain text. Others are left to the page's own
 * copy.
 */
function copyAsRead(event: ClipboardEvent): void {
  const selection = document.getSelection();
  const selected = selection?.toString() ?? "";
  const inPath = (node: Node | null | undefined) =>
    (node instanceof Element ? node : node?.parentElement)?.closest(`.path-pieces, [${WHOLE_PATH_ATTRIBUTE}]`) != null;
  if (!selection || selected === "" || !event.clipboardData) return;
  const shortened = [...document.querySelectorAll(`[${WHOLE_PATH_ATTRIBUTE}]`)].filter(
    (element) => piecesText(element.textContent ?? "") !== element.getAttribute(WHOLE_PATH_ATTRIBUTE),
  );
  const whole = selection.rangeCount === 1 && shortened.length > 0 ? wholePathsIn(selected, selection.getRangeAt(0), shortened) : null;
  if (whole === null && !selected.includes(SOFT_HYPHEN) && !inPath(selection.anchorNode) && !inPath(selection.focusNode)) return;
  event.clipboardData.setData("text/plain", piecesText(whole ?? selected));
  event.preventDefault();
}
if (typeof document !== "undefined") document.addEventListener("copy", copyAsRead);

/** A piece of a path as drawn: `text` is the piece itself, or its breakable form when `long`. */
export interface DrawnPiece {
  text: string;
  long: boolean;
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

/** The pieces as drawn in `element`: those wider, on one line in its font, than the lines they stand on are long. */
function drawnPieces(element: HTMLElement, pieces: string[]): DrawnPiece[] {
  const plain = pieces.map((text) => ({ text, long: false }));
  const room = contentWidth(lineBox(element));
  if (room <= 0) return plain;
  const test = lineFits(element, room);
  try {
    return pieces.map((piece) => (test.fits(piece) ? { text: piece, long: false } : { text: breakablePiece(piece, test.fits), long: true }));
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
  element.classList.add("path-pieces");
  const nodes = drawnPieces(element, pathPieces(text)).flatMap((piece, i) => {
    const span = document.createElement("span");
    span.className = piece.long ? "path-piece long" : "path-piece";
    span.textContent = piece.text;
    return i === 0 ? [span] : [document.createElement("wbr"), span];
  });
  element.replaceChildren(...nodes);
}

/**
 * The pieces of `text` (already legible) as drawn in the element
 * `container`: those longer than it is wide breakable; measured again when
 * the text or the container's size changes. Call it in the component that
 * owns the container, whose ref is set before that component's layout
 * effects run.
 */
export function useDrawnPieces(container: RefObject<HTMLElement | null>, text: string): readonly DrawnPiece[] {
  const [drawn, setDrawn] = useState<{ text: string; pieces: readonly DrawnPiece[] } | null>(null);
  useLayoutEffect(() => {
    const element = container.current;
    // A path on one line (PathText's) has no pieces to measure.
    if (!element || text === "") return;
    const measure = () => {
      const next = drawnPieces(element, pathPieces(text));
      setDrawn((old) =>
        old?.text === text && old.pieces.length === next.length && old.pieces.every((p, i) => p.text === next[i].text && p.long === next[i].long)
          ? old
          : { text, pieces: next },
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(lineBox(element));
    return () => observer.disconnect();
  }, [container, text]);
  // Until measured, every piece is drawn whole.
  return drawn?.text === text ? drawn.pieces : pathPieces(text).map((piece) => ({ text: piece, long: false }));
}

/**
 * The pieces of a path, each whole piece a box of its own that a line ends
 * around, a long one running on as text that breaks at its spaces (see the
 * stylesheet); a line may end between any two.
 */
export function PathPieceList({ pieces }: { pieces: readonly DrawnPiece[] }) {
  return (
    <>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          <span className={piece.long ? "path-piece long" : "path-piece"}>{piece.text}</span>
        </Fragment>
      ))}
    </>
  );
}

/**
 * A full path, left to right, that breaks onto a new line only at a
 * separator (each later component beginning with it), and inside a
 * component only when it alone is longer than the line: at its spaces, and
 * inside a word longer than the line with a wrap mark. Bytes of names that are not valid text are shown as "\xHH".
 */
export function PathPieces({ path, className }: { path: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const text = displayText(path);
  const pieces = useDrawnPieces(ref, text);
  return (
    <span ref={ref} className={["path-pieces", className].filter(Boolean).join(" ")} dir="ltr">
      <PathPieceList pieces={pieces} />
    </span>
  );
}
