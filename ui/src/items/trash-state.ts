// The deletion state of an item: may it be marked, is it marked, and if not,
// why. The native safety check decides; the page only adds what it knows
// itself (marks, group children, items an application manages). Pure over
// its dependencies: no React, no bridge.
import type { BackendApi } from "../app/api";
import { errorText } from "../app/errors";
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

/** The reason text of a refusal: the catalogue's text for its code, or an `error`'s own message untranslated. */
export function blockerReasonText(blocker: Blocker, t: Translate): string {
  if (blocker.code === "error") return blocker.message;
  if (blocker.code === "managed_app") return t("trash.reason.managed_app", { app: blocker.manager });
  return t(`trash.reason.${blocker.code}`);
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

    const [blocker, actions] = await Promise.all([
      api.trashCheck(path).then(
        (answer) => answer,
        (error: unknown): Blocker => ({ code: "error", message: errorText(error) }),
      ),
      api.itemActions(path).catch(() => null),
    ]);
    if (actions?.managed_by) return { state: "none" };
    if (blocker) return { state: "blocked", reason: blockerReasonText(blocker, t) };
    return { state: "can-mark" };
  };
}
