import { useAtomValue, useSetAtom } from "jotai";
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { ChartBreadcrumbs } from "../chart/ChartBreadcrumbs";
import { SunburstChart } from "../chart/SunburstChart";
import { formatSize } from "../i18n";
import { openItemMenu } from "../items/item-menu";
import { Button } from "../kit/Button";
import { NameText } from "../kit/NameText";
import { PathPieces } from "../kit/PathPieces";
import { PathText } from "../kit/PathText";
import { Spinner } from "../kit/Spinner";
import { ArrowBackIcon, WarningCircleIcon } from "../lib/icons";
import { sentencePieces } from "../lib/marked-text";
import { useReducedMotion } from "../lib/use-reduced-motion";
import { countWork } from "../lib/work-count";
import { useEffectiveTheme } from "../settings/useTheme";
import {
  computingSizesAtom,
  configuringState,
  currentNodeSelector,
  currentPathSelector,
  currentSvgTreeSelector,
  highlightPathSelector,
  hoveredPathAtom,
  pathState,
  folderGoneSelector,
  hoveredPathGoneSelector,
  rootGoneSelector,
  rootPathSelector,
  stackAtom,
  cleanedUpToastBoxAtom,
  openFailureHeightAtom,
  scanToastHeightAtom,
  trashBarHeightAtom,
  updateCardBoxAtom,
} from "../state/atoms";
import { noticeStackTop } from "../scan/notice-stack";
import { useShownValue } from "../state/useShownValue";
import { jumpToCrumb, navigateBack, openStartScreen, requestHide, setChartRadius, zoomInto } from "../state/page";
import { chartAreaFace } from "./chart-area";
import { chartPlace, coveredHeight, type NoticeBox } from "./chart-room";
import { ResultsSidebar } from "./ResultsSidebar";
import { SidebarResizeHandle } from "./SidebarResizeHandle";
import { chosenSidebarWidth, SIDEBAR_WIDTH_KEY, sidebarWidth } from "./sidebar-width";

function readStoredWidth(): string | null {
  try {
    return localStorage.getItem(SIDEBAR_WIDTH_KEY);
  } catch {
    return null;
  }
}

/**
 * The screen the user works in after choosing what to scan: the sidebar on
 * the start side, with its resize handle, and the chart in the rest of the
 * window. Mounted for the page's whole life; the start screen covers it.
 */
export function ResultsView() {
  // The width the user set with the handle (stored), or null: the sidebar follows the window.
  const [chosen, setChosen] = useState(() => chosenSidebarWidth(readStoredWidth()));
  const [innerWidth, setInnerWidth] = useState(() => window.innerWidth);
  const width = sidebarWidth(chosen, innerWidth);
  const sidebarRef = useRef<HTMLDivElement>(null);
  const chartAreaRef = useRef<HTMLElement>(null);
  const current = useAtomValue(currentNodeSelector);
  const computing = useAtomValue(computingSizesAtom);
  const configuring = useAtomValue(configuringState);
  const setHovered = useSetAtom(hoveredPathAtom);
  countWork("results-render");

  // Every width the user sets is stored; going back to the default forgets it.
  const choose = useCallback((value: number | null) => {
    setChosen(value);
    try {
      if (value === null) localStorage.removeItem(SIDEBAR_WIDTH_KEY);
      else localStorage.setItem(SIDEBAR_WIDTH_KEY, String(value));
    } catch {
      // The width stays in effect for this page.
    }
  }, []);

  useEffect(() => {
    const onResize = () => setInnerWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => {
    if (computing) setHovered(null);
  }, [computing, setHovered]);

  useChartAreaValues(chartAreaRef);

  return (
    // Beneath the start screen nothing here can be reached by keyboard or read out.
    <div className="results-view" inert={configuring}>
      <div className="results-sidebar-box" ref={sidebarRef} style={{ width }}>
        <ResultsSidebar />
        <SidebarResizeHandle width={width} setWidth={choose} resetWidth={() => choose(null)} containerRef={sidebarRef} />
      </div>
      <main className="results-chart-area" ref={chartAreaRef}>
        <ChartBreadcrumbs current={current} jumpToCrumb={jumpToCrumb} rootName={rootCrumb} folderName={folderCrumb} />
        <ChartAreaContents />
        <StaleHoverReset />
      </main>
    </div>
  );
}

/** The root's crumb over the chart: its path on one line, shortened in the middle. */
const rootCrumb = (path: string) => <PathText path={path} />;

/** A folder's crumb over the chart: its name on one line, cut in its middle. */
const folderCrumb = (name: string) => <NameText name={name} lines={1} />;

/**
 * Ends the chart's hover when the hovered path leaves the tree. A scan's
 * later answers fold or drop arcs, and an arc taken away from under a resting
 * pointer sends no mouse event: the sidebar would go on describing a path
 * that no longer exists, and show nothing at all.
 */
function StaleHoverReset() {
  const gone = useAtomValue(hoveredPathGoneSelector);
  const setHovered = useSetAtom(hoveredPathAtom);
  useEffect(() => {
    if (gone) setHovered(null);
  }, [gone, setHovered]);
  return null;
}

/**
 * Runs `measure` with the element `ref` now, whenever its size changes and
 * on every window resize, and `done` when the view goes. Both are read when
 * the element is first there.
 */
function useMeasuredElement(ref: RefObject<HTMLElement | null>, measure: (element: HTMLElement) => void, done?: () => void): void {
  const calls = useRef({ measure, done });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const { measure: run, done: end } = calls.current;
    const update = () => run(element);
    update();
    const observer = new ResizeObserver(update);
    observer.observe(element);
    window.addEventListener("resize", update);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", update);
      end?.();
    };
  }, [ref]);
}

