import { useState } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { ModalDialog } from "../kit/ModalDialog";
import { InfoCircleIcon } from "../lib/icons";

function TextList({ listKey }: { listKey: string }) {
  const { t } = useTranslation();
  const entries = t(listKey, { returnObjects: true }) as unknown;
  return (
    <ul className="ai-sees-list">
      {(Array.isArray(entries) ? (entries as string[]) : []).map((entry) => (
        <li key={entry}>{entry}</li>
      ))}
    </ul>
  );
}

/** The link "What AI sees" and its dialog: what is sent to the AI service and what never is. */
export function WhatAiSeesLink() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <>
      <button type="button" className="link-button" onClick={() => setOpen(true)}>
        {t("ai.sees.link")}
      </button>
      {open && (
        <ModalDialog labelledBy="what-ai-sees-title" onClose={close}>
          <h2 id="what-ai-sees-title" className="ai-sees-title">
            {t("ai.sees.link")}
          </h2>
          <section className="ai-sees-section">
            <h3>{t("ai.sees.sent")}</h3>
            <TextList listKey="ai.sees.sentItems" />
          </section>
          <section className="ai-sees-section">
            <h3>{t("ai.sees.never")}</h3>
            <TextList listKey="ai.sees.neverItems" />
          </section>
          <p className="ai-sees-note">{t("ai.sees.note")}</p>
          <div className="ai-dialog-buttons">
            <Button variant="primary" autoFocus onClick={close}>
              {t("settings.done")}
            </Button>
          </div>
        </ModalDialog>
      )}
    </>
  );
}

/** The line that goes with AI texts: an information icon, the disclaimer, a space and the link. */
export function AiDisclaimer({ className }: { className?: string }) {
  const { t } = useTranslation();
  return (
    <p className={["ai-disclaimer", className].filter(Boolean).join(" ")}>
      <InfoCircleIcon size={14} className="ai-disclaimer-icon" />
      <span>
        {t("ai.disclaimer")} <WhatAiSeesLink />
      </span>
    </p>
  );
}
