// Page-wide behaviour of both windows: the settings shortcut, the screen
// tracking hook, the suppression of the web view's own context menu and the
// error listeners.
import { useEffect, useRef } from "react";

import { analytics, type Screen } from "./analytics";
import { invoke } from "./bridge";
import { devMode } from "./platform";
import { reportPageError } from "./page-errors";

/** Opens or brings forward the settings window. */
export function requestSettingsWindow(): void {
  if (devMode) {
    window.open("/?settings", "tessarine-settings", "width=490,height=610");
    return;
  }
  void invoke("open_settings").catch((error: unknown) => console.warn("couldn't open the settings window", error));
}

/** Ctrl+"," (Cmd+"," on macOS) opens the settings window; returns the remover. */
export function installSettingsShortcut(): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key === ",") {
      e.preventDefault();
      requestSettingsWindow();
    }
  };
  window.addEventListener("keydown", onKeyDown);
  return () => window.removeEventListener("keydown", onKeyDown);
}

/**
 * Reports `screen_viewed` whenever the screen name changes to a name other
 * than the last one given; null reports nothing but is remembered, so a
 * screen shown again after a null is reported again.
 */
export function useTrackScreen(screen: Screen | null): void {
  const last = useRef<Screen | null>(null);
  useEffect(() => {
    if (screen !== null && screen !== last.current) analytics.screen(screen);
    last.current = screen;
  }, [screen]);
}

const EDITABLE = "input, textarea, [contenteditable='true']";

/** Cancels the web view's context menu everywhere but in editable fields. */
export function installContextMenuSuppression(): void {
  document.addEventListener("contextmenu", (e) => {
    const target = e.target;
    if (target instanceof Element && target.closest(EDITABLE)) return;
    e.preventDefault();
  });
}

/** Uncaught errors and unhandled rejections go to the page's error reports. */
export function installErrorListeners(): void {
  // An event without an error object reports its message; without either,
  // nothing (the fallback text "error").
  window.addEventListener("error", (e) => reportPageError(e.error ?? (e.message || undefined), "error"));
  window.addEventListener("unhandledrejection", (e) => reportPageError(e.reason, "unhandled rejection"));
}
