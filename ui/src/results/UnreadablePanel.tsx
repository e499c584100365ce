import { useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { backendApi } from "../app/api";
import { errorText, translateNativeError } from "../app/errors";
import { Button } from "../kit/Button";
import { LockIcon } from "../lib/icons";
import { adminScanningAtom, computingSizesAtom } from "../state/atoms";
import { beginScanTiming, finishScanTiming, startFailure, startTreePolling } from "../state/page";

/**
 * Shown for an unreadable current folder: why its size is missing and, unless
 * the application runs sandboxed, "Scan as administrator", which measures the
 * whole scan root again with elevated rights; the result replaces the tree
 * through the tree poll. Mount one per folder (keyed by path): its state
 * starts afresh for another folder.
 */
export function UnreadablePanel() {
  const { t } = useTranslation();
  const setComputing = useSetAtom(computingSizesAtom);
  const setAdminScanning = useSetAtom(adminScanningAtom);
  const [sandboxed, setSandboxed] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    backendApi.isSandboxed().then(
      (answer) => live.current && setSandboxed(answer === true),
      () => live.current && setSandboxed(true),
    );
    return () => {
      live.current = false;
    };
  }, []);

  // Runs to its end even when the panel goes away (the user zoomed out); only
  // the panel's own state is then left alone.
  const measure = async () => {
    setBusy(true);
    setError(null);
    beginScanTiming("rescan");
    setComputing(true);
    setAdminScanning(true);
    try {
      await backendApi.measureAdminOnly();
      setAdminScanning(false);
      startTreePolling();
    } catch (failure) {
      finishScanTiming(true, startFailure(failure));
      setComputing(false);
      setAdminScanning(false);
      const text = errorText(failure);
      if (live.current && !text.includes("cancelled")) setError(translateNativeError(text, t));
    } finally {
      if (live.current) setBusy(false);
    }
  };


  return (
    <section className="unreadable-panel" role="region" aria-label={t("unreadable.title")}>
      <LockIcon size={28} className="unreadable-lock" />
      <p className="unreadable-text">{t(sandboxed === true ? "unreadable.appStore" : "unreadable.folderAdmin")}</p>
      {sandboxed === false && (
        <Button variant="primary" disabled={busy} onClick={() => void measure()}>
          {busy && <span className="kit-spinner-ring unreadable-ring" aria-hidden="true" />}
          {t("unreadable.scanAsAdmin")}
        </Button>
      )}
      {error !== null && (
        <p className="unreadable-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
