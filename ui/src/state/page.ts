// The page's one store and the page-wide operations over it, wired to the
// real bridge, analytics and clocks. Views import from here; tests build
// their own instances with the factories.
import { createStore } from "jotai";
import { startTransition } from "react";

import { aiExclusions, aiSetExcluded } from "../app/ai-commands";
import { analytics } from "../app/analytics";
import { backendApi } from "../app/api";
import { onScanFinished } from "../app/events";
import { onLanguageChanged } from "../i18n";
import { configuringState, insightsActiveRequest, insightsRequest, languageAtom } from "./atoms";
import { createNavigation } from "./navigation";
import { createScanControl } from "./scan-control";
import { createScanTiming } from "./scan-timing";
import { createTreePipeline } from "./tree-pipeline";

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

// What a scan's start, a tree answer or a new chart radius changes is
// rendered as a transition: React renders it in slices and keeps the page
// responsive.
const treePipeline = createTreePipeline(pageStore, { commit: startTransition });

/** Sets the chart's outer radius once the current node is laid out for it (in slices). */
export function setChartRadius(radius: number): void {
  void treePipeline.setRadius(radius);
}

export const scanControl = createScanControl({
  store: pageStore,
  pipeline: treePipeline,
  commit: startTransition,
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
export const { beginScanTiming, finishScanTiming, noteScanProgress, readScanTotal, restartScanClock } = scanTiming;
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

/** New scan: the start screen over the results, which stay beneath it. */
export function openStartScreen(): void {
  analytics.track("action_clicked", { screen: "results", action: "new_scan" });
  pageStore.set(configuringState, true);
}
