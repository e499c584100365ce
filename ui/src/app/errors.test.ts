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
    ["admin_request_too_long", "errors.adminRequestTooLong"],
    ["admin_no_room", "errors.adminNoRoom"],
    ['no such path "/data/photos"', "errors.pathNotFound"],
    ['a folder "no such path "', null],
    ["a scan is already running", null],
    ["error 13", null],
  ])("%s keeps its own key or none", (text, key) => {
    expect(nativeErrorKey(text)).toBe(key);
  });
});

describe("refused changes to a file", () => {
  it.each([
    ["permission_denied", "permission_denied"],
    ["read_only", "read_only"],
    ["busy", "busy"],
    ["no_space", "no_space"],
    // Any other kind is shown in the system's own words.
    ["other", null],
    ["not_yet_known", null],
  ] as const)("kind %s: %s", (kind, want) => {
    expect(refusalKind(kind)).toBe(want);
  });
});
