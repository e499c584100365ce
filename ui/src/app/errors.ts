// The native messages the page shows translated: three of the scan and the
// Trash, and what pkexec answers for an administrator action (not installed;
// not authorized, authentication failed or no authentication agent). Every
// other failure text is shown unchanged.
const NATIVE_MESSAGE_KEYS: Record<string, string> = {
  "path doesn't exist": "errors.pathNotFound",
  "wait until the scan finishes": "errors.scanRunning",
  "already moving files to the Trash": "errors.alreadyTrashing",
  pkexec_missing: "errors.pkexecMissing",
  pkexec_not_authorized: "errors.pkexecNotAuthorized",
};

/** The catalogue key of a native failure text, or null when it is shown as it is. */
export function nativeErrorKey(failure: string): string | null {
  return NATIVE_MESSAGE_KEYS[failure] ?? null;
}

export function translateNativeError(failure: string, t: (key: string) => string): string {
  const key = nativeErrorKey(failure.trim());
  return key ? t(key) : failure;
}

/** The text of a failure: an Error's message, else the value itself as text (the bridge rejects with strings). */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
