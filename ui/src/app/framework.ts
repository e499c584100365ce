// The framework's own page facilities the main screens use: the application
// version, the folder dialog, the window's focus and its taskbar progress.
// One typed function each over the bridge; failures reject with the
// framework's message. Without a bridge every call rejects (see bridge.ts).
import { invoke } from "./bridge";

/** The configured application version, e.g. "1.0.2". */
export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** The system's folder dialog; resolves with the chosen folder, or null when cancelled. */
export function openFolderDialog(defaultPath: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { directory: true, defaultPath } });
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

/** Writes a text to the system clipboard. */
export function writeClipboardText(text: string): Promise<unknown> {
  return invoke("plugin:clipboard-manager|write_text", { text });
}
