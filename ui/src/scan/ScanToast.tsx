import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { backendApi } from "../app/api";
import { pathSeparator } from "../app/platform";
import { formatDuration, formatSize } from "../i18n";
import { Button } from "../kit/Button";
import { CloseIcon } from "../lib/icons";
import {
  adminScanningAtom,
  computingSizesAtom,
  driveKindAtom,
  processedTreeSelector,
  scanErrorAtom,
  scanFinishedAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
  trashBarHeightAtom,
} from "../state/atoms";
import { noteScanProgress, readScanTotal, startTreePolling } from "../state/page";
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

/** How long the finish notice stays when every folder could be read. */
export const FINISH_TOAST_MS = 6_000;

/**
 * The scan status toast over the chart: the scan's progress while it runs,
 * the failure with Retry, and the finish time. The progress poll runs here
 * while a scan runs.
 */
export function ScanToast() {
  const { t } = useTranslation();
  const computing = useAtomValue(computingSizesAtom);
  const error = useAtomValue(scanErrorAtom);
  const finished = useAtomValue(scanFinishedAtom);
  const trashBarHeight = useAtomValue(trashBarHeightAtom);
  const unreadable = useAtomValue(processedTreeSelector)?.tree.unreadable_count ?? 0;
  const progress = useScanProgress();

  // The finish record that no longer shows: the one present when the toast
  // was made, and again the one present when a scan starts, so an earlier
  // notice never comes back after a scan that made no record of its own.
  const [dismissedId, setDismissedId] = useState<number | null>(() => finished?.id ?? null);
  const finishedNow = useRef(finished);
  finishedNow.current = finished;
  useEffect(() => {
    if (computing) setDismissedId(finishedNow.current?.id ?? null);
  }, [computing]);
  const finishShowing = !computing && finished !== null && finished.id !== dismissedId;

  // With every folder read the notice hides itself; otherwise it stays until dismissed.
  const finishedId = finished?.id ?? null;
  useEffect(() => {
    if (!finishShowing || unreadable > 0 || finishedId === null) return;
    const timer = setTimeout(() => setDismissedId(finishedId), FINISH_TOAST_MS);
    return () => clearTimeout(timer);
  }, [finishShowing, unreadable, finishedId]);

  let face = null;
  if (error !== null) {
    face = (
      <div className="scan-toast-body" role="alert">
        <span className="toast-circle warning" aria-hidden="true">
          !
        </span>
        <div className="toast-text failure">
          <strong>{t("app.scanFailed")}</strong>
          <span className="toast-error">{error}</span>
        </div>
        <Button onClick={() => startTreePolling()}>{t("toast.retry")}</Button>
      </div>
    );
  } else if (computing) {
    face = <ScanningView progress={progress} />;
  } else if (finishShowing && finished) {
    const { id, seconds } = finished;
    face = (
      <div className="scan-toast-body" role="status">
        <span>{t("toast.scanFinished", { time: formatDuration(seconds) })}</span>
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
    );
  }
  if (!face) return null;
  const bottom = trashBarHeight > 0 ? 24 + trashBarHeight + 10 : 24;
  return (
    <div className="scan-toast toast-in" style={{ bottom }}>
      {face}
    </div>
  );
}

interface ScanProgress {
  title: string;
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
  const title = admin ? t("toast.scanningAdmin") : name ? t("toast.scanningName", { name }) : t("toast.scanning");
  return { title, state, remaining, bytes, admin, hardDrive: driveKind === "hdd" };
}

function ScanningView({ progress }: { progress: ScanProgress }) {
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
            <span className="toast-title">{title}</span>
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
