import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { analytics } from "../app/analytics";
import { backendApi } from "../app/api";
import { errorText, translateNativeError } from "../app/errors";
import { pathSeparator, trashContext } from "../app/platform";
import type { Blocker, TrashFailure, TrashReply } from "../app/types";
import { formatSize } from "../i18n";
import { Button } from "../kit/Button";
import { ModalDialog } from "../kit/ModalDialog";
import { PathText } from "../kit/PathText";
import { NotTextMark } from "../kit/NotTextMark";
import { CheckIcon, ChevronDownIcon, ChevronUpIcon, CloseIcon, TrashIcon, WarningTriangleIcon } from "../lib/icons";
import { displayText, isolatedName } from "../lib/path-text";
import { CleanedUpToast } from "../scan/CleanedUpToast";
import {
  computingSizesAtom,
  currentPathSelector,
  listFocusRequestAtom,
  markedAtom,
  markedItemsSelector,
  processedTreeSelector,
  rootAtom,
  trashBarHeightAtom,
  type ListFocusRequest,
} from "../state/atoms";
import { movedRowIndex, shownItem } from "../state/child-list";
import { pageStore, startTreePolling, unmarkPath } from "../state/page";
import { splitPath, type DisplayNode } from "../state/processed-tree";
import {
  createMoveMarkedToTrash,
  readStoredSetting,
  SKIP_CONFIRMATION_KEY,
  SKIP_RESULT_KEY,
  storeSetting,
  vanished,
} from "./trash-move";
import { blockerReason } from "./trash-state";
import "./items.css";

/** How long the moved-size toast stays, in ms. */
export const CLEANED_UP_TOAST_MS = 8_000;

const storage = (): Storage | null => (typeof localStorage === "undefined" ? null : localStorage);

export const moveMarkedToTrash = createMoveMarkedToTrash({
  store: pageStore,
  api: backendApi,
  analytics,
  startTreePolling,
});

const action = (name: string) => analytics.track("action_clicked", { screen: "results", action: name });

/**
 * Where the focus goes after a move of `moved`: the child list's row that
 * will stand where the first moved row stands now (the tree is read again
 * after the move, so the list still shows it), else the list.
 */
function listFocusAfterMove(moved: string[]): ListFocusRequest {
  const item = shownItem(null, pageStore.get(currentPathSelector), pageStore.get(processedTreeSelector)?.nodesByFullPath);
  return { index: movedRowIndex(item, moved, pathSeparator), moved };
}

/** Asks for a store review after a move that moved something and refused nothing. */
export function requestReviewIfClean(reply: TrashReply): void {
  if (reply.trashed.length === 0 || reply.failed.length > 0) return;
  backendApi.requestReview().catch((error: unknown) => console.warn("Couldn't request an App Store review", error));
}

interface Toast {
  bytes: number;
  id: number;
}

/**
 * The marked items' bar under the chart, the confirmation, result and error
 * dialogs of a move, and the moved-size toast. Always mounted; the bar shows
 * while a marked item is in the tree.
 */
