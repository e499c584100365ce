// The item menu of a chart arc, a list row or a suggestion: a native pop-up
// with the item's deletion entry and its actions. Each opening computes a
// fresh deletion state and fresh item actions; nothing is kept between menus
// but the icons.
import { analytics } from "../app/analytics";
import { backendApi } from "../app/api";
import { errorText } from "../app/errors";
import { messageDialog, popupMenu, writeClipboardText, type PopupMenuItem } from "../app/framework";
import { openFailure } from "../app/open-failure";
import { fileManagerLabelKey } from "../app/platform";
import type { ItemActions } from "../app/types";
import { t } from "../i18n";
import { SPARKLES_PATH } from "../lib/icons";
import { openFailureAtom, processedTreeSelector } from "../state/atoms";
import { markPath, openExplanation, pageStore, requestHide, unmarkPath } from "../state/page";
import { itemMenuEntries, type ItemKind, type ItemMenuEntry, type ItemMenuHandlers } from "./menu-entries";
import { createTrashStateOf, type TrashState } from "./trash-state";

/** Where the menu opens: a pointer event, or a made-up one under a row or button. */
export interface MenuPoint {
  clientX: number;
  clientY: number;
  preventDefault?: () => void;
}

/** The page's global that, when it holds a function, receives the entries instead of a native menu. */
export const MENU_HOOK = "__TESSARINE_E2E_MENU__";
type MenuHook = (target: string, kind: ItemKind, entries: ItemMenuEntry[]) => void;

const menuHook = (): MenuHook | null => {
  const hook = (globalThis as Record<string, unknown>)[MENU_HOOK];
  return typeof hook === "function" ? (hook as MenuHook) : null;
};

/** The deletion state of a path in the page's current tree and marks. */
export const trashStateOf = createTrashStateOf({ store: pageStore, api: backendApi, t });

const NO_ACTIONS: ItemActions = { can_preview: false, managed_by: null };

/** An error of a menu action: a native error dialog, or the page's alert while the test hook is set. */
function showError(text: string): void {
  if (menuHook()) {
    window.alert(text);
    return;
  }
  messageDialog(text, "error").catch((error: unknown) => console.warn("Couldn't show the error", error));
}

/** Shows `path` in the file manager; a failure is told in the page (OpenFailureNotice). */
export function showInFileManager(path: string): void {
  backendApi.openPath(path).then(
    () => pageStore.set(openFailureAtom, null),
    (failure: unknown) => pageStore.set(openFailureAtom, openFailure(errorText(failure))),
  );
}

export async function openItemMenu(at: MenuPoint, path: string): Promise<void> {
  at.preventDefault?.();
  const node = pageStore.get(processedTreeSelector)?.nodesByFullPath.get(path);
  const kind: ItemKind = node?.group !== undefined ? "files" : node?.is_file ? "file" : "folder";
  analytics.track("action_clicked", { screen: "results", action: "open_item_menu", item_kind: kind });

  const [state, actions] = await Promise.all([
    trashStateOf(path),
    kind === "files" ? Promise.resolve(NO_ACTIONS) : backendApi.itemActions(path).catch(() => NO_ACTIONS),
  ]);
  // Every entry of a group child's menu acts on its folder.
  const target = kind === "files" && node?.parent ? node.parent.fullPath : path;

  const handlers: ItemMenuHandlers = {
    explain: openExplanation,
    exclude: requestHide,
    openFinder: showInFileManager,
    mark: (p) => markPath(p, "context_menu"),
    unmark: (p) => unmarkPath(p, "context_menu"),
  };
  if (actions.can_preview) {
    handlers.preview = (p) => void backendApi.previewPath(p).catch(() => showError(t("fileActions.previewFailed")));
  }
  if (actions.managed_by === "Steam") {
    handlers.manage = (p) => void backendApi.openManaged(p).catch(() => showError(t("fileActions.managerFailed")));
  }
  await showItemMenu(at, target, kind, state, handlers);
}

