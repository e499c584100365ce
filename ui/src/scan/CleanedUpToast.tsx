import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";

import { trashContext } from "../app/platform";
import { formatSize } from "../i18n";
import { CheckIcon } from "../lib/icons";
import { usePublishedBox } from "../lib/use-published-height";
import { useReducedMotion } from "../lib/use-reduced-motion";
import { cleanedUpToastBoxAtom } from "../state/atoms";
import { Confetti } from "./Confetti";

/** The teal circle with a check mark that pops in, with the confetti burst around it. */
export function FinishCircle() {
  const reduced = useReducedMotion();
  return (
    <span className={reduced ? "toast-circle finish" : "toast-circle finish pop"} aria-hidden="true">
      <CheckIcon size={18} />
      {!reduced && <Confetti />}
    </span>
  );
}

/**
 * What a move to the Trash freed, at the top of the window over everything
 * else. The Recycle Bin flow renders it with a new `key` for each result (so
 * a newer one plays its entrance again) and removes it after 8 s. It
 * publishes its box, which the chart keeps clear of.
 */
export function CleanedUpToast({ bytes }: { bytes: number }) {
  const { t } = useTranslation();
  const reduced = useReducedMotion();
  const measured = usePublishedBox(cleanedUpToastBoxAtom);
  return createPortal(
    <div ref={measured} className={reduced ? "cleaned-up-toast kit-floating-card" : "cleaned-up-toast kit-floating-card toast-in"} role="status">
      <FinishCircle />
      <strong>{t("toast.cleanedUp", { size: formatSize(bytes), context: trashContext })}</strong>
    </div>,
    document.body,
  );
}
