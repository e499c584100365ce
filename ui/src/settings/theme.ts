// The theme store: the effective theme is the stored choice, else the
// system's colour scheme. It marks the document with `data-theme`, tells the
// native side the stored choice (null: follow the system) and notifies the
// views that draw with theme colours.
import { invoke } from "../app/bridge";
import { devMode } from "../app/platform";

export type Theme = "light" | "dark";
export const THEME_STORAGE_KEY = "tessarine.theme";
export const DARK_QUERY = "(prefers-color-scheme: dark)";

export interface ThemeStoreDeps {
  storage: () => Pick<Storage, "getItem" | "setItem"> | null;
  media: Pick<MediaQueryList, "matches" | "addEventListener"> | null;
  root: HTMLElement | null;
  /** Tells the native side; null when there is no native side. */
  setAppTheme: ((theme: Theme | null) => Promise<unknown>) | null;
  /** Where the storage event of the other window arrives. */
  events: Pick<Window, "addEventListener"> | null;
}

export interface ThemeStore {
  effectiveTheme(): Theme;
  preference(): Theme | null;
  subscribe(callback: () => void): () => void;
  applyTheme(): void;
  storeTheme(theme: Theme): void;
}

function asTheme(value: unknown): Theme | null {
  return value === "light" || value === "dark" ? value : null;
}

/** Creates the store, applies the theme once and installs its two page-long listeners. */
export function createThemeStore(deps: ThemeStoreDeps): ThemeStore {
  const subscribers = new Set<() => void>();
  const readPreference = (): Theme | null => {
    try {
      return asTheme(deps.storage()?.getItem(THEME_STORAGE_KEY));
    } catch {
      return null;
    }
  };
  let preference = readPreference();

  const store: ThemeStore = {
    effectiveTheme: () => preference ?? (deps.media?.matches ? "dark" : "light"),
    preference: () => preference,
    subscribe(callback) {
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
    applyTheme() {
      deps.root?.setAttribute("data-theme", store.effectiveTheme());
      for (const callback of [...subscribers]) callback();
      deps.setAppTheme?.(preference).catch((error: unknown) => console.warn("couldn't set the app theme", error));
    },
    storeTheme(theme) {
      preference = theme;
      try {
        deps.storage()?.setItem(THEME_STORAGE_KEY, theme);
      } catch {
        // The choice still applies to this page and is still broadcast.
      }
      store.applyTheme();
    },
  };

  store.applyTheme();
  deps.media?.addEventListener("change", () => {
    if (preference === null) store.applyTheme();
  });
  deps.events?.addEventListener("storage", (event) => {
    const e = event as StorageEvent;
    if (e.key !== THEME_STORAGE_KEY && e.key !== null) return;
    preference = readPreference();
    store.applyTheme();
  });
  return store;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const themeStore: ThemeStore = createThemeStore({
  storage: pageStorage,
  media: typeof matchMedia === "function" ? matchMedia(DARK_QUERY) : null,
  root: typeof document === "object" ? document.documentElement : null,
  setAppTheme: devMode ? null : (theme) => invoke("set_app_theme", { theme }),
  events: typeof window === "object" ? window : null,
});
