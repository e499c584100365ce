import { useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { formatDuration } from "../i18n";
import { computingSizesAtom, driveKindAtom, scanErrorAtom, scanFinishedAtom } from "../state/atoms";
import { startTreePolling } from "../state/page";

/**
 * The scan status toast. This first form shows the running scan (with the
 * hard-drive note), the failure with Retry and the finish time; progress,
 * confetti and notifications are built by their own issue.
 */
export function ScanToast() {
  const { t } = useTranslation();
  const computing = useAtomValue(computingSizesAtom);
  const driveKind = useAtomValue(driveKindAtom);
  const error = useAtomValue(scanErrorAtom);
  const finished = useAtomValue(scanFinishedAtom);

  let body = null;
  if (error !== null) {
    body = (
      <div role="alert">
        <strong>{t("app.scanFailed")}</strong> <span>{error}</span>{" "}
        <Button onClick={() => startTreePolling()}>{t("toast.retry")}</Button>
      </div>
    );
  } else if (computing) {
    body = (
      <div role="status">
        <div>{t("toast.scanning")}</div>
        {driveKind === "hdd" && <div>{t("toast.hardDrive")}</div>}
      </div>
    );
  } else if (finished) {
    body = <div role="status">{t("toast.scanFinished", { time: formatDuration(finished.seconds) })}</div>;
  }
  if (!body) return null;
  return <div className="scan-toast toast-in">{body}</div>;
}
