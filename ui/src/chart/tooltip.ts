// The text of an arc's native tooltip: what the arc is, an empty line, and
// how big it is; for a folder that holds folders not measured exactly, an
// empty line and their counts.

import { displayText, isolatedPath, nameMarks } from "../lib/path-text";
import { anyCounted, countsBelow, holdsText, type ReasonCounts } from "../app/unreadable-reasons";
import type { ChartNode } from "./types";

/** The counts of the folders below `node` not measured exactly, by reason (see countsBelow). */
export function chartCountsBelow(node: ChartNode): ReasonCounts {
  return countsBelow({
    unreadable: node.unreadable,
    reason: node.reason,
    unreadable_count: node.unreadable_count,
    changed_unreadable_count: node.changed_unreadable_count ?? 0,
    no_descriptor_count: node.no_descriptor_count ?? 0,
    changed_count: node.changed_count ?? 0,
    loop_count: node.loop_count ?? 0,
    partly_read_count: node.partly_read_count ?? 0,
  });
}

/**
 * Whether an arc carries the mark of a folder not measured exactly that its
 * own look does not show: a folder that holds such folders below it, or one
 * read while what is in it kept moving, or read in part. An unreadable
 * folder has a look of its own; files and groups hold no folders.
 */
export function holdsMarked(node: ChartNode): boolean {
  if (node.unreadable || node.is_file || node.group) return false;
  if (node.reason === "changed_during_scan" || node.reason === "read_error") return true;
  return anyCounted(chartCountsBelow(node));
}

/** Looks a text up by key; `count` picks the plural form. */
export type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * Two lines with an empty line between: the path (or the group's text), then
 * the size text. A path holding bytes that are not valid text, or invisible
 * formatting characters such as direction marks, shows them as "\xHH" or
 * "\uHHHH" and says so, each on a line of its own.
 */
export function tooltipText(node: ChartNode, t: Translate, formatSize: (bytes: number) => string): string {
  let what = displayText(node.fullPath);
  if (node.group) {
    const key = node.group === "files" ? "files.otherTooltip" : "items.smallerTooltip";
    what = t(key, { count: node.file_count, folder: isolatedPath(displayText(node.parent?.fullPath ?? "")) });
  } else {
    for (const key of nameMarks(node.fullPath)) what += `\n${t(key)}`;
  }
  const size = node.unreadable ? t("unreadable.unknownMarker") : formatSize(node.displaySize);
  const inside = node.is_file || node.group ? "" : holdsText(chartCountsBelow(node), t);
  return inside === "" ? `${what}\n\n${size}` : `${what}\n\n${size}\n\n${inside}`;
}
