import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { Fragment, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { backendApi } from "../app/api";
import { pathSeparator } from "../app/platform";
import { formatDuration, formatSize } from "../i18n";
import { Button } from "../kit/Button";
import { FAILURE_KIND_KEYS, nativeErrorKey, systemFailureKind, type FailureKind } from "../app/errors";
import type { ScanFailureReason } from "../app/types";
import { BellIcon, CloseIcon, LockIcon, WarningCircleIcon, WarningTriangleIcon } from "../lib/icons";
import { useAdminMeasure } from "../state/useAdminMeasure";
import { REASON_COUNT_KEYS, REASON_ORDER } from "../app/unreadable-reasons";
import { useReducedMotion } from "../lib/use-reduced-motion";
import { sentencePieces } from "../lib/marked-text";
import { isolatedName } from "../lib/path-text";
import { usePublishedHeight } from "../lib/use-published-height";
import {
  adminRunningAtom,
  adminScanningAtom,
  computingSizesAtom,
  currentPathSelector,
  driveKindAtom,
  finishDismissedIdAtom,
  processedTreeSelector,
  rootReasonCountsSelector,
  scanErrorAtom,
  scanErrorReasonAtom,
  scanFinishedAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  scanToastHeightAtom,
  storageReportAtom,
  trashBarHeightAtom,
} from "../state/atoms";
import { keyedSelector } from "../state/keyed";
import { noteScanProgress, readScanTotal, startTreePolling } from "../state/page";
import { toastBottom } from "./notice-stack";
import { startProgressPoll } from "./progress-poll";
import {
  expectedTotal,
  progressState,
  RemainingTimeEstimator,
  scanDisplayName,
  type ProgressState,
  type RemainingTime,
} from "./progress";
import { setTaskbarProgress } from "./taskbar";
import { FinishCircle } from "./CleanedUpToast";
import {
  askNotificationPermission,
  canNotify,
  notifyScanFinished,
  readNotificationPermission,
  showNotificationSettings,
  type NotificationPermission,
} from "./notifications";

/** The scan root could not be read and is the current folder: the results tell why. */
const unreadableRootShownSelector = keyedSelector("unreadableRootShownSelector", (get) => {
  const tree = get(processedTreeSelector)?.tree;
  return tree !== undefined && tree.unreadable && !tree.is_file && get(currentPathSelector) === tree.fullPath;
});

/** How long the finish notice stays when every folder was measured exactly. */
export const FINISH_TOAST_MS = 6_000;

/**
 * The test hook that keeps every finish notice until it is dismissed, as one
 * that tells of folders not measured exactly stays: `true` on the window. A
 * window test on a loaded machine may look for the notice later than its six
 * seconds.
 */
export const HOLD_FINISH_HOOK = "__TESSARINE_E2E_HOLD_FINISH__";

function finishHeld(): boolean {
  return (window as unknown as Record<string, unknown>)[HOLD_FINISH_HOOK] === true;
}

/**
 * The scan status toast over the chart: the scan's progress while it runs,
 * the failure with Retry, and the finish time. The progress poll runs here
 * while a scan runs.
 */
export function ScanToast() {
  const { t } = useTranslation();
  const reduced = useReducedMotion();
  const computing = useAtomValue(computingSizesAtom);
  const admin = useAtomValue(adminScanningAtom);
  const error = useAtomValue(scanErrorAtom);
  const errorReason = useAtomValue(scanErrorReasonAtom);
  const unreadableRootShown = useAtomValue(unreadableRootShownSelector);
  const finished = useAtomValue(scanFinishedAtom);
  const trashBarHeight = useAtomValue(trashBarHeightAtom);
  const counts = useAtomValue(rootReasonCountsSelector);
  const told = REASON_ORDER.filter((reason) => counts[reason] > 0);
  const progress = useScanProgress();
  const [detailsOpen, setDetailsOpen] = useState(false);
  const { permission, notifyOn, onNotifyClick } = useNotifyButton(computing);
  const measured = usePublishedHeight(scanToastHeightAtom);

  // The record present when a scan starts no longer shows, so an earlier
  // notice never comes back after a scan that made no record of its own.
  const [dismissedId, setDismissedId] = useAtom(finishDismissedIdAtom);
  const finishedNow = useRef(finished);
  finishedNow.current = finished;
  useEffect(() => {
    if (!computing) return;
    setDismissedId(finishedNow.current?.id ?? null);
    setDetailsOpen(false);
  }, [computing]);
  const finishShowing = !computing && finished !== null && finished.id !== dismissedId;

  // The notice hides itself after a scan that measured every folder
  // exactly; after one that left folders unread or changed it stays until
  // it is dismissed (the lists and the chart mark the way down to each).
  const finishedId = finished?.id ?? null;
  const stays = told.length > 0 || finishHeld();
  useEffect(() => {
    if (!finishShowing || stays || finishedId === null) return;
    const timer = setTimeout(() => setDismissedId(finishedId), FINISH_TOAST_MS);
    return () => clearTimeout(timer);
  }, [finishShowing, stays, finishedId]);

  // A new finish record posts the system notification when the window does
  // not have the focus (notifyScanFinished asks) and the permission allows it.
  // The tree's size is read when the notice goes out: the toast does not
  // follow every answer of the scan for it.
  const store = useStore();
  const latest = useRef({ permission, name: progress.name });
  latest.current = { permission, name: progress.name };
  const notifiedId = useRef(finishedId);
  useEffect(() => {
    if (finished === null || finished.id === notifiedId.current) return;
    notifiedId.current = finished.id;
    const { permission: now, name } = latest.current;
    const tree = store.get(processedTreeSelector)?.tree;
    if (!canNotify(now)) return;
    void notifyScanFinished(
      t("notify.title", { name: isolatedName(name) }),
      t("notify.body", { size: formatSize(tree?.displaySize ?? 0), time: formatDuration(finished.seconds) }),
    );
  }, [finished, t, store]);

  const failureKind = error === null ? null : failureKindOf(errorReason, error);
  let face = null;
  if (error !== null && failureKind !== null) {
    // One message for a root that could not be read: the sidebar's panel
    // tells a refused one, the chart's place one that no longer exists. (A
    // rescanned folder below it that no longer exists ends no scan in
    // failure: the folders above it are rescanned.)
    const toldThere = unreadableRootShown && (failureKind === "permission_denied" || failureKind === "not_found");
    if (!toldThere) face = <ScanFailure error={error} kind={failureKind} />;
  } else if (computing) {
    const showNotify = !admin && (permission === "prompt" || permission === "denied" || notifyOn);
    face = (
      <ScanningView
        progress={progress}
        notify={
          showNotify ? (
            <NotifyButton permission={permission} notifyOn={notifyOn} onClick={onNotifyClick} />
          ) : null
        }
      />
    );
  } else if (finishShowing && finished) {
    const { id, seconds } = finished;
    // A volume the scan could not check for folders moved while it ran is
    // told after the counts.
    const unchecked = finished.movesUnchecked === true;
    const anyTold = told.length > 0 || unchecked;
    // The details button names what it opens: folders that could not be
    // read, else only sizes a new scan can make exact.
    const detailsLabel = counts.unread > 0 ? "toast.unreadableLabel" : "toast.inexactLabel";
    face = (
      <div className="scan-toast-finish">
        <div className="scan-toast-body" role="status">
          <FinishCircle />
          <span className="toast-finish-text">{t("toast.scanFinished", { time: formatDuration(seconds) })}</span>
          {anyTold && (
            <button
              type="button"
              className="icon-button toast-unreadable"
              title={t(detailsLabel)}
              aria-label={t(detailsLabel)}
              aria-expanded={detailsOpen}
              onClick={() => setDetailsOpen((open) => !open)}
            >
              <WarningCircleIcon size={16} />
            </button>
          )}
          <button
            type="button"
            className="icon-button toast-dismiss"
            title={t("toast.dismiss")}
            aria-label={t("toast.dismiss")}
            onClick={() => setDismissedId(id)}
          >
            <CloseIcon size={14} />
          </button>
        </div>
        {detailsOpen && anyTold && (
          <div className="toast-details">
            {told.map((reason) => (
              <p key={reason}>{t(REASON_COUNT_KEYS[reason], { count: counts[reason] })}</p>
            ))}
            {unchecked && <p>{t("toast.movesUnchecked")}</p>}
          </div>
        )}
      </div>
    );
  }
  if (!face) return null;
  return (
    <div
      ref={measured}
      className={reduced ? "scan-toast kit-floating-card" : "scan-toast kit-floating-card toast-in"}
      style={{ bottom: toastBottom(trashBarHeight) }}
    >
      {face}
    </div>
  );
}

// Logs a scan failure's own text once per text: the page shows the
// catalogue's sentence for its kind, never the system's words.
let loggedFailure: string | null = null;

/**
 * The failure of a scan, in the catalogue's sentence for its kind. A root
 * that could not be read gets the message of the unreadable-folder panel
 * with "Scan as administrator" instead of a retry, which could only fail
 * again. Other failures offer Retry.
 */
function ScanFailure({ error, kind }: { error: string; kind: FailureKind }) {
  const { t } = useTranslation();
  useEffect(() => {
    if (loggedFailure === error) return;
    loggedFailure = error;
    console.warn("the scan failed:", kind, error);
  }, [error, kind]);
  if (kind === "permission_denied") return <AccessFailure />;
  return (
    <div className="scan-toast-body" role="alert">
      <span className="toast-circle warning" aria-hidden="true">
        <WarningTriangleIcon size={16} />
      </span>
      <div className="toast-text failure">
        <strong>{t("app.scanFailed")}</strong>
        <span className="toast-error">{t(failureTextKey(error, kind))}</span>
      </div>
      <Button onClick={() => startTreePolling()}>{t("toast.retry")}</Button>
    </div>
  );
}

/**
 * The catalogue key of a failure's sentence: its kind's, or for one of no
 * known kind the sentence of the native message when the page knows it
 * ("wait until the scan finishes"), never "Something unexpected" for a
 * failure the program names.
 */
function failureTextKey(error: string, kind: FailureKind): string {
  return (kind === "other" ? nativeErrorKey(error.trim()) : null) ?? FAILURE_KIND_KEYS[kind];
}

/** The kind of a scan failure: the native side's class, else what its text tells. */
function failureKindOf(reason: ScanFailureReason | null, error: string): FailureKind {
  switch (reason) {
    case "permission_denied":
    case "not_found":
    case "io_error":
      return reason;
    case null:
    case "other":
      return systemFailureKind(error) ?? (nativeErrorKey(error.trim()) === "errors.pathNotFound" ? "not_found" : "other");
    default:
      return "other";
  }
}

function AccessFailure() {
  const { t } = useTranslation();
  const { sandboxed, busy, error, measure } = useAdminMeasure();
  return (
    <div className="scan-toast-body" role="alert">
      <span className="toast-circle warning" aria-hidden="true">
        <LockIcon size={16} />
      </span>
      <div className="toast-text failure">
        <span className="toast-error">{t(sandboxed === true ? "unreadable.appStore" : "unreadable.folderAdmin")}</span>
        {error !== null && <span className="toast-error">{error}</span>}
      </div>
      {sandboxed === false && (
        <Button variant="primary" disabled={busy} onClick={() => void measure()}>
          {t("unreadable.scanAsAdmin")}
        </Button>
      )}
    </div>
  );
}

/**
 * The notify button's state: the permission, read again at each scan start
 * and whenever the window gains the focus during a scan (the last answer
 * wins), and whether the user asked to be told during this scan.
 */
function useNotifyButton(computing: boolean) {
  const [permission, setPermission] = useState<NotificationPermission | null>(null);
  const [notifyOn, setNotifyOn] = useState(false);
  useEffect(() => {
    if (!computing) return;
    setNotifyOn(false);
    let live = true;
    const read = () => {
      void readNotificationPermission().then((p) => {
        if (live) setPermission(p);
      });
    };
    read();
    window.addEventListener("focus", read);
    return () => {
      live = false;
      window.removeEventListener("focus", read);
    };
  }, [computing]);
  const onNotifyClick = () => {
    if (permission === "denied") {
      showNotificationSettings();
      return;
    }
    void askNotificationPermission().then((p) => {
      setPermission(p);
      if (canNotify(p)) setNotifyOn(true);
    });
  };
  return { permission, notifyOn, onNotifyClick };
}

function NotifyButton({
  permission,
  notifyOn,
  onClick,
}: {
  permission: NotificationPermission | null;
  notifyOn: boolean;
  onClick: () => void;
}) {
  const { t } = useTranslation();
  const denied = permission === "denied";
  const text = notifyOn ? t("toast.notifyOn") : denied ? t("toast.notifyTurnOn") : t("toast.notifyMe");
  return (
    <button
      type="button"
      className="toast-notify"
      disabled={notifyOn}
      aria-pressed={denied ? undefined : notifyOn}
      onClick={onClick}
    >
      <BellIcon size={14} />
      <span>{text}</span>
    </button>
  );
}

// Where the scan's name stands in a title, set apart there by a `bdi`
// element: a name in another script keeps its own direction and leaves the
// sentence's words in their order.
const NAME_SLOT = "\u0001";

function ScanTitle({ title, name }: { title: string; name: string }) {
  return (
    <>
      {sentencePieces(title, "none", NAME_SLOT).map((piece, i) =>
        piece.kind === "slot" ? <bdi key={i}>{name}</bdi> : <Fragment key={i}>{piece.text}</Fragment>,
      )}
    </>
  );
}

interface ScanProgress {
  /** The title, with NAME_SLOT where the name goes. */
  title: string;
  /** The scan's display name (volume name, else the target's last part). */
  name: string;
  state: ProgressState;
  remaining: RemainingTime;
  bytes: number;
  admin: boolean;
  hardDrive: boolean;
}

/** Runs the progress poll while a scan runs and derives what the scanning view shows. */
function useScanProgress(): ScanProgress {
  const { t } = useTranslation();
  const computing = useAtomValue(computingSizesAtom);
  const admin = useAtomValue(adminScanningAtom);
  const adminRunning = useAtomValue(adminRunningAtom);
  const target = useAtomValue(scanTargetAtom);
  const storage = useAtomValue(storageReportAtom);
  const driveKind = useAtomValue(driveKindAtom);
  const bytes = useAtomValue(scanProgressBytesAtom);
  const setBytes = useSetAtom(scanProgressBytesAtom);
  const [remaining, setRemaining] = useState<RemainingTime>({ kind: "none" });

  // Read again whenever the target or the computing state changes.
  const previousTotal = useMemo(() => (target ? readScanTotal(target.path) : null), [target, computing]);
  const total = expectedTotal({
    previousTotal,
    wholeDisk: target?.whole === true && storage !== null && storage.capacity_bytes > 0,
    usedBytes: storage?.used_bytes,
  });
  const totalNow = useRef(total);
  totalNow.current = total;

  useEffect(() => {
    if (!computing) return;
    setBytes(0);
    setRemaining({ kind: "none" });
    const estimator = new RemainingTimeEstimator();
    return startProgressPoll({
      progressBytes: () => backendApi.scanProgressBytes(),
      now: () => performance.now(),
      onAnswer: (found, elapsedMs) => {
        setBytes(found);
        noteScanProgress({ scanned_bytes: found });
        setRemaining(estimator.add(elapsedMs, found, totalNow.current));
      },
    });
  }, [computing, setBytes]);

  const state: ProgressState = admin ? { kind: "unknown" } : progressState(bytes, total);

  // The taskbar follows the percent while it is known; otherwise it is cleared.
  const taskbarPercent = computing && state.kind === "percent" ? state.percent : null;
  const sent = useRef<number | null>(null);
  useEffect(() => {
    if (sent.current === taskbarPercent) return;
    sent.current = taskbarPercent;
    setTaskbarProgress(taskbarPercent);
  }, [taskbarPercent]);
  useEffect(
    () => () => {
      if (sent.current !== null) setTaskbarProgress(null);
      sent.current = null;
    },
    [],
  );

  const name = scanDisplayName(storage?.volume_name, target?.path ?? null, pathSeparator);
  // The name goes into the title where NAME_SLOT stands (ScanTitle).
  const title = admin ? t(adminRunning ? "toast.scanningAdmin" : "toast.waitingAdminPassword") : name ? t("toast.scanningName", { name: NAME_SLOT }) : t("toast.scanning");
  return { title, name, state, remaining, bytes, admin, hardDrive: driveKind === "hdd" };
}

function ScanningView({ progress, notify }: { progress: ScanProgress; notify: ReactNode }) {
  const { t } = useTranslation();
  const { title, state, remaining, bytes, admin, hardDrive } = progress;
  return (
    <>
      <div className="scan-toast-body" role="status">
        <span className="toast-circle" aria-hidden="true">
          <span className="kit-spinner-ring" />
        </span>
        <div className="toast-text scanning">
          <div className="toast-title-row">
            <span className="toast-title">
              <ScanTitle title={title} name={progress.name} />
            </span>
            {state.kind === "percent" && <span className="toast-percent">{t("toast.percent", { value: state.percent })}</span>}
          </div>
          {!admin && state.kind === "almostDone" && <div className="toast-line">{t("toast.almostDone")}</div>}
          {!admin && state.kind !== "almostDone" && remaining.kind !== "none" && (
            <div className="toast-line">
              {remaining.kind === "minutes" ? t("toast.minutesLeft", { count: remaining.minutes }) : t("toast.lessThanMinute")}
            </div>
          )}
          {!admin && state.kind === "unknown" && bytes > 0 && (
            <div className="toast-line">{t("toast.found", { size: formatSize(bytes) })}</div>
          )}
          {!admin && hardDrive && <div className="toast-line">{t("toast.hardDrive")}</div>}
          {notify}
        </div>
      </div>
      {state.kind === "percent" ? (
        <div
          className="toast-bar"
          role="progressbar"
          aria-label={t("toast.progressLabel")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={state.percent}
        >
          <div className="toast-bar-fill" style={{ width: `${state.percent}%` }} />
        </div>
      ) : (
        <div className="toast-bar indeterminate-track" aria-hidden="true">
          <div className="toast-bar-stripe indeterminate" />
        </div>
      )}
    </>
  );
}
