import { useTranslation } from "react-i18next";

import { PageListeners } from "../app/PageListeners";
import { devMode } from "../app/platform";
import { useTrackScreen } from "../app/shell";
import { LANGUAGES } from "../i18n";
import { setLanguage, setTheme } from "./preferences";
import { useEffectiveTheme } from "./useTheme";

/**
 * The settings window's page. This first form holds the two preferences,
 * language and theme; links, version and the rest are built by their own
 * issue. In the application the native side reports the screen itself.
 */
export function SettingsPage() {
  const { t, i18n } = useTranslation();
  const theme = useEffectiveTheme();
  useTrackScreen(devMode ? "settings" : null);
  return (
    <div className="settings-window">
      <PageListeners />
      <div className="settings-browser-title">{t("settings.title")}</div>
      <div className="settings-body">
        <h2 className="settings-section">{t("settings.preferences")}</h2>
        <div className="settings-pref">
          <label className="settings-label" htmlFor="settings-language">
            {t("settings.language")}
          </label>
          <select id="settings-language" value={i18n.language} onChange={(e) => void setLanguage(e.target.value)}>
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
        </div>
        <div className="settings-pref">
          <span className="settings-label">{t("settings.theme")}</span>
          <div className="settings-theme" role="group" aria-label={t("settings.theme")}>
            <button type="button" aria-pressed={theme === "light"} onClick={() => void setTheme("light")}>
              {t("settings.light")}
            </button>
            <button type="button" aria-pressed={theme === "dark"} onClick={() => void setTheme("dark")}>
              {t("settings.dark")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
