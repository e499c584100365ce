// `setTaskbarProgress`: the main window's taskbar progress through the
// framework. Only "normal" with a percent, or "none"; failures are ignored,
// and nothing is sent in development mode.
import { setWindowProgress } from "../app/framework";
import { devMode } from "../app/platform";

export function setTaskbarProgress(percent: number | null): void {
  if (devMode) return;
  setWindowProgress(percent).catch(() => {});
}
