import { useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { LockIcon, RefreshIcon, WarningCircleIcon } from "../lib/icons";
import { computingSizesAtom } from "../state/atoms";
import { rescanPath } from "../state/page";
import type { DisplayNode } from "../state/processed-tree";
import { useAdminMeasure } from "../state/useAdminMeasure";
import { FOLDER_NOTICE_KEYS, folderNotice } from "../app/unreadable-reasons";

/**
 * Shown for a current folder the scan could not measure exactly, with the
 * sentence for its reason. A folder that could not be read for want of
 * rights gets "Scan as administrator" (unless the application runs
 * sandboxed), which measures the whole scan root again with elevated rights;
 * the result replaces the tree through the tree poll. While it runs, Cancel
 * calls it off (the password prompt, or the measurement). A folder not read
 * (or read in part) for any other reason gets Rescan instead: elevated rights
 * cannot help it, and a new scan can; a loop of links gets neither, since
 * its contents are counted where the loop leads and a new scan meets it
 * again. Mount one per folder (keyed by path): its state starts afresh for
 * another folder.
 */
export function UnreadablePanel({ node }: { node: DisplayNode }) {
  const { t } = useTranslation();
  const notice = folderNotice(node);
  const { sandboxed, busy, error, measure, cancel } = useAdminMeasure();
  const computing = useAtomValue(computingSizesAtom);
  if (notice === null) return null;

  if (notice !== "access") {
    // A folder that vanished or was never opened is measured again from its
    // parent; one that was read, by itself.
    const rescanTarget = node.unreadable ? (node.parent?.fullPath ?? node.fullPath) : node.fullPath;
    return (
      <section className="unreadable-panel" role="region" aria-label={t("unreadable.inexactTitle")}>
        <WarningCircleIcon size={28} className="unreadable-lock" />
        <p className="unreadable-text">{t(FOLDER_NOTICE_KEYS[notice])}</p>
        {notice !== "loop" && (
          <div className="unreadable-actions">
            <Button disabled={computing} onClick={() => void rescanPath(rescanTarget)}>
              <RefreshIcon size={14} />
              {t("actions.rescan")}
            </Button>
          </div>
        )}
      </section>
    );
  }

  return (
    <section className="unreadable-panel" role="region" aria-label={t("unreadable.title")}>
      <LockIcon size={28} className="unreadable-lock" />
      <p className="unreadable-text">{t(sandboxed === true ? "unreadable.appStore" : "unreadable.folderAdmin")}</p>
      {sandboxed === false && (
        <div className="unreadable-actions">
          <Button variant="primary" disabled={busy} onClick={() => void measure()}>
            {busy && <span className="kit-spinner-ring unreadable-ring" aria-hidden="true" />}
            {t("unreadable.scanAsAdmin")}
          </Button>
          {busy && <Button onClick={cancel}>{t("app.cancel")}</Button>}
        </div>
      )}
      {error !== null && (
        <p className="unreadable-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