/** Publishes the chart area's centre and width for the overlays that centre on the chart. */
function useChartAreaValues(ref: RefObject<HTMLElement | null>): void {
  const root = document.documentElement.style;
  useMeasuredElement(
    ref,
    (element) => {
      const box = element.getBoundingClientRect();
      root.setProperty("--chart-center-x", `${box.left + box.width / 2}px`);
      root.setProperty("--chart-width", `${box.width}px`);
    },
    () => {
      root.removeProperty("--chart-center-x");
      root.removeProperty("--chart-width");
    },
  );
}

// Stands in the sentence for the outside text put in it (a path).
const PATH_SLOT = "\u0001";

function ChartAreaContents() {
  const { t } = useTranslation();
  const current = useAtomValue(currentNodeSelector);
  const computing = useAtomValue(computingSizesAtom);
  const hasTree = useAtomValue(rootPathSelector) !== null;
  const rootGone = useAtomValue(rootGoneSelector);
  const folderGone = useAtomValue(folderGoneSelector);
  const canGoBack = useAtomValue(stackAtom).length > 0;
  const currentPath = useAtomValue(currentPathSelector);
  const chosenPath = useAtomValue(pathState);

  switch (chartAreaFace({ current, computing, hasTree, rootGone, folderGone })) {
    case "chart":
      return <ChartBlock busy={computing} />;
    case "scanning":
      return (
        <div className="chart-message" role="progressbar" aria-label={t("toast.scanning")} aria-busy="true">
          <Spinner text={t("toast.scanning")} />
          <PathText className="chart-message-path" path={currentPath ?? chosenPath} />
        </div>
      );
    case "gone":
      return (
        <MessageBlock>
          <WarningCircleIcon size={28} className="chart-message-icon" />
          <PathText className="chart-message-path" path={currentPath ?? ""} />
          <p className="chart-message-text">{t("errors.pathNotFound")}</p>
          {/* A folder below the root: back to where it was found; the root: a new scan. */}
          {folderGone && canGoBack ? (
            <Button variant="primary" onClick={navigateBack}>
              <ArrowBackIcon size={14} className="mirror-rtl" />
              {t("actions.back")}
            </Button>
          ) : (
            <Button variant="primary" onClick={openStartScreen}>
              {t("app.newScan")}
            </Button>
          )}
        </MessageBlock>
      );
    case "empty":
      return (
        <MessageBlock>
          <PathText className="chart-message-path" path={currentPath ?? ""} />
          <p className="chart-message-text">{t("app.folderEmpty")}</p>
          {canGoBack && (
            <Button onClick={navigateBack}>
              <ArrowBackIcon size={14} className="mirror-rtl" />
              {t("actions.back")}
            </Button>
          )}
        </MessageBlock>
      );
    case "missing":
      return (
        <MessageBlock>
          <p className="chart-message-text">
            {sentencePieces(t("app.deletedOrSmall", { path: PATH_SLOT }), "back", PATH_SLOT).map((piece, i) =>
              piece.kind === "slot" ? (
                <PathPieces key={i} path={currentPath ?? ""} />
              ) : piece.kind === "marked" ? (
                <button key={i} type="button" className="link-button" onClick={navigateBack}>
                  {piece.text}
                </button>
              ) : (
                <Fragment key={i}>{piece.text}</Fragment>
              ),
            )}
          </p>
        </MessageBlock>
      );
    case "loading":
      return (
        <div className="chart-message">
          <Spinner />
        </div>
      );
  }
}

