import type { CSSProperties } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";

import { trashContext } from "../app/platform";
import { formatSize } from "../i18n";
import { CheckIcon } from "../lib/icons";

// Where the confetti pieces fly, in px from the circle's centre, and how far they turn.
const CONFETTI = [
  { dx: -26, dy: -22, rot: -160, color: "#22A094" },
  { dx: 24, dy: -26, rot: 140, color: "#F5A524" },
  { dx: -30, dy: 8, rot: 200, color: "#5B8DEF" },
  { dx: 30, dy: 12, rot: -120, color: "#E5484D" },
  { dx: -6, dy: -32, rot: 90, color: "#A35BEF" },
  { dx: 8, dy: 30, rot: -200, color: "#22A094" },
];

/**
 * The toast after a move that moved something: the moved size at the top of
 * the window, above everything, dialogs included. A new key per move plays
 * the entrance again.
 */
export function CleanedUpToast({ bytes }: { bytes: number }) {
  const { t } = useTranslation();
  return createPortal(
    <div className="cleaned-up-toast toast-in" role="status">
      <span className="cleaned-up-check" aria-hidden="true">
        <CheckIcon size={16} />
        {CONFETTI.map((c, i) => (
          <span
            key={i}
            className="confetti cleaned-up-confetti"
            style={{ "--dx": `${c.dx}px`, "--dy": `${c.dy}px`, "--rot": `${c.rot}deg`, background: c.color } as CSSProperties}
          />
        ))}
      </span>
      <span className="cleaned-up-text">{t("toast.cleanedUp", { size: formatSize(bytes), context: trashContext })}</span>
    </div>,
    document.body,
  );
}