export function TrashBar() {
  const { t } = useTranslation();
  const { items, totalSize } = useAtomValue(markedItemsSelector);
  const computing = useAtomValue(computingSizesAtom);
  const rootName = useAtomValue(rootAtom)?.name ?? null;
  const setMarked = useSetAtom(markedAtom);
  const setBarHeight = useSetAtom(trashBarHeightAtom);
  const setListFocus = useSetAtom(listFocusRequestAtom);
  // Taken when a move succeeds, handed to the list when its last dialog closes.
  const focusAfterMove = useRef<ListFocusRequest | null>(null);

  const [confirmOpen, setConfirmOpen] = useState(false);
  const [moving, setMoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<TrashReply | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [compact, setCompact] = useState(false);
  const inFlight = useRef(false);
  const barRef = useRef<HTMLDivElement>(null);
  const shown = items.length > 0;

  // A new scanned root starts without marks; a root that is only being read again keeps them.
  const lastRoot = useRef(rootName);
  useEffect(() => {
    if (rootName === null || rootName === lastRoot.current) return;
    const hadRoot = lastRoot.current !== null;
    lastRoot.current = rootName;
    if (hadRoot) setMarked([]);
  }, [rootName, setMarked]);

  useEffect(() => {
    if (!shown) setListOpen(false);
  }, [shown]);

  useLayoutEffect(() => {
    const bar = barRef.current;
    if (!shown || !bar) {
      setBarHeight(0);
      return;
    }
    const observer = new ResizeObserver(() => setBarHeight(bar.getBoundingClientRect().height));
    observer.observe(bar);
    setBarHeight(bar.getBoundingClientRect().height);
    return () => {
      observer.disconnect();
      setBarHeight(0);
    };
  }, [shown, setBarHeight]);

  // One row while it fits the room over the chart; else the compact bar.
  // Measured after every render (the texts change with the marks, the move
  // and the language) and whenever the bar's size changes (the window, the
  // sidebar).
  useLayoutEffect(() => {
    const bar = barRef.current;
    if (bar) setCompact(!oneRowFits(bar));
  });
  useLayoutEffect(() => {
    const bar = barRef.current;
    if (!shown || !bar) return;
    const observer = new ResizeObserver(() => setCompact(!oneRowFits(bar)));
    observer.observe(bar);
    return () => observer.disconnect();
  }, [shown]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), CLEANED_UP_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const move = async (dontAskAgain: boolean) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setMoving(true);
    setError(null);
    action("confirm_cleanup");
    try {
      const reply = await moveMarkedToTrash();
      focusAfterMove.current = listFocusAfterMove(reply.trashed);
      if (dontAskAgain) storeSetting(storage, SKIP_CONFIRMATION_KEY);
      setConfirmOpen(false);
      // One message tells what the move did: the result dialog, or, where
      // the user switched it off for clean moves, the moved-size toast.
      if (readStoredSetting(storage, SKIP_RESULT_KEY) && reply.failed.length === 0) {
        setToast(reply.trashed.length > 0 ? { bytes: reply.trashed_bytes, id: Date.now() } : null);
        setListFocus(focusAfterMove.current);
        requestReviewIfClean(reply);
      } else {
        setToast(null);
        setOutcome(reply);
      }
    } catch (e) {
      setError(translateNativeError(errorText(e), t));
    } finally {
      inFlight.current = false;
      setMoving(false);
    }
  };

  const onMoveButton = () => {
    action("review_cleanup");
    setError(null);
    if (readStoredSetting(storage, SKIP_CONFIRMATION_KEY)) void move(false);
    else setConfirmOpen(true);
  };

  const cancelConfirm = () => {
    action("cancel_cleanup");
    setConfirmOpen(false);
    setError(null);
  };

  const closeResult = (reply: TrashReply, dontShowAgain: boolean) => {
    if (dontShowAgain) storeSetting(storage, SKIP_RESULT_KEY);
    setOutcome(null);
    setListFocus(focusAfterMove.current);
    requestReviewIfClean(reply);
  };

  let dialog = null;
  if (outcome) {
    dialog = <TrashResultDialog reply={outcome} onClose={(c) => closeResult(outcome, c)} />;
  } else if (confirmOpen && shown) {
    dialog = (
      <TrashConfirmDialog
        items={items}
        totalSize={totalSize}
        moving={moving}
        error={error}
        onCancel={cancelConfirm}
        onConfirm={(d) => void move(d)}
      />
    );
  } else if (error !== null) {
    dialog = (
      <ModalDialog labelledBy="trash-error-title" onClose={() => setError(null)}>
        <h2 id="trash-error-title" className="dialog-title">
          {t("app.error")}
        </h2>
        <p className="trash-error" role="alert">
          {error}
        </p>
        <div className="dialog-buttons">
          <Button variant="primary" onClick={() => setError(null)}>
            {t("trash.done")}
          </Button>
        </div>
      </ModalDialog>
    );
  }

  return (
    <>
      {shown && (
        <div
          className={`trash-bar kit-floating-card toast-in${compact ? " compact" : ""}`}
          role="region"
          aria-label={t("trash.barLabel")}
          ref={barRef}
        >
          {listOpen && <MarkedItemsList items={items} />}
          <div className="trash-bar-row">
            <span className="trash-badge" aria-hidden="true">
              <TrashIcon size={16} />
            </span>
            <button
              type="button"
              className="trash-toggle"
              aria-expanded={listOpen}
              aria-label={t(listOpen ? "trash.hideList" : "trash.showList")}
              onClick={() => setListOpen((open) => !open)}
            >
              <span className="trash-toggle-text">
                <span className="trash-count">{t("trash.count", { count: items.length })}</span>
                <span className="trash-size">{t("trash.size", { size: formatSize(totalSize) })}</span>
              </span>
              {listOpen ? <ChevronDownIcon size={16} /> : <ChevronUpIcon size={16} />}
            </button>
            <Button
              className="trash-clear"
              disabled={moving}
              title={compact ? t("trash.clear") : undefined}
              onClick={() => {
                action("clear_marks");
                setMarked([]);
              }}
            >
              <CloseIcon size={15} className="trash-clear-icon" />
              <span className="trash-clear-text">{t("trash.clear")}</span>
            </Button>
            <Button variant="danger" className="trash-move" disabled={computing || moving} onClick={onMoveButton}>
              <TrashIcon size={15} />
              {t(moving ? "trash.moving" : "trash.moveButton", { context: trashContext })}
            </Button>
          </div>
        </div>
      )}
      {dialog}
      {toast && <CleanedUpToast key={toast.id} bytes={toast.bytes} />}
    </>
  );
}

