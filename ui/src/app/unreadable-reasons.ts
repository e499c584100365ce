// What the page tells of a folder the scan could not measure exactly, by the
// reason the native side gives: the sentence for the folder's own panel, the
// finish notice's counts, one per sentence, and the mark of each folder on
// the way down to one. Pure: no React, no bridge.
import type { ScanFailureReason, UnreadableReason } from "./types";

/** The fields of a display node the sentences are chosen by. */
export interface ReasonFields {
  unreadable: boolean;
  reason?: UnreadableReason;
  unreadable_count: number;
  changed_unreadable_count: number;
  no_descriptor_count: number;
  changed_count: number;
  loop_count: number;
  partly_read_count: number;
}

/**
 * How a folder's panel tells of it. "access": it could not be read, and only
 * elevated rights can help ("Scan as administrator" where offered); the other
 * kinds are mended by scanning again: "moved" (vanished or replaced while the
 * scan reached it), "changed" (read, but folders in it kept moving: its size
 * is as found), "noDescriptor" (no file descriptor came free to open it),
 * "readError" (it could not be read for another reason than access),
 * "partlyRead" (read, but an item in it could not be: its size is as found);
 * and "loop" (a folder above it met again through a loop of links, counted
 * there) is no fault to mend.
 * Null for a folder that was read and measured exactly.
 */
export type FolderNotice = "access" | "moved" | "changed" | "noDescriptor" | "loop" | "readError" | "partlyRead";

export function folderNotice(node: Pick<ReasonFields, "unreadable" | "reason">): FolderNotice | null {
  if (node.reason === "changed_during_scan") return node.unreadable ? "moved" : "changed";
  if (!node.unreadable) return node.reason === "read_error" ? "partlyRead" : null;
  switch (node.reason) {
    case "out_of_descriptors":
      return "noDescriptor";
    case "loop_of_links":
      return "loop";
    case "read_error":
      return "readError";
    default:
      return "access";
  }
}

/**
 * Whether the scanned folder no longer exists: the last answer failed as not
 * found and its root could not be read. Such a root is told as gone, never
 * as a folder that only an administrator could read.
 */
export function rootGone(root: Pick<ReasonFields, "unreadable"> | null, failure: ScanFailureReason | null): boolean {
  return root !== null && root.unreadable && failure === "not_found";
}

/** The panel's sentence for each kind other than "access" (which depends on the sandbox). */
export const FOLDER_NOTICE_KEYS: Record<Exclude<FolderNotice, "access">, string> = {
  moved: "unreadable.folderMoved",
  changed: "unreadable.folderChanged",
  noDescriptor: "unreadable.folderNoDescriptor",
  loop: "unreadable.folderLoop",
  readError: "unreadable.folderReadError",
  partlyRead: "unreadable.folderPartlyRead",
};

/**
 * The finish notice's counts for a subtree: folders that could not be read
 * (their size not included), folders that changed during the scan, read or
 * not, folders no descriptor came free for, loops of links not followed
 * (nothing left out), and folders read in part. A folder counts in one only.
 */
export interface ReasonCounts {
  unread: number;
  changed: number;
  noDescriptor: number;
  loop: number;
  partlyRead: number;
}

export function reasonCounts(node: ReasonFields): ReasonCounts {
  return {
    unread: Math.max(0, node.unreadable_count - node.changed_unreadable_count - node.no_descriptor_count - node.loop_count),
    changed: node.changed_count,
    noDescriptor: node.no_descriptor_count,
    loop: node.loop_count,
    partlyRead: node.partly_read_count,
  };
}

export const NO_REASON_COUNTS: ReasonCounts = { unread: 0, changed: 0, noDescriptor: 0, loop: 0, partlyRead: 0 };

export function sameReasonCounts(a: ReasonCounts, b: ReasonCounts): boolean {
  return REASON_ORDER.every((reason) => a[reason] === b[reason]);
}

/** The finish notice's sentence for each count, with the count as `count`. */
export const REASON_COUNT_KEYS: Record<keyof ReasonCounts, string> = {
  unread: "toast.unreadable",
  changed: "toast.changed",
  noDescriptor: "toast.noDescriptor",
  loop: "toast.loop",
  partlyRead: "toast.partlyRead",
};

/**
 * The counts of the folders below `node`, itself left out, that were not
 * measured exactly: what a folder on the way down to them is marked for, so
 * that each can be found after the finish notice has gone.
 */
export function countsBelow(node: ReasonFields): ReasonCounts {
  const all = reasonCounts(node);
  const own = folderNotice(node);
  return {
    unread: Math.max(0, all.unread - (own === "access" || own === "readError" ? 1 : 0)),
    changed: Math.max(0, all.changed - (own === "moved" || own === "changed" ? 1 : 0)),
    noDescriptor: Math.max(0, all.noDescriptor - (own === "noDescriptor" ? 1 : 0)),
    loop: Math.max(0, all.loop - (own === "loop" ? 1 : 0)),
    partlyRead: Math.max(0, all.partlyRead - (own === "partlyRead" ? 1 : 0)),
  };
}

/** Whether any of `counts` is above 0. */
export function anyCounted(counts: ReasonCounts): boolean {
  return REASON_ORDER.some((reason) => counts[reason] > 0);
}

/** The order the counts are told in, by the finish notice and the marks alike. */
export const REASON_ORDER: readonly (keyof ReasonCounts)[] = ["unread", "changed", "noDescriptor", "partlyRead", "loop"];

/**
 * The text of the mark of a folder that holds folders not measured exactly:
 * "Inside this folder:", then the finish notice's sentence for each count
 * above 0, each on a line of its own. Empty when it holds none.
 */
export function holdsText(counts: ReasonCounts, t: (key: string, options?: Record<string, unknown>) => string): string {
  const told = REASON_ORDER.filter((reason) => counts[reason] > 0);
  if (told.length === 0) return "";
  return [t("sidebar.holdsInexact"), ...told.map((reason) => t(REASON_COUNT_KEYS[reason], { count: counts[reason] }))].join("\n");
}
