// The deletion state of an item: may it be marked, is it marked, and if not,
// why. The native safety check decides; the page only adds what it knows
// itself (marks, group children, items an application manages). Pure over
// its dependencies: no React, no bridge.
import type { BackendApi } from "../app/api";
import { errorText, refusalKind } from "../app/errors";
import { trashContext } from "../app/platform";
import type { Blocker } from "../app/types";
import { markedAtom, processedTreeSelector } from "../state/atoms";
import type { Store } from "../state/scan-control";

export type TrashState =
  | { state: "none" }
  | { state: "marked" }
  | { state: "inside-marked" }
  | { state: "blocked"; reason: string }
  | { state: "can-mark" };

type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * The reason of a refusal: the catalogue's text for its code; for an
 * `error`, the catalogue's text for its kind of refusal (a refusal of any
 * other kind as one the system gave no reason for) with the system's own
 * text as `detail`.
 */
export function blockerReason(blocker: Blocker, t: Translate): { text: string; detail: string | null } {
  if (blocker.code === "error") {
    const kind = refusalKind(blocker.kind) ?? "other";
    return { text: t(`trash.failure.${kind}`, { context: trashContext }), detail: blocker.message };
  }
  if (blocker.code === "managed_app") return { text: t("trash.reason.managed_app", { app: blocker.manager }), detail: null };
  return { text: t(`trash.reason.${blocker.code}`, { context: trashContext }), detail: null };
}

/** The reason of a refusal on one line: its text, and the system's own text after it in parentheses. */
export function blockerReasonText(blocker: Blocker, t: Translate): string {
  const { text, detail } = blockerReason(blocker, t);
  return detail === null ? text : `${text} (${detail})`;
}

export interface TrashStateDeps {
  store: Store;
  api: Pick<BackendApi, "trashCheck" | "itemActions">;
  t: Translate;
}

/**
 * `trashStateOf(path)`: never rejects. A failed `trash_check` blocks the
 * item with the failure's text; a failed `item_actions` counts as nothing
 * managing it. Marked, inside-marked, unknown and group items cost no call.
 */
export function createTrashStateOf({ store, api, t }: TrashStateDeps): (path: string) => Promise<TrashState> {
  return async (path) => {
    const node = store.get(processedTreeSelector)?.nodesByFullPath.get(path);
    if (!node || node.group !== undefined) return { state: "none" };
    if (store.get(markedAtom).includes(path)) return { state: "marked" };
    if (node.marked) return { state: "inside-marked" };
    // A folder that could not be read: what it holds, and so what a move
    // would free, is unknown, and most often the user may not move it.
    if (node.unreadable && !node.is_file) return { state: "blocked", reason: t("trash.reason.unknown_size") };

    const [blocker, actions] = await Promise.all([
      api.trashCheck(path).then(
        (answer) => answer,
        (error: unknown): Blocker => ({ code: "error", message: errorText(error), kind: "other" }),
      ),
      api.itemActions(path).catch(() => null),
    ]);
    if (actions?.managed_by) return { state: "none" };
    if (blocker) return { state: "blocked", reason: blockerReasonText(blocker, t) };
    return { state: "can-mark" };
  };
}
