// The page's one store and the page-wide operations over it, wired to the
// real bridge, analytics and clocks. Views import from here; tests build
// their own instances with the factories.
import { createStore } from "jotai";

import { aiExclusions, aiSetExcluded } from "../app/ai-commands";
import { analytics } from "../app/analytics";
import { backendApi } from "../app/api";
import { onScanFinished } from "../app/events";
import { onLanguageChanged } from "../i18n";
import { insightsActiveRequest, insightsRequest, languageAtom } from "./atoms";
import { createNavigation } from "./navigation";
import { createScanControl } from "./scan-control";
import { createScanTiming } from "./scan-timing";

export const pageStore = createStore();
onLanguageChanged((code) => pageStore.set(languageAtom, code));

function localStorageOrNull(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const scanTiming = createScanTiming({
  analytics,
  now: () => performance.now(),
  storage: localStorageOrNull,
});

export const scanControl = createScanControl({
  store: pageStore,
  api: backendApi,
  timing: scanTiming,
  analytics,
  onScanFinished,
});

export const navigation = createNavigation({
  store: pageStore,
  analytics,
  aiExclusions,
  aiSetExcluded,
});

export const { startTreePolling, startScan, rescanPath, refreshStorage } = scanControl;
export const { beginScanTiming, finishScanTiming, noteScanProgress, readScanTotal } = scanTiming;
export const {
  zoomInto,
  jumpToCrumb,
  navigateBack,
  requestHide,
  setPathHidden,
  unhidePath,
  loadHiddenPaths,
  markPath,
  unmarkPath,
} = navigation;
export { startFailure } from "./scan-timing";

/** Asks the explanation panel to explain `path` and shows that explanation. */
export function openExplanation(path: string): void {
  pageStore.set(insightsRequest, (requests) => (requests.some((r) => r.path === path) ? requests : [...requests, { path }]));
  pageStore.set(insightsActiveRequest, { path });
}
