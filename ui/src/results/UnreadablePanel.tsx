import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { LockIcon } from "../lib/icons";
import { useAdminMeasure } from "../state/useAdminMeasure";

/**
 * Shown for an unreadable current folder: why its size is missing and, unless
 * the application runs sandboxed, "Scan as administrator", which measures the
 * whole scan root again with elevated rights; the result replaces the tree
 * through the tree poll. While it runs, Cancel calls it off (the password
 * prompt, or the measurement). Mount one per folder (keyed by path): its state
 * starts afresh for another folder.
 */
export function UnreadablePanel() {
  const { t } = useTranslation();
  const { sandboxed, busy, error, measure, cancel } = useAdminMeasure();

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
