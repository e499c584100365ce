import { expect, it } from "vitest";

import { openFailure } from "./open-failure";

// The system's text beneath the sentence; none where the native side's own
// message would say the sentence again.
it.each([
  ["no file manager is installed", "fileActions.noFileManager", ""],
  ["no such path '/home/ann/gone'", "fileActions.openNotFound", "/home/ann/gone"],
  [
    "Failed to execute child process “nautilus” (No such file or directory)",
    "fileActions.openFailed",
    "Failed to execute child process “nautilus” (No such file or directory)",
  ],
  ["", "fileActions.openFailed", ""],
])("openFailure(%s)", (failure, key, detail) => {
  expect(openFailure(failure)).toEqual({ key, detail });
});
