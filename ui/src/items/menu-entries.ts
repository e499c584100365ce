// The entries of the item menu, in their fixed order, for one item in one
// deletion state. Pure: the caller shows them (natively, or hands them to
// the test hook).
import type { TrashState } from "./trash-state";

/** `files` is a synthetic group child (a folder's own files or its folded rest). */
export type ItemKind = "folder" | "file" | "files";

export interface ItemMenuEntry {
  text: string;
  enabled: boolean;
  /** Runs when the entry is chosen; does nothing on a disabled entry. */
  action: () => void;
  /** The entry deletes: it gets the red delete icon. */
  destructive?: true;
  separatorAfter?: true;
  /** The explanation entry: it gets the sparkles icon. */
  ai?: true;
}

/** What the entries do; each takes the target path. */
export interface ItemMenuHandlers {
  explain(path: string): void;
  /** Absent when the item cannot be previewed. */
  preview?(path: string): void;
  /** Absent unless Steam manages the item. */
  manage?(path: string): void;
  exclude(path: string): void;
  openFinder(path: string): void;
  mark(path: string): void;
  unmark(path: string): void;
}

export interface MenuEnvironment {
  t: (key: string, options?: Record<string, unknown>) => string;
  fileManagerLabelKey: string;
  track: (name: string, properties: Record<string, unknown>) => void;
  copyText: (text: string) => void;
}

const nothing = () => {};

export function itemMenuEntries(
  target: string,
  kind: ItemKind,
  state: TrashState,
  handlers: ItemMenuHandlers,
  { t, fileManagerLabelKey, track, copyText }: MenuEnvironment,
): ItemMenuEntry[] {
  const entries: ItemMenuEntry[] = [];
  switch (state.state) {
    case "can-mark":
      entries.push({ text: t("contextMenu.markForDeletion"), enabled: true, action: () => handlers.mark(target), destructive: true, separatorAfter: true });
      break;
    case "marked":
      entries.push({ text: t("contextMenu.unmark"), enabled: true, action: () => handlers.unmark(target), separatorAfter: true });
      break;
    case "inside-marked":
      entries.push({ text: t("contextMenu.insideMarked"), enabled: false, action: nothing, separatorAfter: true });
      break;
    case "blocked":
      entries.push({ text: t("contextMenu.cantTrash", { reason: state.reason }), enabled: false, action: nothing, separatorAfter: true });
      break;
    case "none":
      break;
  }
  const { preview, manage } = handlers;
  if (kind === "file" && preview) entries.push({ text: t("contextMenu.preview"), enabled: true, action: () => preview(target) });
  if (manage) entries.push({ text: t("contextMenu.openSteam"), enabled: true, action: () => manage(target) });
  if (kind !== "files") {
    entries.push({ text: t("ai.explain"), enabled: true, action: () => handlers.explain(target), ai: true, separatorAfter: true });
    entries.push({ text: t("contextMenu.exclude"), enabled: true, action: () => handlers.exclude(target) });
  }
  const sent = (action: string) =>
    track("action_clicked", { screen: "results", action, source: "context_menu", item_kind: kind });
  entries.push({
    text: t(fileManagerLabelKey),
    enabled: true,
    action: () => {
      sent("show_in_file_manager");
      handlers.openFinder(target);
    },
  });
  entries.push({
    text: t("contextMenu.copyPath"),
    enabled: true,
    action: () => {
      sent("copy_path");
      copyText(target);
    },
  });
  return entries;
}
