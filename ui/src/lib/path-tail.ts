// A path cut into the part that may be shortened and its last component, for
// lines that shorten long paths in the middle; the last component is cut
// only when it alone takes more room than there is.
import { WRITTEN_OUT_PATTERN } from "./path-text";

/**
 * `head` is everything up to and including the separator before the last
 * component, `tail` the last component with any separator that ends the path
 * ("/home/ann/" gives "/home/" and "ann/"). A path without a separator before
 * its last component is all tail ("/", "C:\", "notes").
 */
export function splitPathTail(path: string, separator: string): { head: string; tail: string } {
  let end = path.length;
  while (end > 0 && path.endsWith(separator, end)) end -= separator.length;
  const cut = end > 0 ? path.lastIndexOf(separator, end - 1) : -1;
  if (cut < 0 || cut + separator.length >= end) return { head: "", tail: path };
  return { head: path.slice(0, cut + separator.length), tail: path.slice(cut + separator.length) };
}

/**
 * The largest n in [0, most] for which `holds(n)`, by halving; 0 when it
 * holds for no larger one. `holds` must hold for every n below one it holds
 * for.
 */
function largestFitting(most: number, holds: (n: number) => boolean): number {
  let low = 0;
  let high = most;
  // Invariant: the answer lies in [low, high].
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (holds(mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** What stands in for the cut part of a shortened path. */
export const ELLIPSIS = "…";

/**
 * The path as it fits the room that `fits` tells of: whole when it fits;
 * else the longest start of the head, an ellipsis and the whole last
 * component; else an ellipsis and the last component, which the caller then
 * cuts at its end. `fits` must hold for a text whenever it holds for a longer
 * one.
 */
export function shortenPathMiddle(path: string, separator: string, fits: (text: string) => boolean): string {
  if (fits(path)) return path;
  const { head, tail } = splitPathTail(path, separator);
  const shortened = (keep: number) => head.slice(0, keep) + ELLIPSIS + tail;
  if (head.length === 0 || !fits(shortened(0))) return ELLIPSIS + tail;
  return shortened(largestFitting(head.length - 1, (keep) => fits(shortened(keep))));
}

/**
 * The path as it fits the room that `fits` tells of, shortened by whole
 * components, for lines that break only at separators and spaces: whole
 * when it fits; else the most leading components that fit, an ellipsis in
 * place of those after them, and the last component ("/home/ann/…/archive").
 * When not even the first such form fits ("/…/archive"), or the path has no
 * component to leave out, the last component too is cut in its middle
 * ("/…/arc…ive"), so that no name takes more room than is given. `fits`
 * must hold for a text whenever it holds for a shorter form of it.
 */
export function shortenPathComponents(path: string, separator: string, fits: (text: string) => boolean): string {
  if (fits(path)) return path;
  const { head, tail } = splitPathTail(path, separator);
  // Where each separator of the head ends: a form keeps the head up to one of them.
  const ends: number[] = [];
  for (let at = head.indexOf(separator); at >= 0 && at + separator.length < head.length; at = head.indexOf(separator, at + separator.length)) {
    ends.push(at + separator.length);
  }
  const lead = ends.length === 0 ? head : head.slice(0, ends[0]) + ELLIPSIS + separator;
  if (ends.length === 0 || !fits(lead + tail)) return lead + cutInMiddle(tail, (text) => fits(lead + text));
  const shortened = (i: number) => head.slice(0, ends[i]) + ELLIPSIS + separator + tail;
  return shortened(largestFitting(ends.length - 1, (i) => fits(shortened(i))));
}

// A byte written out ("\xFF") or an invisible character ("\u200E",
// "\u{E0001}") as displayText writes them: one unit, never cut.
const WRITTEN_OUT = new RegExp(WRITTEN_OUT_PATTERN, "gu");
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** The units of a shown name that a cut keeps or leaves whole: written-out characters and graphemes. */
function textUnits(text: string): string[] {
  const units: string[] = [];
  let from = 0;
  const plain = (end: number) => {
    for (const g of graphemes.segment(text.slice(from, end))) units.push(g.segment);
  };
  for (const match of text.matchAll(WRITTEN_OUT)) {
    plain(match.index);
    units.push(match[0]);
    from = match.index + match[0].length;
  }
  plain(text.length);
  return units;
}

/**
 * `text` with as many of its units (graphemes, characters written out) as
 * `fits`, half from its start and half from its end, and an ellipsis in
 * place of those between; the text itself when it fits, the ellipsis alone
 * when nothing more does. `fits` must hold for a text whenever it holds for
 * a longer one.
 */
export function cutInMiddle(text: string, fits: (text: string) => boolean): string {
  if (fits(text)) return text;
  const units = textUnits(text);
  const kept = (n: number) => units.slice(0, Math.ceil(n / 2)).join("") + ELLIPSIS + units.slice(units.length - Math.floor(n / 2)).join("");
  return kept(largestFitting(units.length - 1, (n) => fits(kept(n))));
}

/**
 * The longest beginning of `text` (whole characters) that `fits` with an
 * ellipsis after it; the text itself when it fits, empty when not even the
 * ellipsis does. `fits` must hold for a text whenever it holds for a longer one.
 */
export function cutAtEnd(text: string, fits: (text: string) => boolean): string {
  if (fits(text)) return text;
  if (!fits(ELLIPSIS)) return "";
  const chars = Array.from(text);
  const cut = (n: number) => chars.slice(0, n).join("") + ELLIPSIS;
  return cut(largestFitting(chars.length, (n) => fits(cut(n))));
}
