import { isWindows } from "./platform";
import type { RefusalKind } from "./types";

// The native messages the page shows translated: three of the scan and the
// Trash; why an administrator action could not ask for its rights (pkexec
// not installed; not authorized or authentication failed; no authentication
// agent; no polkit service; this program not the installed one, or replaced
// since it started); and why the administrator measurement measured nothing
// (another folder in the scanned one's place; a link in the way; the folder
// gone; the system's refusal; any other failure; no scanned folder to hand
// over; a folder whose path the password prompt could not show whole; no
// room for the results anywhere they could be written).
// Every other failure text is shown unchanged.
const NATIVE_MESSAGE_KEYS: Record<string, string> = {
  "path doesn't exist": "errors.pathNotFound",
  "wait until the scan finishes": "errors.scanRunning",
  "already moving files to the Trash": "errors.alreadyTrashing",
  pkexec_missing: "errors.pkexecMissing",
  pkexec_not_authorized: "errors.pkexecNotAuthorized",
  pkexec_no_agent: "errors.pkexecNoAgent",
  pkexec_no_polkit: "errors.pkexecNoPolkit",
  admin_needs_installed_program: "errors.needsInstalledProgram",
  admin_program_changed: "errors.programChanged",
  admin_changed_since_scan: "errors.adminChangedSinceScan",
  admin_link_in_the_way: "errors.adminLinkInTheWay",
  admin_folder_missing: "errors.adminFolderMissing",
  admin_refused: "errors.adminRefused",
  admin_not_measured: "errors.adminNotMeasured",
  admin_not_scanned: "errors.adminNotScanned",
  admin_request_too_long: "errors.adminRequestTooLong",
  admin_no_room: "errors.adminNoRoom",
};

/**
 * How the native side's refusal of a path that its scan does not hold
 * begins ("no such path \"/data/photos\""): a folder that a rescan found
 * gone is no longer in the tree, so a later rescan or open of it is refused
 * so. It is told as a missing folder.
 */
export const NO_SUCH_PATH = "no such path ";

// A system's own failure text ends in its error number: "Permission denied
// (os error 13)". Such a text is in the system's words and language; the page
// shows the catalogue's sentence for its kind instead.
const OS_ERROR = /\(os error (-?\d+)\)\s*$/;
// The error numbers of refused access and of missing paths: POSIX EPERM and
// EACCES, ENOENT; Windows ERROR_ACCESS_DENIED and ERROR_PRIVILEGE_NOT_HELD,
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND.
const CODES = {
  posix: { access: new Set([1, 13]), notFound: new Set([2]) },
  windows: { access: new Set([5, 1314]), notFound: new Set([2, 3]) },
};

/** The kinds of failure the page has a sentence for. */
export type FailureKind = "permission_denied" | "not_found" | "io_error" | "other";

/** The catalogue key of each kind's sentence. */
export const FAILURE_KIND_KEYS: Record<FailureKind, string> = {
  permission_denied: "errors.accessDenied",
  not_found: "errors.pathNotFound",
  io_error: "errors.readFailed",
  other: "errors.unexpected",
};

/**
 * The kind of a system failure text (one ending in its error number), or null
 * for any other text; the numbers are read as the build's system numbers them.
 */
export function systemFailureKind(failure: string, windows = isWindows): FailureKind | null {
  const match = OS_ERROR.exec(failure);
  if (!match) return null;
  const code = Number(match[1]);
  const codes = windows ? CODES.windows : CODES.posix;
  if (codes.access.has(code)) return "permission_denied";
  if (codes.notFound.has(code)) return "not_found";
  return "io_error";
}

const REFUSAL_KINDS = new Set<string>(["permission_denied", "read_only", "busy", "no_space"]);

/**
 * The kind of a refused change to a file, as the native side sent it; null
 * for any other kind, whose failure is shown in the system's own words.
 */
export function refusalKind(kind: string): RefusalKind | null {
  return REFUSAL_KINDS.has(kind) ? (kind as RefusalKind) : null;
}

/** The catalogue key of a native failure text, or null when it is shown as it is. */
export function nativeErrorKey(failure: string): string | null {
  const known = NATIVE_MESSAGE_KEYS[failure];
  if (known) return known;
  if (failure.startsWith(NO_SUCH_PATH)) return "errors.pathNotFound";
  const kind = systemFailureKind(failure);
  return kind ? FAILURE_KIND_KEYS[kind] : null;
}

/**
 * The text the page shows for a native failure: the catalogue's sentence for
 * the known messages and for system failure texts (logged to the console
 * with their own words), else the text itself.
 */
export function translateNativeError(failure: string, t: (key: string) => string): string {
  const trimmed = failure.trim();
  const key = nativeErrorKey(trimmed);
  if (key && !(trimmed in NATIVE_MESSAGE_KEYS)) console.warn("system failure:", trimmed);
  return key ? t(key) : failure;
}

/** The text of a failure: an Error's message, else the value itself as text (the bridge rejects with strings). */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
