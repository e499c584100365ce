import { expect, it } from "vitest";

import { openFailure } from "./open-failure";

it.each([
  ["no file manager is installed", "fileActions.noFileManager"],
  ["no such path '/home/ann/gone'", "fileActions.openNotFound"],
  ["Failed to execute child process “nautilus” (No such file or directory)", "fileActions.openFailed"],
  ["", "fileActions.openFailed"],
])("openFailure(%s)", (failure, key) => {
  expect(openFailure(failure)).toEqual({ key, detail: failure });
});