/**
 * Whether the bar's one-row layout fits the width the bar may take. The
 * compact layout is lifted for the measurement and put back at once, so
 * nothing of it is ever drawn.
 */
function oneRowFits(bar: HTMLElement): boolean {
  const row = bar.querySelector(".trash-bar-row");
  if (!row) return true;
  const wasCompact = bar.classList.contains("compact");
  bar.classList.remove("compact");
  const fits = row.scrollWidth <= row.clientWidth + 1;
  if (wasCompact) bar.classList.add("compact");
  return fits;
}

export function MarkedItemsList({ items }: { items: DisplayNode[] }) {
  const { t } = useTranslation();
  return (
    <ul className="marked-list" aria-label={t("trash.listLabel")}>
      {items.map((item) => (
        <li key={item.fullPath} className="marked-row" title={displayText(item.fullPath)}>
          <span className="marked-text">
            <span className="marked-name" dir="auto">
              {displayText(item.name)}
            </span>
            <span className="marked-folder" dir="ltr">
              {displayText(splitPath(item.fullPath).folder)}
            </span>
          </span>
          <span className="marked-size">{formatSize(item.total_size)}</span>
          <button
            type="button"
            className="icon-button"
            aria-label={t("trash.unmarkItem", { name: isolatedName(displayText(item.name)) })}
            title={t("trash.unmarkItem", { name: isolatedName(displayText(item.name)) })}
            onClick={() => unmarkPath(item.fullPath)}
          >
            <CloseIcon size={14} />
          </button>
        </li>
      ))}
    </ul>
  );
}

export interface TrashConfirmDialogProps {
  items: DisplayNode[];
  totalSize: number;
  moving: boolean;
  error: string | null;
  onCancel(): void;
  onConfirm(dontAskAgain: boolean): void;
}

