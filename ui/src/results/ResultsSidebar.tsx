import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { HiddenTab } from "../ai/HiddenTab";
import { resetReview, SuggestionsTab, useSuggestionCount } from "../ai/SuggestionsTab";
import { formatNumber } from "../i18n";
import { Button } from "../kit/Button";
import { ArrowBackIcon, RefreshIcon, SparklesIcon } from "../lib/icons";
import {
  computingSizesAtom,
  configuringState,
  currentGoneSelector,
  currentPathSelector,
  ignoredAtom,
  listFocusRequestAtom,
  rowHoveredPathAtom,
  stackAtom,
} from "../state/atoms";
import { navigateBack, rescanPath } from "../state/page";
import { ContentsTab } from "./ContentsTab";
import { StorageHeader } from "./StorageHeader";

type Tab = "nodes" | "suggestions" | "excluded";

/** The sidebar: storage header, tab bar, Back and Rescan, and the active tab's content. */
export function ResultsSidebar() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>("nodes");
  const computing = useAtomValue(computingSizesAtom);
  const configuring = useAtomValue(configuringState);
  const hiddenCount = useAtomValue(ignoredAtom).length;
  const suggestionCount = useSuggestionCount();
  const setRowHovered = useSetAtom(rowHoveredPathAtom);
  const [listFocus, setListFocus] = useAtom(listFocusRequestAtom);

  useEffect(() => {
    if (!computing) return;
    setRowHovered(null);
    setTab((active) => (active === "suggestions" ? "nodes" : active));
  }, [computing, setRowHovered]);

  useEffect(() => {
    if (computing || configuring) resetReview();
  }, [computing, configuring]);

  // Focus owed to the child list after a move lapses while another tab shows.
  useEffect(() => {
    if (tab !== "nodes" && listFocus !== null) setListFocus(null);
  }, [tab, listFocus, setListFocus]);

  return (
    <div className="results-sidebar">
      <StorageHeader />
      <div className="sidebar-tabs">
        <TabButton active={tab === "nodes"} onClick={() => setTab("nodes")}>
          {t("tabs.contents")}
        </TabButton>
        <TabButton active={tab === "suggestions"} disabled={computing} onClick={() => setTab("suggestions")}>
          <SparklesIcon size={14} />
          {t("tabs.suggestions")}
          {suggestionCount !== null && suggestionCount > 0 && <span className="tab-badge">{formatNumber(suggestionCount)}</span>}
        </TabButton>
        <TabButton active={tab === "excluded"} onClick={() => setTab("excluded")}>
          {t("tabs.excluded")}
          {hiddenCount > 0 && <span className="tab-badge">{formatNumber(hiddenCount)}</span>}
        </TabButton>
      </div>
      {tab === "nodes" && <ResultsNav />}
      <div className="sidebar-content" aria-busy={computing}>
        {tab === "excluded" ? <HiddenTab /> : tab === "suggestions" ? <SuggestionsTab /> : <ContentsTab />}
      </div>
    </div>
  );
}

function TabButton({
  active,
  disabled,
  onClick,
  children,
}: {
  active: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" className="sidebar-tab" aria-pressed={active} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function ResultsNav() {
  const { t } = useTranslation();
  const stack = useAtomValue(stackAtom);
  const currentPath = useAtomValue(currentPathSelector);
  const computing = useAtomValue(computingSizesAtom);
  const gone = useAtomValue(currentGoneSelector);
  if (stack.length === 0 && currentPath === null) return null;
  return (
    <div className="results-nav">
      {stack.length > 0 && (
        <Button onClick={navigateBack}>
          <ArrowBackIcon size={14} className="mirror-rtl" />
          {t("actions.back")}
        </Button>
      )}
      {/* A folder known to be gone has nothing to measure again: a rescan could only fail. */}
      {currentPath !== null && !gone && (
        <Button disabled={computing} onClick={() => void rescanPath(currentPath)}>
          <RefreshIcon size={14} />
          {t("actions.rescan")}
        </Button>
      )}
    </div>
  );
}
