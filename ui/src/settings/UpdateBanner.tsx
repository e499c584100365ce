import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { backendApi } from "../app/api";
import { nativeErrorKey, translateNativeError } from "../app/errors";
import { formatPercent } from "../i18n";
import { Button } from "../kit/Button";
import { CloseIcon } from "../lib/icons";
import { usePublishedBox } from "../lib/use-published-height";
import { updateCardBoxAtom } from "../state/atoms";
import { SETTINGS_LINKS } from "./links";
import { createUpdateBanner, type UpdateBanner as Banner, type UpdateCard as Card } from "./update-banner";
import { updateService } from "./update-service";
import "./update-banner.css";

// The web site is a configuration value this build may lack; opening nothing is then a console note.
const openSite = () =>
  SETTINGS_LINKS.webSite ? backendApi.openPath(SETTINGS_LINKS.webSite) : Promise.reject("no web site address is configured");

/**
 * The update card in the window's top end corner: automatic checks 5 s after
 * start and hourly, a manual check on the menu's event, and the download and
 * restart of an update. Mounted once by the main page. The card publishes
 * its box, which the chart keeps clear of.
 */
export function UpdateBanner() {
  const [card, setCard] = useState<Card | null>(null);
  const banner = useRef<Banner | null>(null);

  useEffect(() => {
    const b = createUpdateBanner({ service: updateService, openSite, onChange: setCard });
    banner.current = b;
    const stop = b.start();
    return () => {
      stop();
      banner.current = null;
    };
  }, []);

  if (!card) return null;
  return <UpdateCard card={card} banner={banner} />;
}

function UpdateCard({ card, banner }: { card: Card; banner: { current: Banner | null } }) {
  const { t } = useTranslation();
  const titleId = useId();
  const measured = usePublishedBox(updateCardBoxAtom);
  const act = (f: (b: Banner) => unknown) => () => {
    if (banner.current) void f(banner.current);
  };

  const title = (text: string) => (
    <h2 id={titleId} className="update-title">
      {text}
    </h2>
  );
  const closeButton = (
    <button type="button" className="update-close" aria-label={t("updates.close")} title={t("updates.close")} onClick={act((b) => b.close())}>
      <CloseIcon size={16} />
    </button>
  );
  const head = (heading: string, body: string, closable: boolean) => (
    <div className="update-head">
      <div className="update-texts">
        {title(heading)}
        <p className="update-body">{body}</p>
      </div>
      {closable && closeButton}
    </div>
  );
  const primary = (text: string, onClick: () => void, disabled = false) => (
    <Button variant="none" className="update-button update-primary" onClick={onClick} disabled={disabled}>
      {text}
    </Button>
  );
  const secondary = (text: string, onClick: () => void) => (
    <Button variant="none" className="update-button update-secondary" onClick={onClick}>
      {text}
    </Button>
  );

  let content: ReactNode;
  let closable = false;
  switch (card.kind) {
    case "checking":
      content = (
        <div className="update-checking">
          <span className="update-spinner" aria-hidden="true" />
          {title(t("updates.checking"))}
        </div>
      );
      break;
    case "upToDate":
      closable = true;
      content = head(t("updates.upToDateTitle"), t("updates.upToDateBody", { version: card.current }), true);
      break;
    case "failed":
      closable = true;
      content = (
        <>
          {head(t("updates.failedTitle"), t("updates.failedBody"), true)}
          <div className="update-buttons">{secondary(t("updates.tryAgain"), act((b) => b.check(true)))}</div>
        </>
      );
      break;
    case "available":
      closable = true;
      content = (
        <>
          {head(t("updates.availableTitle"), t("updates.availableBody", { version: card.version, current: card.current }), true)}
          <div className="update-buttons">{primary(t("updates.updateAndRestart"), act((b) => b.updateAndRestart()))}</div>
        </>
      );
      break;
    case "manual":
      closable = true;
      content = (
        <>
          {head(t("updates.availableTitle"), t("updates.manualBody", { version: card.version }), true)}
          {card.reason !== undefined && nativeErrorKey(card.reason) !== null && (
            <p className="update-reason">{translateNativeError(card.reason, t)}</p>
          )}
          <div className="update-buttons">{primary(t("updates.download"), act((b) => b.openSite()))}</div>
        </>
      );
      break;
    case "downloading":
      content = (
        <>
          {head(t("updates.downloadingTitle", { version: card.version }), t("updates.downloadingBody"), false)}
          <div className="update-progress-row">
            <div
              className="update-progress"
              role="progressbar"
              aria-label={t("updates.progress")}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={card.percent ?? undefined}
            >
              <div className="update-progress-fill" style={{ width: `${card.percent ?? 0}%` }} />
            </div>
            {card.percent !== null && <span className="update-percent">{formatPercent(card.percent)}</span>}
          </div>
        </>
      );
      break;
    case "ready":
      content = (
        <>
          {head(t("updates.readyTitle"), t("updates.readyBody"), false)}
          <div className="update-buttons">
            {primary(t("updates.restartNow"), act((b) => b.restartNow()), card.installing)}
            {card.installing
              ? secondary(t("app.cancel"), act((b) => b.cancelInstall()))
              : secondary(t("updates.later"), act((b) => b.later()))}
          </div>
        </>
      );
      break;
  }

  return (
    <section ref={measured} className={closable ? "update-card closable" : "update-card"} aria-labelledby={titleId} aria-live="polite">
      {content}
    </section>
  );
}
