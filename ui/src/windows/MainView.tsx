import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { ExplanationPanel } from "../ai/ExplanationPanel";
import { HideConfirmation } from "../ai/HideConfirmation";
import { useTrackScreen } from "../app/shell";
import { OpenFailureNotice } from "../items/OpenFailureNotice";
import { TrashBar } from "../items/TrashBar";
import { afterNextPaint } from "../lib/tasks";
import { ResultsView } from "../results/ResultsView";
import { ScanToast } from "../scan/ScanToast";
import { UpdateBanner } from "../settings/UpdateBanner";
import { StartScreen } from "../start/StartScreen";
import { computingSizesAtom, configuringState, listFocusOnArrivalAtom } from "../state/atoms";
import { startTreePolling } from "../state/page";
import { PageListeners } from "./PageListeners";

/**
 * The main window's page: the results view with its overlays, and the start
 * screen over it while configuring. The results are first drawn after the
 * page's first frame, which shows the start screen alone: they lie beneath
 * it, and drawing them (empty) would hold that frame up by tens of
 * milliseconds.
 */
export function MainView() {
  const configuring = useAtomValue(configuringState);
  const computing = useAtomValue(computingSizesAtom);
  useTrackScreen(configuring ? "start" : computing ? "scanning" : "results");
  useFocusOnResults(configuring);
  const underDrawn = useFirstFramePainted();
  return (
    <div className="main-view">
      <PageListeners />
      {/* Beneath the start screen nothing is reachable: no notice of the
          results is in the Tab order while the screen covers it. */}
      <div className="main-under" inert={configuring}>
        {(underDrawn || !configuring) && (
          <>
            <ResultsView />
            <ScanToast />
            <TrashBar />
            <ExplanationPanel />
            <HideConfirmation />
            <OpenFailureNotice />
          </>
        )}
      </div>
      <UpdateBanner />
      {configuring && <StartScreen onConfigured={startTreePolling} />}
    </div>
  );
}

/**
 * When the start screen closes, the focus goes to the results: to the Contents
 * tab at once, and on to the list's row once the list shows one (the list
 * does that), so that it never falls back to the page itself.
 */
function useFocusOnResults(configuring: boolean): void {
  const was = useRef(configuring);
  const setFocusOnArrival = useSetAtom(listFocusOnArrivalAtom);
  useEffect(() => {
    const closed = was.current && !configuring;
    was.current = configuring;
    if (!closed) return;
    const frame = requestAnimationFrame(() => {
      const active = document.activeElement;
      if (active && active !== document.body && active.closest(".main-under")) return;
      document.querySelector<HTMLElement>(".sidebar-tab[aria-pressed='true']")?.focus();
      setFocusOnArrival(true);
    });
    return () => cancelAnimationFrame(frame);
  }, [configuring, setFocusOnArrival]);
}

/** Whether the page's first frame is on screen; true from the task after it. */
function useFirstFramePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useLayoutEffect(() => afterNextPaint(() => setPainted(true)), []);
  return painted;
}
