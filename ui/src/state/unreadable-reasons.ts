// What the page tells of a folder the scan could not measure exactly, by the
// reason the native side gives: the sentence for the folder's own panel and
// the finish notice's counts, one per sentence. Pure: no React, no bridge.
import type { UnreadableReason } from "../app/types";

/** The fields of a display node the sentences are chosen by. */
export interface ReasonFields {
  unreadable: boolean;
  reason?: UnreadableReason;
  unreadable_count: number;
  changed_unreadable_count: number;
  no_descriptor_count: number;
  changed_count: number;
}

/**
 * How a folder's panel tells of it. "access": it could not be read, and only
 * elevated rights can help ("Scan as administrator" where offered); the other
 * kinds are mended by scanning again: "moved" (vanished or replaced while the
 * scan reached it), "changed" (read, but folders in it kept moving: its size
 * is as found), "noDescriptor" (no file descriptor came free to open it).
 * Null for a folder that was read and measured exactly.
 */
export type FolderNotice = "access" | "moved" | "changed" | "noDescriptor";

export function folderNotice(node: Pick<ReasonFields, "unreadable" | "reason">): FolderNotice | null {
  if (node.reason === "changed_during_scan") return node.unreadable ? "moved" : "changed";
  if (!node.unreadable) return null;
  return node.reason === "out_of_descriptors" ? "noDescriptor" : "access";
}

/** The panel's sentence for each kind other than "access" (which depends on the sandbox). */
export const FOLDER_NOTICE_KEYS: Record<Exclude<FolderNotice, "access">, string> = {
  moved: "unreadable.folderMoved",
  changed: "unreadable.folderChanged",
  noDescriptor: "unreadable.folderNoDescriptor",
};

/**
 * The finish notice's counts for a subtree: folders that could not be read
 * (their size not included), folders that changed during the scan, read or
 * not, and folders no descriptor came free for. A folder counts in one only.
 */
export interface ReasonCounts {
  unread: number;
  changed: number;
  noDescriptor: number;
}

export function reasonCounts(node: ReasonFields): ReasonCounts {
  return {
    unread: Math.max(0, node.unreadable_count - node.changed_unreadable_count - node.no_descriptor_count),
    changed: node.changed_count,
    noDescriptor: node.no_descriptor_count,
  };
}

export const NO_REASON_COUNTS: ReasonCounts = { unread: 0, changed: 0, noDescriptor: 0 };

export function sameReasonCounts(a: ReasonCounts, b: ReasonCounts): boolean {
  return a.unread === b.unread && a.changed === b.changed && a.noDescriptor === b.noDescriptor;
}

/** The finish notice's sentence for each count, with the count as `count`. */
export const REASON_COUNT_KEYS: Record<keyof ReasonCounts, string> = {
  unread: "toast.unreadable",
  changed: "toast.changed",
  noDescriptor: "toast.noDescriptor",
};
