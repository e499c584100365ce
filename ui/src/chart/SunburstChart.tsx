import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

import { pathSeparator } from "../app/platform";
import { displayText } from "../lib/path-text";
import { textDirection } from "../lib/text-script";
import { textWidth } from "../lib/text-width";
import { fitCentreTexts, type CentreTexts } from "./centre-text";
import { setLabelMeasure } from "./geometry";
import { browserClock, type FrameClock } from "./clock";
import { SVG_NS } from "./arc-view";
import { SunburstController } from "./controller";
import { chartRadius, HighlightView } from "./highlight";
import { hasUnknownSize } from "./layout";
import { tooltipText, type Translate } from "./tooltip";
import { Tweens } from "./tween";
import type { ChartArc, Theme } from "./types";

import "./chart.css";

/** The window event after which every label is laid out again. */
export const CHART_TEXT_CHANGED_EVENT = "chart-text-changed";

export interface SunburstChartProps {
  /** The arcs of the current node, the centre first. */
  tree: readonly ChartArc[];
  /** The element whose size the chart takes; it should be positioned (the chart sits at its top-left corner). */
  parentRef: RefObject<HTMLElement | null>;
  /** The path to lift, or null. */
  highlightPath: string | null;
  /**
   * Receives the outer radius: half the smaller side of the container, less
   * the room a lifted arc reaches beyond it (see chartRadius).
   */
  setMaxRadius(radius: number): void;
  setHoveredPath(path: string | null): void;
  /** Zoom into a folder (source "chart"). */
  zoomIn(path: string): void;
  /** Ask to hide a path. */
  ignore(path: string): void;
  /** Open the item menu for a path. */
  handleContextMenu(event: MouseEvent, path: string): void;
  /** The effective theme; a change repaints every arc. */
  theme: Theme;
  t: Translate;
  formatSize(bytes: number): string;
  reducedMotion?: boolean;
  clock?: FrameClock;
}

interface Size {
  width: number;
  height: number;
}

/** False until the page's web fonts have arrived; text measured before then is measured in a fallback font. */
function useFontsReady(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    void document.fonts?.ready.then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, []);
  return ready;
}

/**
 * The width of a text as a chart label, px, asked of the web view's own SVG
 * layout: a hidden SVG of the chart's label font, outside the chart, holds
 * each text in turn. Widths are kept per text; `done` removes the SVG.
 */
function labelMeasure(doc: Document): { width: (text: string) => number; done: () => void } {
  const svg = doc.createElementNS(SVG_NS, "svg");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("width", "0");
  svg.setAttribute("height", "0");
  svg.style.cssText = "position: fixed; left: 0; top: 0; visibility: hidden; pointer-events: none";
  const body = doc.createElementNS(SVG_NS, "g");
  body.setAttribute("class", "sunburst-body");
  const text = doc.createElementNS(SVG_NS, "text");
  body.appendChild(text);
  svg.appendChild(body);
  doc.body.appendChild(svg);
  const widths = new Map<string, number>();
  return {
    width(name) {
      let width = widths.get(name);
      if (width === undefined) {
        text.textContent = name;
        text.style.direction = textDirection(name);
        width = text.getComputedTextLength();
        widths.set(name, width);
      }
      return width;
    },
    done: () => svg.remove(),
  };
}

/**
 * The radial chart: an SVG as large as its container holding the arcs layer
 * (drawn by a SunburstController, outside React's rendering), the highlight
 * layer and the centre's name and size.
 */
