import { useSyncExternalStore } from "react";

import { themeStore, type Theme } from "./theme";

/** The effective theme; the view re-renders when it changes. */
export function useEffectiveTheme(): Theme {
  return useSyncExternalStore(themeStore.subscribe, themeStore.effectiveTheme);
}