export function TrashConfirmDialog({ items, totalSize, moving, error, onCancel, onConfirm }: TrashConfirmDialogProps) {
  const { t } = useTranslation();
  const [dontAsk, setDontAsk] = useState(false);
  const context = trashContext;
  return (
    <ModalDialog labelledBy="trash-confirm-title" onClose={() => !moving && onCancel()}>
      <div className="dialog-head">
        <span className="trash-warning" aria-hidden="true">
          <WarningTriangleIcon size={22} />
        </span>
        <h2 id="trash-confirm-title" className="dialog-title">
          {t("trash.confirmTitle", { count: items.length, context })}
        </h2>
      </div>
      <p>{t("trash.confirmWhat", { count: items.length, context })}</p>
      <p>{t("trash.confirmSpace", { count: items.length, size: formatSize(totalSize), context })}</p>
      <ul className="trash-dialog-list">
        {items.map((item) => (
          <li key={item.fullPath}>
            <PathText className="trash-dialog-path" path={item.fullPath} lines={2} />
            <NotTextMark path={item.fullPath} />
            <span className="trash-dialog-size">{formatSize(item.total_size)}</span>
          </li>
        ))}
      </ul>
      <label className="dialog-check">
        <input type="checkbox" checked={dontAsk} disabled={moving} onChange={(e) => setDontAsk(e.target.checked)} />
        {t("hidden.dontShowAgain")}
      </label>
      {error !== null && (
        <p className="trash-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-buttons">
        <Button variant="cancel" disabled={moving} onClick={onCancel}>
          {t("app.cancel")}
        </Button>
        <Button variant="danger" disabled={moving} onClick={() => onConfirm(dontAsk)}>
          {moving ? <span className="kit-spinner-ring" aria-hidden="true" /> : <TrashIcon size={15} />}
          {t(moving ? "trash.moving" : "trash.moveButton", { context })}
        </Button>
      </div>
    </ModalDialog>
  );
}

/** A result dialog's heading and list of failed paths (nothing when there are none), each with its reason when asked. */
function FailureList({ heading, failures, withReasons = false }: { heading: string; failures: TrashFailure[]; withReasons?: boolean }) {
  if (failures.length === 0) return null;
  return (
    <>
      <p>{heading}</p>
      <ul className="trash-dialog-list failures">
        {failures.map((failure) => (
          <li key={failure.path}>
            <PathText className="trash-dialog-path" path={failure.path} lines={2} />
            <NotTextMark path={failure.path} />
            {withReasons && <FailureReason reason={failure.reason} />}
          </li>
        ))}
      </ul>
    </>
  );
}

/** Why a path was not moved, after its path; a refusal of the system's with the system's own text under it. */
function FailureReason({ reason }: { reason: Blocker }) {
  const { t } = useTranslation();
  const { text, detail } = blockerReason(reason, t);
  return (
    <>
      {` — ${text}`}
      {detail !== null && (
        <span className="trash-failure-detail" dir="auto">
          {detail}
        </span>
      )}
    </>
  );
}

export function TrashResultDialog({ reply, onClose }: { reply: TrashReply; onClose(dontShowAgain: boolean): void }) {
  const { t } = useTranslation();
  const [dontShow, setDontShow] = useState(false);
  const context = trashContext;
  const moved = reply.trashed.length;
  const failed = reply.failed.length;
  const gone = reply.failed.filter(vanished);
  const stillMarked = reply.failed.filter((failure) => !vanished(failure));
  const close = () => onClose(failed === 0 && dontShow);
  return (
    <ModalDialog labelledBy="trash-result-title" onClose={close}>
      <div className="dialog-head">
        {moved > 0 ? (
          <span className="trash-success" aria-hidden="true">
            <CheckIcon size={18} />
          </span>
        ) : (
          <span className="trash-nothing" aria-hidden="true">
            <WarningTriangleIcon size={22} />
          </span>
        )}
        <h2 id="trash-result-title" className="dialog-title">
          {moved > 0 ? t("trash.doneTitle", { count: moved, context }) : t("trash.noneTitle", { context })}
        </h2>
        <button type="button" className="icon-button dialog-close" aria-label={t("unreadable.close")} title={t("unreadable.close")} onClick={close}>
          <CloseIcon size={16} />
        </button>
      </div>
      {moved > 0 && <p className="trash-note">{t("trash.emptyToFree", { size: formatSize(reply.trashed_bytes), count: moved, context })}</p>}
      <FailureList heading={t("trash.failed", { count: stillMarked.length })} failures={stillMarked} withReasons />
      <FailureList heading={t("trash.vanished", { count: gone.length })} failures={gone} />
      {failed === 0 && (
        <label className="dialog-check">
          <input type="checkbox" checked={dontShow} onChange={(e) => setDontShow(e.target.checked)} />
          {t("hidden.dontShowAgain")}
        </label>
      )}
      <div className="dialog-buttons">
        {/* The focus starts on Done, the way out, rather than on the ×. */}
        <Button variant="primary" autoFocus onClick={close}>
          {t("trash.done")}
        </Button>
      </div>
    </ModalDialog>
  );
}
