// The page's text catalogue, set up once when the script loads, before the
// first view is drawn: the tables, the language choice and the document's
// `lang` and `dir`. Views read texts through react-i18next's `useTranslation`;
// code outside views calls `t` and the formatters, which read the current
// language at the call.
import { initReactI18next } from "react-i18next";

import en from "../../locales/en/translation.json?raw";
import de from "../../locales/de/translation.json?raw";
import es from "../../locales/es/translation.json?raw";
import fr from "../../locales/fr/translation.json?raw";
import it from "../../locales/it/translation.json?raw";
import ja from "../../locales/ja/translation.json?raw";
import ko from "../../locales/ko/translation.json?raw";
import pl from "../../locales/pl/translation.json?raw";
import ptBR from "../../locales/pt-BR/translation.json?raw";
import ru from "../../locales/ru/translation.json?raw";
import tr from "../../locales/tr/translation.json?raw";
import uk from "../../locales/uk/translation.json?raw";
import zhHans from "../../locales/zh-Hans/translation.json?raw";
import ar from "../../locales/ar/translation.json?raw";
import { createCatalogue, type Table } from "./catalogue";
import {
  formatDate as formatDateIn,
  formatDuration as formatDurationIn,
  formatNumber as formatNumberIn,
  formatPercent as formatPercentIn,
  formatShare as formatShareIn,
  formatSize as formatSizeIn,
} from "./format";
import { chooseLanguage, directionOf, normalizeLanguage } from "./languages";

/** Storage key of the language the user chose on the settings page. */
export const LANGUAGE_STORAGE_KEY = "i18nextLng";

// All 14 tables are compiled into the page and registered at start; none is
// fetched later. They are carried as JSON text, which the script engine reads
// far faster than the same tables written as object literals (tens of
// milliseconds before the first frame), and each is parsed on its first use.
const tables: Record<string, Table> = {
  en, de, es, fr, it, ja, ko, pl, "pt-BR": ptBR, ru, tr, uk, "zh-Hans": zhHans, ar,
};

function storedLanguage(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function initialLanguage(): string {
  if (typeof navigator !== "object" || typeof localStorage === "undefined") return "en";
  return chooseLanguage(storedLanguage(), navigator.languages ?? [], navigator.language);
}

export const i18n = createCatalogue(tables, initialLanguage());
// The catalogue is initialised already, so react-i18next is handed it
// directly rather than through `use`.
initReactI18next.init(i18n);

/** Sets the document's `lang` to the code and `dir` to rtl for Arabic, else ltr. */
export function applyDocumentLanguage(code: string): void {
  if (typeof document !== "object") return;
  document.documentElement.lang = code;
  document.documentElement.dir = directionOf(code);
}

applyDocumentLanguage(i18n.language);
i18n.on("languageChanged", (code: string) => applyDocumentLanguage(code));

export const t = (key: string, options?: Record<string, unknown>): string => i18n.t(key, options) as string;

/** The code in force, one of the 14. */
export function currentLanguage(): string {
  return i18n.language;
}

/** Switches the UI language (normalised first); resolves when the switch is done. */
export async function switchLanguage(tag: string): Promise<void> {
  const code = normalizeLanguage(tag);
  if (code !== i18n.language) await i18n.changeLanguage(code);
}

/** Calls `listener` after every language switch; returns the unsubscribe function. */
export function onLanguageChanged(listener: (code: string) => void): () => void {
  i18n.on("languageChanged", listener);
  return () => i18n.off("languageChanged", listener);
}

export const formatSize = (bytes: number): string => formatSizeIn(bytes, currentLanguage());
export const formatDuration = (seconds: number): string => formatDurationIn(seconds, currentLanguage(), t);
export const formatDate = (seconds: number): string => formatDateIn(seconds, normalizeLanguage(currentLanguage()));
export const formatNumber = (value: number): string => formatNumberIn(value, currentLanguage());
export const formatPercent = (percent: number): string => formatPercentIn(percent, currentLanguage());
export const formatShare = (size: number, parentSize: number): string => formatShareIn(size, parentSize, currentLanguage());
export { normalizeLanguage, LANGUAGES } from "./languages";
