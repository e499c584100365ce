// Why showing an item in the file manager failed, as the page tells it: the
// native side answers with the system's text, or with one of its own
// messages for the failures it finds itself (pinned by the native tests).

/** The native answer when no application handles folders. */
export const NO_FILE_MANAGER = "no file manager is installed";
/** How the native answer for a path that is not there begins. */
export const NO_SUCH_PATH = "no such path ";

/** A failed open as shown: the sentence's catalogue key and the native text beneath it ("" for none). */
export interface OpenFailure {
  key: string;
  detail: string;
}

/**
 * The sentence for a native failure text of `open_path`, with the system's
 * text beneath: none where the native side found the failure itself (its
 * message would only say the sentence again, in English), the path where it
 * was not there.
 */
export function openFailure(failure: string): OpenFailure {
  const detail = failure.trim();
  if (detail === NO_FILE_MANAGER) return { key: "fileActions.noFileManager", detail: "" };
  if (detail.startsWith(NO_SUCH_PATH)) return { key: "fileActions.openNotFound", detail: unquoted(detail.slice(NO_SUCH_PATH.length)) };
  return { key: "fileActions.openFailed", detail };
}

/** `text` without the single quotes the native side puts around a path. */
function unquoted(text: string): string {
  return text.length >= 2 && text.startsWith("'") && text.endsWith("'") ? text.slice(1, -1) : text;
}
