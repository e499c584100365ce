// Starting scans and following them: `startScan` for a new root, `rescanPath`
// for the root or a subtree, and the one tree poller per page, which asks
// `tree_get` until the tree and its storage figures are complete and writes
// every answer into the shared atoms.
import type { createStore, Setter } from "jotai";

import type { AnalyticsClient } from "../app/analytics";
import type { BackendApi } from "../app/api";
import type { StorageSummary, TreeReply } from "../app/types";
import {
  computingSizesAtom,
  configuringErrorPathState,
  configuringErrorState,
  configuringState,
  driveKindAtom,
  goneFolderAtom,
  pathState,
  rootAtom,
  savingConfigState,
  scanErrorAtom,
  scanErrorReasonAtom,
  scanFinishedAtom,
  scanTargetAtom,
  stackAtom,
  storageReportAtom,
  type ScanTarget,
} from "./atoms";
import { folderAbove } from "./processed-tree";
import { pageEnvironment, pollUntilDone, DEFAULT_POLL_TIMEOUT_MS, type PollEnvironment, type Wake } from "./poll";
import { startFailure, type ScanFailure, type ScanTiming } from "./scan-timing";
import { createTreePipeline, type TreePipeline } from "./tree-pipeline";

export type Store = ReturnType<typeof createStore>;

export const TREE_POLL_MIN_DELAY_MS = 1_000;
/** Failed `tree_get` calls in a row after which the scan counts as failed. */
export const TREE_FAILURES_BEFORE_ERROR = 3;

// Rejection texts that only steer the poller; never shown, never counted.
export const STALE_ANSWER = "stale answer";
export const TREE_NOT_FOUND = "Tree not found";
export const STILL_COMPUTING = "Tree or disk metadata is still being computed";

export interface ScanControlDeps {
  store: Store;
  api: Pick<BackendApi, "treeGet" | "treeInitialize" | "treeRescanSubtree" | "storageRefresh">;
  timing: ScanTiming;
  analytics: Pick<AnalyticsClient, "track">;
  /** Wakes the tree poller early (the `scan-finished` event). */
  onScanFinished: Wake;
  /** Wall-clock milliseconds, for the id of a finish record. */
  wallClock?: () => number;
  pollEnvironment?: PollEnvironment;
  pollTimeoutMs?: number;
  logError?: (message: string, error: unknown) => void;
  /** Prepares each answer before it is written; by default one over `store`. */
  pipeline?: TreePipeline;
  /**
   * Runs writes whose views may render later (the page hands them to React
   * as a transition, rendered in slices); by default they run at once. The
   * store itself takes them at once either way.
   */
  commit?: (writes: () => void) => void;
}

export interface ScanControl {
  treeStep(isCurrent: () => boolean): Promise<void>;
  startTreePolling(): () => void;
  startScan(path?: string): Promise<void>;
  rescanPath(path: string | null): Promise<void>;
  refreshStorage(): Promise<void>;
  /** `tree_get` failures in a row, as the page's one tree poller counts them. */
  failureCount(): number;
}

