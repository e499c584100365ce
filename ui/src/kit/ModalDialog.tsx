import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface ModalDialogProps {
  labelledBy: string;
  onClose: () => void;
  children?: ReactNode;
}

// Dialogs open at once across the page; the page root stays inert until the
// last one closes, and is left inert if it already was before the first.
let openDialogs = 0;
let rootWasInert = false;

const pageRoot = () => document.getElementById("root");

const FOCUSABLE =
  "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex='0']";

function focusCandidates(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/**
 * A modal dialog drawn into the document body above everything. While open,
 * the page root is inert, focus stays inside (Tab and Shift+Tab wrap), Escape
 * and a click on the overlay call `onClose`; on close, focus returns to the
 * element that had it when the dialog opened.
 */
export function ModalDialog({ labelledBy, onClose, children }: ModalDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (openDialogs === 0) rootWasInert = pageRoot()?.hasAttribute("inert") ?? false;
    openDialogs++;
    pageRoot()?.setAttribute("inert", "");
    const returnFocusTo = document.activeElement;
    return () => {
      openDialogs--;
      if (openDialogs === 0 && !rootWasInert) pageRoot()?.removeAttribute("inert");
      if (returnFocusTo instanceof HTMLElement && returnFocusTo.isConnected) returnFocusTo.focus();
    };
  }, []);

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog || dialog.contains(document.activeElement)) return;
    const firstButton = dialog.querySelector<HTMLElement>("button:not([disabled])");
    (firstButton ?? dialog).focus();
  }, [labelledBy]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "Tab") return;
    const dialog = dialogRef.current!;
    const candidates = focusCandidates(dialog);
    if (candidates.length === 0) {
      e.preventDefault();
      dialog.focus();
      return;
    }
    const first = candidates[0];
    const last = candidates[candidates.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || active === dialog)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || active === dialog)) {
      e.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      className="kit-modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className="kit-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