export function SunburstChart(props: SunburstChartProps) {
  const { tree, parentRef, highlightPath, setMaxRadius, theme, t, formatSize } = props;
  const latest = useRef(props);
  latest.current = props;
  const clock = props.clock ?? browserClock;

  const [size, setSize] = useState<Size | null>(null);
  const [arcsLayer, setArcsLayer] = useState<SVGGElement | null>(null);
  const [highlightLayer, setHighlightLayer] = useState<SVGGElement | null>(null);
  const [highlight, setHighlight] = useState<HighlightView | null>(null);
  const controllerRef = useRef<SunburstController | null>(null);

  // A passive effect: the container's ref is set only after this component's layout effects.
  useEffect(() => {
    const element = parentRef.current;
    if (!element) return;
    const measure = () => {
      const width = element.clientWidth;
      const height = element.clientHeight;
      setSize((old) => (old && old.width === width && old.height === height ? old : { width, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [parentRef]);

  // Labels are measured as the web view lays them out, in the chart's own
  // font, once it has arrived (and laid out again then); until then, and
  // outside the page, estimated. A canvas measures them in a font of its
  // own choosing and, under a text scale, at a size of its own, and a label
  // measured short runs past its arc's ends.
  const labelFontReady = useFontsReady();
  useLayoutEffect(() => {
    if (!arcsLayer || !labelFontReady) return;
    const measure = labelMeasure(arcsLayer.ownerDocument);
    setLabelMeasure(measure.width);
    controllerRef.current?.refreshLabels();
    return () => {
      setLabelMeasure(null);
      measure.done();
    };
  }, [arcsLayer, labelFontReady]);

  const radius = size ? chartRadius(size.width, size.height) : 0;
  useEffect(() => {
    if (size) setMaxRadius(radius);
  }, [size, radius, setMaxRadius]);

  useLayoutEffect(() => {
    if (!arcsLayer) return;
    const controller = new SunburstController(
      arcsLayer,
      {
        zoomIn: (path) => latest.current.zoomIn(path),
        handleContextMenu: (event, path) => latest.current.handleContextMenu(event, path),
        ignore: (path) => latest.current.ignore(path),
        setHoveredPath: (path) => latest.current.setHoveredPath(path),
        ensureTooltip: (path) =>
          controller.ensureTooltip(path, (record) =>
            tooltipText(record.data, latest.current.t, latest.current.formatSize),
          ),
      },
      {
        clock,
        theme: () => latest.current.theme,
        reducedMotion: () => latest.current.reducedMotion ?? false,
      },
    );
    controllerRef.current = controller;
    controller.setChildren(latest.current.tree);
    return () => {
      controller.destroy();
      controllerRef.current = null;
    };
  }, [arcsLayer, clock]);

  useLayoutEffect(() => {
    controllerRef.current?.setChildren(tree);
  }, [tree]);

  useLayoutEffect(() => {
    if (!highlightLayer) return;
    const tweens = new Tweens(clock);
    const view = new HighlightView(highlightLayer, {
      tweens,
      theme: () => latest.current.theme,
      reducedMotion: () => latest.current.reducedMotion ?? false,
    });
    setHighlight(view);
    return () => {
      tweens.clear();
      view.clear();
      setHighlight(null);
    };
  }, [highlightLayer, clock]);

  useLayoutEffect(() => {
    highlight?.setRadius(radius);
  }, [highlight, radius]);

  // Replays the lift whenever the path, the list, the layer or the theme changes.
  useLayoutEffect(() => {
    if (!highlight) return;
    const record = highlightPath === null ? null : tree.find((a) => a.data.fullPath === highlightPath);
    highlight.show(record ?? null);
  }, [highlight, highlightPath, tree, theme]);

  const firstTheme = useRef(true);
  useLayoutEffect(() => {
    if (firstTheme.current) {
      firstTheme.current = false;
      return;
    }
    controllerRef.current?.refreshColors();
  }, [theme]);

  useEffect(() => {
    const relayout = () => controllerRef.current?.refreshLabels();
    window.addEventListener(CHART_TEXT_CHANGED_EVENT, relayout);
    return () => window.removeEventListener(CHART_TEXT_CHANGED_EVENT, relayout);
  }, []);

  const centre = tree[0];
  const centreName = displayText(centre?.data.name ?? "");
  const centreSize = centre
    ? hasUnknownSize(centre.data)
      ? t("unreadable.unknownSize")
      : formatSize(centre.data.displaySize)
    : "";
  // The scan root's name is its path, read left to right; any other name in
  // its own direction.
  const centreIsPath = centre !== undefined && !centre.data.parent;
  const discRadius = centre ? centre.outerRadius - 0.5 : 0;
  const centreNameRef = useRef<SVGTextElement>(null);
  const centreSizeRef = useRef<SVGTextElement>(null);
  const [centreFit, setCentreFit] = useState<CentreTexts | null>(null);
  const fontsReady = useFontsReady();
  useLayoutEffect(() => {
    const nameElement = centreNameRef.current;
    const sizeElement = centreSizeRef.current;
    if (!nameElement || !sizeElement) return;
    setCentreFit(
      fitCentreTexts(
        discRadius,
        centreName,
        centreSize,
        (text, px) => textWidth(nameElement, text, px),
        (text, px) => textWidth(sizeElement, text, px),
        centreIsPath,
        pathSeparator,
      ),
    );
  }, [discRadius, centreName, centreSize, centreIsPath, fontsReady, size]);

  if (!size) return null;
  return (
    <svg className="sunburst" width={size.width} height={size.height} role="img" aria-label={t("app.chartLabel")}>
      <defs>
        <pattern id="marked-hatch" width={6} height={6} patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
          <rect className="sunburst-hatch-stripe" width={2} height={6} />
        </pattern>
      </defs>
      <g className="sunburst-body" transform={`translate(${size.width / 2},${size.height / 2})`}>
        <g ref={setArcsLayer} />
        <g ref={setHighlightLayer} pointerEvents="none" />
        {centre && (
          <>
            <text
              ref={centreNameRef}
              className="sunburst-centre-name"
              dy="-0.7em"
              style={{
                fontSize: centreFit ? `${centreFit.namePx}px` : undefined,
                direction: centreIsPath ? "ltr" : textDirection(centreName),
              }}
            >
              {centreFit ? centreFit.name : centreName}
            </text>
            <text
              ref={centreSizeRef}
              className="sunburst-centre-size"
              dy="0.8em"
              style={
                centreFit ? (centreFit.sizePx === null ? { display: "none" } : { fontSize: `${centreFit.sizePx}px` }) : undefined
              }
            >
              {centreSize}
            </text>
          </>
        )}
      </g>
    </svg>
  );
}
