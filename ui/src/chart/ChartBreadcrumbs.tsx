import { Fragment, useLayoutEffect, useRef, type ReactNode } from "react";

import { displayText } from "../lib/path-text";
import type { ChartNode } from "./types";

import "./chart.css";

export interface ChartBreadcrumbsProps {
  /** The current node; nothing is shown without one. */
  current: ChartNode | null;
  /** The breadcrumb navigation, called with the chosen node's full path. */
  jumpToCrumb(path: string): void;
  /** Draws the root's crumb, its whole path; the path as text when absent. */
  rootName?(path: string): ReactNode;
  /** Draws any other crumb, its node's name; the name as text when absent. */
  folderName?(name: string): ReactNode;
}

/**
 * One button per node from the scan root down to the current node, at the
 * chart area's top-start corner. Publishes how far down the page they reach
 * (`--chart-crumbs-bottom`, px from the window's top) for the notices that
 * float at the top, so that none stands over them.
 */
export function ChartBreadcrumbs({ current, jumpToCrumb, rootName, folderName }: ChartBreadcrumbsProps) {
  const ref = useRef<HTMLElement>(null);
  const shown = current !== null;
  useLayoutEffect(() => {
    const nav = ref.current;
    if (!nav) return;
    const root = document.documentElement.style;
    const publish = () => root.setProperty("--chart-crumbs-bottom", `${nav.getBoundingClientRect().bottom}px`);
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(nav);
    window.addEventListener("resize", publish);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", publish);
      root.removeProperty("--chart-crumbs-bottom");
    };
  }, [shown]);
  if (!current) return null;
  const chain: ChartNode[] = [];
  for (let n: ChartNode | null | undefined = current; n; n = n.parent) chain.unshift(n);
  return (
    <nav className="chart-crumbs" ref={ref}>
      {chain.map((node, i) => {
        const crumb = (
          <button
            type="button"
            className={i === 0 ? "chart-crumb chart-crumb-root" : "chart-crumb"}
            dir="auto"
            aria-current={node === current ? "location" : undefined}
            onClick={() => jumpToCrumb(node.fullPath)}
          >
            {i === 0 ? (rootName ?? displayText)(node.name) : (folderName ?? displayText)(node.name)}
          </button>
        );
        // A chevron stays on the line of the crumb it leads to.
        return i === 0 ? (
          <Fragment key={node.fullPath}>{crumb}</Fragment>
        ) : (
          <span key={node.fullPath} className="chart-crumb-step">
            <Chevron />
            {crumb}
          </span>
        );
      })}
    </nav>
  );
}

function Chevron() {
  return (
    <svg className="chart-crumb-chevron" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
      <path d="M9 6l6 6l-6 6" />
    </svg>
  );
}
