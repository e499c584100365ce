import { useAtomValue } from "jotai";

import { ExplanationPanel } from "../ai/ExplanationPanel";
import { HideConfirmation } from "../ai/HideConfirmation";
import { useTrackScreen } from "../app/shell";
import { TrashBar } from "../items/TrashBar";
import { ResultsView } from "../results/ResultsView";
import { ScanToast } from "../scan/ScanToast";
import { UpdateBanner } from "../settings/UpdateBanner";
import { StartScreen } from "../start/StartScreen";
import { computingSizesAtom, configuringState } from "../state/atoms";
import { startTreePolling } from "../state/page";
import { PageListeners } from "./PageListeners";

/** The main window's page: the results view with its overlays, and the start screen over it while configuring. */
export function MainView() {
  const configuring = useAtomValue(configuringState);
  const computing = useAtomValue(computingSizesAtom);
  useTrackScreen(configuring ? "start" : computing ? "scanning" : "results");
  return (
    <div className="main-view">
      <PageListeners />
      <ResultsView />
      <ScanToast />
      <TrashBar />
      <ExplanationPanel />
      <HideConfirmation />
      <UpdateBanner />
      {configuring && <StartScreen onConfigured={startTreePolling} />}
    </div>
  );
}
