// Platform constants, computed once when the script loads and never changed.
// On Linux the page takes the branch for "other systems": separator "/",
// default root "/", "file manager" and "Trash" wording.

export interface Platform {
  isWindows: boolean;
  isMac: boolean;
  devMode: boolean;
  pathSeparator: string;
  defaultRoot: string;
  shortcutModifierLabel: string;
  fileManagerLabelKey: "fileManager.finder" | "fileManager.explorer" | "fileManager.other";
}

/** The constants for a user-agent string and whether the native bridge is present. */
export function platformFor(userAgent: string, hasBridge: boolean): Platform {
  const isWindows = userAgent.includes("Win");
  const isMac = userAgent.includes("Mac");
  return {
    isWindows,
    isMac,
    devMode: !hasBridge,
    pathSeparator: isWindows ? "\\" : "/",
    defaultRoot: isWindows ? "C:\\" : "/",
    shortcutModifierLabel: isMac ? "⌘ Cmd" : "Ctrl",
    fileManagerLabelKey: isMac ? "fileManager.finder" : isWindows ? "fileManager.explorer" : "fileManager.other",
  };
}

const hasBridge =
  typeof globalThis === "object" && (globalThis as { __TESSARINE__?: unknown }).__TESSARINE__ !== undefined;
const userAgent = typeof navigator === "object" ? navigator.userAgent : "";

export const platform: Platform = platformFor(userAgent, hasBridge);
export const {
  isWindows,
  isMac,
  devMode,
  pathSeparator,
  defaultRoot,
  shortcutModifierLabel,
  fileManagerLabelKey,
} = platform;

/** The translation context of the Recycle Bin texts: "windows" on Windows, none elsewhere. */
export const trashContext: string | undefined = isWindows ? "windows" : undefined;
