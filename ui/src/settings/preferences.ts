// Language and theme changes made in one window reach the other: the page
// stores them in local storage (shared by the windows) and announces them on
// the event bus as `preferences-changed`.
import { emit, invoke } from "../app/bridge";
import { subscribe } from "../app/events";
import { devMode, isMac } from "../app/platform";
import { currentLanguage, LANGUAGE_STORAGE_KEY, normalizeLanguage, onLanguageChanged, switchLanguage, t } from "../i18n";
import { directionOf } from "../i18n/languages";
import { themeStore, type Theme } from "./theme";

export const PREFERENCES_CHANGED = "preferences-changed";

export interface PreferencesPayload {
  language?: string;
  theme?: Theme;
}

export function broadcastPreferences(payload: PreferencesPayload): Promise<void> {
  if (devMode) return Promise.resolve();
  return emit(PREFERENCES_CHANGED, payload).catch((error: unknown) =>
    console.warn("couldn't announce the preference change", error),
  );
}

export async function setLanguage(code: string): Promise<void> {
  const language = normalizeLanguage(code);
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
  } catch {
    // The choice still applies to this page and is still broadcast.
  }
  await switchLanguage(language);
  await broadcastPreferences({ language });
}

export async function setTheme(theme: Theme): Promise<void> {
  themeStore.storeTheme(theme);
  await broadcastPreferences({ theme });
}

/** The application menu's own parts, by the key the native side takes each under. */
const MENU_TEXT_KEYS = ["edit", "help", "undo", "redo", "cut", "copy", "paste", "selectAll"] as const;

function sendMenuTexts(): void {
  void invoke("update_settings_menu", {
    title: t("settings.title"),
    menuTitle: t("settings.menu"),
    updatesTitle: t("updates.menu", isMac ? { context: "mac" } : undefined),
    menuTexts: Object.fromEntries(MENU_TEXT_KEYS.map((key) => [key, t(`menu.${key}`)])),
    // The menu bar, its menus and the dialogs run the way the page's language does.
    direction: directionOf(currentLanguage()),
  }).catch((error: unknown) => console.warn("couldn't update the menu texts", error));
}

/**
 * Installs the listeners that keep this page's language and theme in step
 * with the other window, and the native menu's texts and direction in the
 * UI language's.
 * Returns the function that removes them all.
 */
export function installPreferenceSync(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === LANGUAGE_STORAGE_KEY && e.newValue) void switchLanguage(normalizeLanguage(e.newValue));
  };
  window.addEventListener("storage", onStorage);
  const removers = [() => window.removeEventListener("storage", onStorage)];

  if (!devMode) {
    removers.push(
      subscribe(PREFERENCES_CHANGED, ({ payload }) => {
        const p = (payload ?? {}) as Record<string, unknown>;
        if (typeof p.language === "string" && p.language !== "") void switchLanguage(normalizeLanguage(p.language));
        if (p.theme === "light" || p.theme === "dark") themeStore.storeTheme(p.theme);
      }),
    );
    sendMenuTexts();
    removers.push(onLanguageChanged(() => sendMenuTexts()));
  }
  return () => removers.forEach((remove) => remove());
}