/**
 * Builds the entries and hands them to the test hook, or pops the native menu
 * up at the point. Resolves once the menu is requested; the chosen entry's
 * action runs when the menu answers.
 */
export async function showItemMenu(
  at: MenuPoint,
  target: string,
  kind: ItemKind,
  state: TrashState,
  handlers: ItemMenuHandlers,
): Promise<void> {
  const entries = itemMenuEntries(target, kind, state, handlers, {
    t,
    fileManagerLabelKey,
    track: (name, properties) => analytics.track(name, properties),
    copyText: (text) => void writeClipboardText(text).catch(() => {}),
  });
  const hook = menuHook();
  if (hook) {
    hook(target, kind, entries);
    return;
  }
  const items: PopupMenuItem[] = [];
  entries.forEach((entry, i) => {
    const icon = entry.destructive ? trashMenuIcon() : entry.ai ? sparklesMenuIcon() : null;
    items.push({ kind: "item", id: String(i), text: entry.text, enabled: entry.enabled, ...(icon ? { icon } : {}) });
    if (entry.separatorAfter) items.push({ kind: "separator" });
  });
  popupMenu(items, { x: at.clientX, y: at.clientY }).then(
    (chosen) => {
      const entry = chosen === null ? undefined : entries[Number(chosen)];
      if (entry?.enabled) entry.action();
    },
    (error: unknown) => console.warn("Couldn't show the item menu", error),
  );
}

type MenuIcon = { width: number; height: number; rgba: number[] };

const MENU_ICON_PX = 36;

/** An icon for the native menu drawn on a 24-unit grid by `draw`, stroked 2 units wide; null when the page cannot draw. */
function drawMenuIcon(color: string, draw: (g: CanvasRenderingContext2D) => void): MenuIcon | null {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = MENU_ICON_PX;
    canvas.height = MENU_ICON_PX;
    const g = canvas.getContext("2d");
    if (!g) return null;
    g.scale(MENU_ICON_PX / 24, MENU_ICON_PX / 24);
    g.strokeStyle = color;
    g.lineWidth = 2;
    g.lineCap = "round";
    g.lineJoin = "round";
    draw(g);
    return { width: MENU_ICON_PX, height: MENU_ICON_PX, rgba: Array.from(g.getImageData(0, 0, MENU_ICON_PX, MENU_ICON_PX).data) };
  } catch {
    return null;
  }
}

let deleteIcon: MenuIcon | null | undefined;
let sparklesIcon: MenuIcon | null | undefined;

/** The red trash can of the deletion entry, drawn once per page; null when the page cannot draw it. */
export function trashMenuIcon(): MenuIcon | null {
  if (deleteIcon === undefined) {
    deleteIcon = drawMenuIcon("#E5484D", (g) => {
      g.beginPath();
      g.moveTo(4.67, 6.67);
      g.lineTo(19.33, 6.67);
      g.moveTo(9.33, 6.67);
      g.lineTo(9.33, 4);
      g.lineTo(14.67, 4);
      g.lineTo(14.67, 6.67);
      g.moveTo(6.67, 6.67);
      g.lineTo(7.67, 20);
      g.lineTo(16.33, 20);
      g.lineTo(17.33, 6.67);
      g.moveTo(10.67, 10);
      g.lineTo(10.67, 16.67);
      g.moveTo(13.33, 10);
      g.lineTo(13.33, 16.67);
      g.stroke();
    });
  }
  return deleteIcon;
}

/**
 * The sparkles of the explanation entry, the page's own drawing (a sparkles
 * character would need an emoji font), drawn once per page; null when the
 * page cannot draw it.
 */
export function sparklesMenuIcon(): MenuIcon | null {
  if (sparklesIcon === undefined) sparklesIcon = drawMenuIcon("#8E4EC6", (g) => g.stroke(new Path2D(SPARKLES_PATH)));
  return sparklesIcon;
}
