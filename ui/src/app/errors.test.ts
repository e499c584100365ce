import { describe, expect, it } from "vitest";

import { nativeErrorKey, refusalKind, systemFailureKind } from "./errors";

describe("native failure texts", () => {
  it.each([
    ["Permission denied (os error 13)", false, "permission_denied"],
    ["opening /root: Operation not permitted (os error 1)", false, "permission_denied"],
    ["No such file or directory (os error 2)", false, "not_found"],
    ["Input/output error (os error 5) ", false, "io_error"],
    ["Stale file handle (os error 116)", false, "io_error"],
    ["Access is denied. (os error 5)", true, "permission_denied"],
    ["The system cannot find the path specified. (os error 3)", true, "not_found"],
    ["Permission denied (os error 13)", true, "io_error"],
  ])("%s (Windows: %s) is a system text of kind %s", (text, windows, kind) => {
    expect(systemFailureKind(text, windows)).toBe(kind);
  });

  it.each([
    ["Permission denied (os error 13)", "errors.accessDenied"],
    ["No such file or directory (os error 2)", "errors.pathNotFound"],
    ["Stale file handle (os error 116)", "errors.readFailed"],
  ])("%s shows the sentence %s on this system", (text, key) => {
    expect(nativeErrorKey(text)).toBe(key);
  });

  it.each([
    ["path doesn't exist", "errors.pathNotFound"],
    ["pkexec_missing", "errors.pkexecMissing"],
    ["admin_changed_since_scan", "errors.adminChangedSinceScan"],
    ["admin_link_in_the_way", "errors.adminLinkInTheWay"],
    ["admin_folder_missing", "errors.adminFolderMissing"],
    ["admin_refused", "errors.adminRefused"],
    ["admin_not_measured", "errors.adminNotMeasured"],
    ["admin_not_scanned", "errors.adminNotScanned"],
    ["a scan is already running", null],
    ["error 13", null],
  ])("%s keeps its own key or none", (text, key) => {
    expect(nativeErrorKey(text)).toBe(key);
  });
});

describe("refused changes to a file", () => {
  it.each([
    // the native kind, the system's text, Windows numbering: the kind shown
    ["permission_denied", "Permission denied (os error 13)", false, "permission_denied"],
    ["read_only", "no Trash on the file system of \"/media/x\"; it is not moved, as it would have to be copied", false, "read_only"],
    ["cross_device", "no Trash on the file system of \"/srv/x\"; it is not moved, as it would have to be copied", false, "cross_device"],
    // A kind the page does not know yet: the text's number decides.
    ["not_yet_known", "Device or resource busy (os error 16)", false, "busy"],
    // Without a kind, the number at the text's end, as the system numbers it.
    [undefined, "Read-only file system (os error 30)", false, "read_only"],
    [undefined, "Text file busy (os error 26)", false, "busy"],
    [undefined, "No space left on device (os error 28)", false, "no_space"],
    [undefined, "Disk quota exceeded (os error 122)", false, "no_space"],
    [undefined, "Invalid cross-device link (os error 18)", false, "cross_device"],
    [undefined, "The process cannot access the file because it is being used by another process. (os error 32)", true, "busy"],
    [undefined, "The media is write protected. (os error 19)", true, "read_only"],
    // Anything else is shown in the system's own words.
    [undefined, "Input/output error (os error 5)", false, null],
    [undefined, "an item other than \"/a\" was taken to the Trash and could not be put back", false, null],
  ] as const)("kind %s, %s (Windows: %s): %s", (kind, text, windows, want) => {
    expect(refusalKind(kind, text, windows)).toBe(want);
  });
});
