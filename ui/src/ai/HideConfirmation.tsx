// The hide confirmation: asks before a path is hidden from the chart and
// from AI suggestions (unless the user chose not to be asked again), and
// reports a failed show-again. Mounted for the page's whole life; it also
// loads the hidden paths at page start.
import { useAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { ModalDialog } from "../kit/ModalDialog";
import { PathText } from "../kit/PathText";
import { NotTextMark } from "../kit/NotTextMark";
import { hiddenError, hideRequest } from "../state/atoms";
import { loadHiddenPaths, pageStore, setPathHidden } from "../state/page";
import "./ai.css";

/** Local-storage key holding "true" once the user chose not to be asked again and that hide succeeded. */
export const HIDE_NOTICE_KEY = "tessarine.hideNoticeDismissed";

/** How long after a failed load of the hidden paths the next one starts, in ms. */
export const HIDDEN_RELOAD_MS = 1_000;

export function isHideNoticeDismissed(): boolean {
  try {
    return localStorage.getItem(HIDE_NOTICE_KEY) === "true";
  } catch {
    return false;
  }
}

function rememberHideNoticeDismissed(): void {
  try {
    localStorage.setItem(HIDE_NOTICE_KEY, "true");
  } catch {
    // Asked again next time; nothing else depends on it.
  }
}

/** Loads the hidden paths now and again 1 s after each failure, until one load succeeds or the view goes away. */
function useHiddenPathsLoad(): void {
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let warned = false;
    const load = () => {
      loadHiddenPaths().catch((failure: unknown) => {
        if (!live) return;
        if (!warned) console.warn("Couldn't read the hidden items; trying again", failure);
        warned = true;
        timer = setTimeout(load, HIDDEN_RELOAD_MS);
      });
    };
    load();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
}

export function HideConfirmation() {
  const { t } = useTranslation();
  const [request, setRequest] = useAtom(hideRequest);
  const [showAgainFailed, setShowAgainFailed] = useAtom(hiddenError);
  const [dontShowAgain, setDontShowAgain] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const running = useRef(false);
  useHiddenPathsLoad();

  const confirm = async (remember: boolean) => {
    const path = pageStore.get(hideRequest);
    if (path === null || running.current) return;
    running.current = true;
    setBusy(true);
    setFailed(false);
    try {
      await setPathHidden(path, true);
      if (remember) rememberHideNoticeDismissed();
      setRequest(null);
    } catch {
      // The request stays, so the dialog shows with its error line.
      setFailed(true);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const confirmRef = useRef(confirm);
  confirmRef.current = confirm;

  // Every request starts unticked and without error; with the notice
  // dismissed it is confirmed at once, without a dialog.
  useEffect(() => {
    setDontShowAgain(false);
    setFailed(false);
    if (request === null || !isHideNoticeDismissed()) return;
    const timer = setTimeout(() => void confirmRef.current(false), 0);
    return () => clearTimeout(timer);
  }, [request]);

  if (request !== null && (failed || !isHideNoticeDismissed())) {
    const cancel = () => {
      if (!busy) setRequest(null);
    };
    return (
      <ModalDialog labelledBy="hide-title" onClose={cancel}>
        <h2 id="hide-title" className="dialog-title">
          {t("hidden.title")}
        </h2>
        <p>{t("hidden.description")}</p>
        <PathText className="hide-path" path={request} lines={2} />
        <NotTextMark path={request} />
        <label className="dialog-check">
          <input
            type="checkbox"
            checked={dontShowAgain}
            disabled={busy}
            onChange={(e) => setDontShowAgain(e.target.checked)}
          />
          {t("hidden.dontShowAgain")}
        </label>
        {failed && (
          <p className="ai-error" role="alert">
            {t("hidden.error")}
          </p>
        )}
        <div className="dialog-buttons">
          <Button variant="cancel" disabled={busy} onClick={cancel}>
            {t("app.cancel")}
          </Button>
          <Button variant="primary" disabled={busy} onClick={() => void confirm(dontShowAgain)}>
            {t("sidebar.hide")}
          </Button>
        </div>
      </ModalDialog>
    );
  }

  if (showAgainFailed && request === null) {
    const close = () => setShowAgainFailed(false);
    return (
      <ModalDialog labelledBy="hidden-error-title" onClose={close}>
        <h2 id="hidden-error-title" className="dialog-title">
          {t("hidden.error")}
        </h2>
        <div className="dialog-buttons">
          <Button variant="primary" onClick={close}>
            {t("unreadable.close")}
          </Button>
        </div>
      </ModalDialog>
    );
  }
  return null;
}
