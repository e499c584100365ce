import { expect, it } from "vitest";

import { platformFor } from "./platform";

it.each([
  {
    name: "Linux",
    ua: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
    want: { isWindows: false, isMac: false, pathSeparator: "/", defaultRoot: "/", shortcutModifierLabel: "Ctrl", fileManagerLabelKey: "fileManager.other" },
  },
  {
    name: "Windows",
    ua: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
    want: { isWindows: true, isMac: false, pathSeparator: "\\", defaultRoot: "C:\\", shortcutModifierLabel: "Ctrl", fileManagerLabelKey: "fileManager.explorer" },
  },
  {
    name: "macOS",
    ua: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)",
    want: { isWindows: false, isMac: true, pathSeparator: "/", defaultRoot: "/", shortcutModifierLabel: "⌘ Cmd", fileManagerLabelKey: "fileManager.finder" },
  },
])("$name", ({ ua, want }) => {
  expect(platformFor(ua, true)).toEqual({ ...want, devMode: false });
  expect(platformFor(ua, false).devMode).toBe(true);
});
