import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { backendApi } from "../app/api";
import { hideWindow, writeClipboardText } from "../app/framework";
import { devMode } from "../app/platform";
import { useTrackScreen } from "../app/shell";
import { LANGUAGES, normalizeLanguage } from "../i18n";
import { Button } from "../kit/Button";
import { ProductMark } from "../kit/ProductMark";
import {
  ArrowUpRightIcon,
  CopyIcon,
  DocumentIcon,
  GlobeIcon,
  MailIcon,
  MoonIcon,
  ShareIcon,
  ShieldIcon,
  StarIcon,
  SunIcon,
} from "../lib/icons";
import { APP_VERSION, SETTINGS_LINKS, settingsAddresses } from "./links";
import { setLanguage, setTheme } from "./preferences";
import { useEffectiveTheme } from "./useTheme";

type Message = "copied" | "copyError" | "openError" | null;

const addresses = settingsAddresses(SETTINGS_LINKS);

// Asked once per page load; a failure counts as not sandboxed.
let sandboxAnswer: Promise<boolean> | null = null;
function askSandboxed(): Promise<boolean> {
  sandboxAnswer ??= backendApi.isSandboxed().then(
    (answer) => answer === true,
    () => false,
  );
  return sandboxAnswer;
}

function copyText(text: string): Promise<unknown> {
  if (devMode) return navigator.clipboard.writeText(text);
  return writeClipboardText(text);
}

function closePage(): void {
  if (devMode) {
    window.close();
    return;
  }
  hideWindow().catch((error: unknown) => console.warn("couldn't hide the settings window", error));
}

/**
 * The settings window's page: language, theme, the app's links and its
 * version. Done and Escape hide the window; the page lives on, hidden, and
 * PreferenceSync keeps it in step with the main window meanwhile.
 */
export function SettingsPage() {
  const { t, i18n } = useTranslation();
  const theme = useEffectiveTheme();
  const [message, setMessage] = useState<Message>(null);
  const [languageBusy, setLanguageBusy] = useState(false);
  const [sandboxed, setSandboxed] = useState(false);
  useTrackScreen(devMode ? "settings" : null);

  useEffect(() => {
    let live = true;
    void askSandboxed().then((answer) => {
      if (live) setSandboxed(answer);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      setMessage(null);
      closePage();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const chooseLanguage = (code: string) => {
    setLanguageBusy(true);
    setLanguage(code)
      .catch((error: unknown) => console.error("couldn't synchronize preferences", error))
      .finally(() => setLanguageBusy(false));
  };

  const openLink = (address: string) => {
    setMessage(null);
    backendApi.openPath(address).catch(() => setMessage("openError"));
  };

  const share = () => {
    setMessage(null);
    copyText(addresses.store).then(
      () => setMessage("copied"),
      () => setMessage("copyError"),
    );
  };

  return (
    <div className="settings-window">
      {devMode && <div className="settings-browser-title">{t("settings.title")}</div>}
      <div className="settings-body">
        <h2 className="settings-section">{t("settings.preferences")}</h2>
        <div className="settings-pref">
          <label className="settings-label" htmlFor="settings-language">
            <GlobeIcon />
            {t("settings.language")}
          </label>
          <select
            id="settings-language"
            value={normalizeLanguage(i18n.language)}
            disabled={languageBusy}
            onChange={(e) => chooseLanguage(e.target.value)}
          >
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
        </div>
        <div className="settings-pref">
          <span className="settings-label">
            <SunIcon />
            {t("settings.theme")}
          </span>
          <div className="settings-theme" role="group" aria-label={t("settings.theme")}>
            <button
              type="button"
              aria-pressed={theme === "light"}
              onClick={() => setTheme("light").catch((error: unknown) => console.error(error))}
            >
              <SunIcon />
              {t("settings.light")}
            </button>
            <button
              type="button"
              aria-pressed={theme === "dark"}
              onClick={() => setTheme("dark").catch((error: unknown) => console.error(error))}
            >
              <MoonIcon />
              {t("settings.dark")}
            </button>
          </div>
        </div>

        <h2 className="settings-section settings-app-heading">{t("settings.app")}</h2>
        {sandboxed && (
          <SettingsAction icon={<StarIcon />} label={t("settings.rate")} href={addresses.review} onOpen={openLink} />
        )}
        <SettingsAction
          icon={<ShareIcon />}
          label={t("settings.share")}
          onPress={addresses.store ? share : undefined}
        />
        <SettingsAction icon={<MailIcon />} label={t("settings.support")} href={addresses.support} onOpen={openLink} />
        {message && (
          <div
            className="settings-message"
            role="status"
            style={{ color: message === "copied" ? "var(--ink-muted)" : "var(--danger)" }}
          >
            {t(`settings.${message}`)}
          </div>
        )}

        <h2 className="settings-section settings-app-heading">{t("settings.legal")}</h2>
        <SettingsAction icon={<DocumentIcon />} label={t("settings.terms")} href={addresses.terms} onOpen={openLink} />
        <SettingsAction icon={<ShieldIcon />} label={t("settings.privacy")} href={addresses.privacy} onOpen={openLink} />
      </div>
      <div className="settings-footer">
        <span className="settings-version">
          <ProductMark theme={theme} size={20} />
          {t("app.version", { version: APP_VERSION })}
        </span>
        <Button
          onClick={() => {
            setMessage(null);
            closePage();
          }}
        >
          {t("settings.done")}
        </Button>
      </div>
    </div>
  );
}

interface SettingsActionProps {
  icon: ReactNode;
  label: string;
  /** A link row: the address (empty: not configured). */
  href?: string;
  onOpen?: (address: string) => void;
  /** A button row; none (or a link without an address) makes a disabled TODO row. */
  onPress?: () => void;
}

/** One row of the App and Legal sections: a link, a button, or a disabled row not configured yet. */
function SettingsAction({ icon, label, href, onOpen, onPress }: SettingsActionProps) {
  const { t } = useTranslation();
  const start = (
    <span className="settings-label">
      {icon}
      {label}
    </span>
  );
  if (href) {
    const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
      if (devMode) return;
      e.preventDefault();
      onOpen?.(href);
    };
    return (
      <a className="settings-action" href={href} target="_blank" rel="noreferrer" onClick={onClick}>
        {start}
        <ArrowUpRightIcon />
      </a>
    );
  }
  if (href === undefined && onPress) {
    return (
      <button type="button" className="settings-action" onClick={onPress}>
        {start}
        <CopyIcon />
      </button>
    );
  }
  return (
    <button type="button" className="settings-action" disabled>
      {start}
      <span className="settings-pending">{t("settings.todo")}</span>
    </button>
  );
}
