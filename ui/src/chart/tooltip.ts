// The text of an arc's native tooltip: what the arc is, an empty line, and
// how big it is.

import { displayText, nameMarks } from "../lib/path-text";
import type { ChartNode } from "./types";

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
    what = t(key, { count: node.file_count, folder: displayText(node.parent?.fullPath ?? "") });
  } else {
    for (const key of nameMarks(node.fullPath)) what += `\n${t(key)}`;
  }
  const size = node.unreadable ? t("unreadable.unknownMarker") : formatSize(node.displaySize);
  return `${what}\n\n${size}`;
}