/** True when two storage summaries hold the same figures (or are both absent). */
export function sameStorage(a: StorageSummary | null, b: StorageSummary | null): boolean {
  if (a === null || b === null) return a === b;
  const keys = Object.keys(a) as (keyof StorageSummary)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

export function createScanControl(deps: ScanControlDeps): ScanControl {
  const { store, api, timing, analytics } = deps;
  const wallClock = deps.wallClock ?? (() => Date.now());
  const logError = deps.logError ?? ((message, error) => console.error(message, error));
  const commit = deps.commit ?? ((writes: () => void) => writes());
  const pipeline = deps.pipeline ?? createTreePipeline(store, { commit });

  // The page's one tree poller and its failure count. The count belongs to
  // the poller of the page, not to whoever restarted it: restarts keep it,
  // and only a current answer resets it.
  let stopTreePolling: (() => void) | null = null;
  let failures = 0;
  // Whether the last applied reply ended in error: the native side starts a
  // new walk for such a root, so the page times it as a new scan.
  let lastReplyFailed = false;
  // Finish ids are wall-clock milliseconds, made strictly increasing so that
  // two finishes within one millisecond (or under a clock set back) still
  // tell apart.
  let lastFinishId = Number.NEGATIVE_INFINITY;
  // The rescan the user asked for, followed to its end. One of a folder
  // below the root that ends not found (the folder is gone, or one above it,
  // which the native side then cannot pass) is followed by a rescan of the
  // folder above, and so on up to the root: the first one measured is the
  // nearest folder that still exists. `gone` is the last folder found gone
  // on the way, the outermost. Null while no rescan is followed.
  let followed: { gone: string | null } | null = null;

  async function treeStep(isCurrent: () => boolean): Promise<void> {
    let reply: TreeReply | null;
    try {
      // The folder shown below the root stays in the answer when what it
      // held has gone (its last item moved to the Trash).
      reply = await api.treeGet(store.get(stackAtom).at(-1) ?? null);
    } catch (failure) {
      if (isCurrent()) {
        logError("reading the scan failed", failure);
        failures++;
        if (failures >= TREE_FAILURES_BEFORE_ERROR) {
          store.set(scanErrorAtom, String(failure));
          store.set(scanErrorReasonAtom, "results_unreadable");
          timing.finishScanTiming(true, { reason: "results_unreadable" });
        }
      }
      throw failure;
    }
    if (!isCurrent()) throw STALE_ANSWER;
    failures = 0;
    if (reply === null) throw TREE_NOT_FOUND;

    // The processed tree and the chart's layout are made in slices first; an
    // answer overtaken meanwhile is dropped unapplied.
    const next = { above: null as string | null };
    if (!(await pipeline.answer(reply.tree, isCurrent, (set) => (next.above = applyReply(reply, set))))) throw STALE_ANSWER;
    if (next.above !== null) {
      void rescan(next.above);
      return;
    }
    if (!reply.completed || reply.storage_pending) throw STILL_COMPUTING;
  }

  /**
   * The folder to rescan next when the followed rescan of `target` found it
   * gone (`reason`) below the root, noted as gone; else null.
   */
  function goUp(target: ScanTarget | null, reason: ScanFailure["reason"] | null, root: string): string | null {
    if (followed === null || target === null || target.whole || reason !== "not_found") return null;
    followed.gone = target.path;
    return folderAbove(target.path, root);
  }

  /** The followed rescan has ended: the folder it found gone is known from now on. */
  function endFollowing(set: Setter): void {
    if (followed === null) return;
    set(goneFolderAtom, followed.gone);
    followed = null;
  }

  /** Applies a tree answer; the folder to rescan next when it ends a followed rescan that goes up (goUp). */
  function applyReply(reply: TreeReply, set: Setter): string | null {
    const hasError = reply.error !== undefined && reply.error !== null;
    const failure: ScanFailure | null = hasError
      ? { reason: reply.error_reason ?? "other", os_error_code: reply.error_os_code }
      : null;
    const above = reply.completed ? goUp(store.get(scanTargetAtom), failure?.reason ?? null, reply.tree?.name ?? "") : null;
    set(rootAtom, reply.tree);
    // Equal figures are not written again: every write wakes the readers.
    // (The tree needs no such test: its selector keeps unchanged nodes.)
    if (reply.storage || !reply.storage_pending) {
      const storage = reply.storage ?? null;
      if (!sameStorage(store.get(storageReportAtom), storage)) set(storageReportAtom, storage);
    }
    set(driveKindAtom, reply.drive_kind ?? null);
    // Going up, the rescans go on.
    set(computingSizesAtom, above !== null || !reply.completed);
    if (!reply.completed) timing.noteScanProgress({ volume_used_bytes: reply.storage?.used_bytes ?? null });

    const seconds = timing.finishScanTiming(reply.completed, failure, reply.scan_measurements);
    // A folder found gone is told by the chart's place alone: no finish notice.
    if (seconds !== null && (followed?.gone ?? null) === null) {
      lastFinishId = Math.max(wallClock(), lastFinishId + 1);
      set(
        scanFinishedAtom,
        reply.moves_unchecked === true
          ? { seconds, id: lastFinishId, movesUnchecked: true }
          : { seconds, id: lastFinishId },
      );
    }

    lastReplyFailed = hasError;
    if (above !== null) return above;
    set(scanErrorAtom, reply.error ?? null);
    set(scanErrorReasonAtom, failure?.reason ?? null);
    if (reply.completed) {
      // Gone up to the scanned folder, and it is gone too: the root's own
      // sentence tells it, and nothing below it is left to go back to.
      if (followed !== null && followed.gone !== null && failure?.reason === "not_found") set(stackAtom, []);
      endFollowing(set);
    }
    return null;
  }

  function startTreePolling(): () => void {
    followed = null;
    return poll();
  }

  function poll(): () => void {
    stopTreePolling?.();
    store.set(scanErrorAtom, null);
    store.set(scanErrorReasonAtom, null);
    const stop = pollUntilDone(
      treeStep,
      TREE_POLL_MIN_DELAY_MS,
      deps.onScanFinished,
      deps.pollTimeoutMs ?? DEFAULT_POLL_TIMEOUT_MS,
      deps.pollEnvironment ?? pageEnvironment,
    );
    stopTreePolling = stop;
    return stop;
  }

  async function startScan(path?: string): Promise<void> {
    const target = path ?? store.get(pathState);
    store.set(savingConfigState, true);
    try {
      const root = store.get(rootAtom);
      const newRoot = root?.name !== target;
      // The results view beneath the start screen follows in the background.
      if (newRoot || lastReplyFailed) {
        commit(() => {
          store.set(scanTargetAtom, { path: target, whole: true });
          timing.beginScanTiming("initial", target);
          store.set(computingSizesAtom, true);
        });
      }
      await api.treeInitialize(target);
      // The start screen goes with the Scan button still disabled.
      commit(() => {
        // A new root opens at its top: folders browsed in the old tree are
        // not in it, and the view would show nothing until Back was pressed.
        // Nothing of the old root shows under the new one's name: its tree
        // and its volume's figures go, and the results show the new target
        // being scanned until its first answer.
        if (newRoot) {
          followed = null;
          store.set(goneFolderAtom, null);
          store.set(stackAtom, []);
          store.set(rootAtom, null);
          store.set(storageReportAtom, null);
          store.set(driveKindAtom, null);
        }
        store.set(configuringState, false);
        store.set(configuringErrorState, null);
        store.set(configuringErrorPathState, null);
        store.set(savingConfigState, false);
      });
    } catch (failure) {
      timing.finishScanTiming(true, startFailure(failure));
      store.set(computingSizesAtom, false);
      store.set(configuringErrorState, String(failure));
      store.set(configuringErrorPathState, target);
      store.set(savingConfigState, false);
      throw failure;
    }
  }

  async function rescanPath(path: string | null): Promise<void> {
    analytics.track("action_clicked", { screen: "results", action: "rescan" });
    followed = { gone: null };
    await rescan(path);
  }

  /** Rescans `path` (null: the root) and polls for it; a folder the tree no longer holds goes up (goUp). */
  async function rescan(path: string | null): Promise<void> {
    const rootName = store.get(rootAtom)?.name ?? "";
    const target = { path: path ?? rootName, whole: path === null || path === rootName };
    store.set(scanTargetAtom, target);
    timing.beginScanTiming("rescan", target.path);
    store.set(computingSizesAtom, true);
    try {
      await api.treeRescanSubtree(path);
    } catch (failure) {
      const reason = startFailure(failure);
      timing.finishScanTiming(true, reason);
      const above = goUp(target, reason.reason, rootName);
      if (above !== null) return rescan(above);
      store.set(computingSizesAtom, false);
      store.set(scanErrorAtom, String(failure));
      store.set(scanErrorReasonAtom, reason.reason);
      endFollowing(store.set);
      return;
    }
    poll();
  }

  async function refreshStorage(): Promise<void> {
    await api.storageRefresh();
    startTreePolling();
  }

  return { treeStep, startTreePolling, startScan, rescanPath, refreshStorage, failureCount: () => failures };
}
