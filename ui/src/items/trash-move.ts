// Moving the marked items to the Trash and the bookkeeping afterwards: the
// analytics event, the marks and the zoom stack cut by the paths that left
// the tree (moved, or found gone from the disk), and the tree read again. The
// page never deletes anything itself: the native side checks every path and
// moves it. Pure over its dependencies.
import type { AnalyticsClient } from "../app/analytics";
import type { BackendApi } from "../app/api";
import { pathSeparator } from "../app/platform";
import type { TrashFailure, TrashReply } from "../app/types";
import { markedAtom, markedItemsSelector, stackAtom } from "../state/atoms";
import { isDescendantPath } from "../state/processed-tree";
import type { Store } from "../state/scan-control";

export const SKIP_CONFIRMATION_KEY = "tessarine.skipTrashConfirmation";
export const SKIP_RESULT_KEY = "tessarine.skipTrashResult";

/** True only when the stored text is exactly "true"; storage that cannot be used reads as false. */
export function readStoredSetting(storage: () => Storage | null, key: string): boolean {
  try {
    return storage()?.getItem(key) === "true";
  } catch {
    return false;
  }
}

/** Stores "true" under the key; storage errors are dropped. */
export function storeSetting(storage: () => Storage | null, key: string): void {
  try {
    storage()?.setItem(key, "true");
  } catch {
    // The dialog shows again next time.
  }
}

/**
 * Whether a refused item was found gone from the disk ("it no longer exists"):
 * the native side takes it out of its tree as it does a moved item, so it
 * leaves the marks too.
 */
export function vanished(failure: TrashFailure): boolean {
  return failure.reason.code === "missing";
}

export interface TrashMoveDeps {
  store: Store;
  api: Pick<BackendApi, "trashItems">;
  analytics: Pick<AnalyticsClient, "track">;
  startTreePolling: () => void;
  separator?: string;
}

/**
 * `moveMarkedToTrash()`: sends the marked items found in the tree, largest
 * first, to `trash_items`. Resolves with the reply once the marks and the
 * zoom stack no longer hold a moved or vanished path (other failed items
 * stay marked); rejects with the native failure, leaving marks and stack as
 * they were.
 */
export function createMoveMarkedToTrash(deps: TrashMoveDeps): () => Promise<TrashReply> {
  const { store, api, analytics } = deps;
  const separator = deps.separator ?? pathSeparator;
  const finished = (status: string, moved: number, failed: number, bytes: number) =>
    analytics.track("cleanup_finished", { status, moved_count: moved, failed_count: failed, moved_bytes: bytes });

  return async () => {
    const { items } = store.get(markedItemsSelector);
    let reply: TrashReply;
    try {
      reply = await api.trashItems(items.map((item) => item.fullPath));
    } catch (error) {
      finished("failed", 0, items.length, 0);
      throw error;
    }
    const status = reply.failed.length === 0 ? "success" : reply.trashed.length > 0 ? "partial" : "failed";
    finished(status, reply.trashed.length, reply.failed.length, reply.trashed_bytes);

    const left = [...reply.trashed, ...reply.failed.filter(vanished).map((failure) => failure.path)];
    const moved = (path: string) => left.some((gone) => gone === path || isDescendantPath(path, gone, separator));
    store.set(markedAtom, (marked) => marked.filter((path) => !moved(path)));
    store.set(stackAtom, (stack) => {
      const cut = stack.findIndex(moved);
      return cut >= 0 ? stack.slice(0, cut) : stack;
    });
    deps.startTreePolling();
    return reply;
  };
}
