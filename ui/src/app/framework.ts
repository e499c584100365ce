// The framework's own page facilities the main screens use: the application
// version, the folder dialog, the window's focus and its taskbar progress.
// One typed function each over the bridge; failures reject with the
// framework's message. Without a bridge every call rejects (see bridge.ts).
import { invoke } from "./bridge";

/** The configured application version, e.g. "1.0.2". */
export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** The system's folder dialog, titled `title`; resolves with the chosen folder, or null when cancelled. */
export function openFolderDialog(defaultPath: string, title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { directory: true, defaultPath, title } });
}

/** Whether the calling window has the focus. */
export function isWindowFocused(): Promise<boolean> {
  return invoke<boolean>("plugin:window|is_focused");
}

/** The calling window's taskbar progress: a percent (state "normal"), or null to clear it (state "none"). */
export function setWindowProgress(percent: number | null): Promise<unknown> {
  const value = percent === null ? { status: "none" } : { status: "normal", progress: percent };
  return invoke("plugin:window|set_progress_bar", { value });
}

/** Hides the calling window (its page lives on). */
export function hideWindow(): Promise<unknown> {
  return invoke("plugin:window|hide");
}

/** One item of a native pop-up menu; `id` comes back when the item is chosen. */
export type PopupMenuItem =
  | { kind: "item"; id: string; text: string; enabled?: boolean; icon?: { width: number; height: number; rgba: number[] } }
  | { kind: "separator" };

/** Pops a native menu up at a point in logical pixels of the calling window; resolves with the chosen id, or null when dismissed. */
export function popupMenu(items: PopupMenuItem[], at: { x: number; y: number }): Promise<string | null> {
  return invoke<string | null>("plugin:menu|popup", { items, at });
}

/** The system's message dialog; resolves once dismissed. */
export function messageDialog(message: string, kind: "info" | "warning" | "error"): Promise<unknown> {
  return invoke("plugin:dialog|message", { message, kind });
}

/** Writes text to the clipboard. */
export function writeClipboardText(text: string): Promise<unknown> {
  return invoke("plugin:clipboard-manager|write_text", { text });
}