/**
 * A sentence in the chart's stead, where the chart would stand: in the
 * middle of the room the notices over the chart leave it.
 */
function MessageBlock({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const place = useChartPlace(ref);
  return (
    <div className="chart-block" ref={ref}>
      <div className="chart-box chart-message-box" style={place ?? undefined}>
        <div className="chart-message">{children}</div>
      </div>
    </div>
  );
}

function ChartBlock({ busy }: { busy: boolean }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const place = useChartPlace(ref);
  const arcs = useShownValue(currentSvgTreeSelector);
  const highlight = useAtomValue(highlightPathSelector);
  const setHovered = useSetAtom(hoveredPathAtom);
  const theme = useEffectiveTheme();
  const reducedMotion = useReducedMotion();
  return (
    <div className="chart-block" ref={ref} aria-busy={busy}>
      <div className="chart-box" ref={boxRef} style={place ?? undefined}>
        <SunburstChart
          tree={arcs}
          parentRef={boxRef}
          highlightPath={highlight}
          setMaxRadius={setChartRadius}
          setHoveredPath={setHovered}
          zoomIn={(path) => zoomInto("chart", path)}
          ignore={requestHide}
          handleContextMenu={(event, path) => void openItemMenu(event, path)}
          theme={theme}
          t={t}
          formatSize={formatSize}
          reducedMotion={reducedMotion}
        />
      </div>
    </div>
  );
}

/**
 * Where the chart's box stands in the block `ref`: the whole block while
 * no notice floats over the chart (null), else the place that keeps the
 * chart clear of the scan toast, the marked-items bar and a failed open's
 * notice at the block's bottom and of the moved-size toast and the update
 * card at the window's top (chart-room.ts). Follows the block's size and
 * place, the window's and the notices'.
 */
function useChartPlace(ref: RefObject<HTMLElement | null>): { top: number; height: number } | null {
  const stackTop = noticeStackTop(useAtomValue(trashBarHeightAtom), useAtomValue(scanToastHeightAtom), useAtomValue(openFailureHeightAtom));
  const cleanedUp = useAtomValue(cleanedUpToastBoxAtom);
  const update = useAtomValue(updateCardBoxAtom);
  const [block, setBlock] = useState<{ left: number; top: number; width: number; height: number; gap: number } | null>(null);
  useMeasuredElement(ref, (element) => {
    const r = element.getBoundingClientRect();
    const next = { left: r.left, top: r.top, width: element.clientWidth, height: element.clientHeight, gap: window.innerHeight - r.bottom };
    setBlock((old) =>
      old && old.left === next.left && old.top === next.top && old.width === next.width && old.height === next.height && old.gap === next.gap
        ? old
        : next,
    );
  });
  if (!block) return null;
  const boxes: NoticeBox[] = [cleanedUp, update]
    .filter((b) => b !== null)
    .map((b) => ({ left: b.left - block.left, top: b.top - block.top, right: b.right - block.left, bottom: b.bottom - block.top }));
  return chartPlace(block.width, block.height, coveredHeight(stackTop, block.gap), boxes);
}
