import { useSetAtom, type PrimitiveAtom } from "jotai";
import { useCallback, useRef } from "react";

/**
 * A ref for a notice that publishes its height into `height` while it is
 * shown, for the chart to keep clear of it; 0 once it is gone. The layout
 * height is taken, so an entrance animation that scales the notice meanwhile
 * changes nothing.
 */
export function usePublishedHeight(height: PrimitiveAtom<number>): (element: HTMLDivElement | null) => void {
  const setHeight = useSetAtom(height);
  const observer = useRef<ResizeObserver | null>(null);
  return useCallback(
    (element: HTMLDivElement | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!element) {
        setHeight(0);
        return;
      }
      const measure = () => setHeight(element.offsetHeight);
      observer.current = new ResizeObserver(measure);
      observer.current.observe(element);
      measure();
    },
    [setHeight],
  );
}

/** A shown notice's box in px from the window's top left corner. */
export interface PublishedBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * A ref for a notice fixed to the window that publishes its box into `box`
 * while it is shown, for the chart to keep clear of it; null once it is
 * gone. Measured again when the notice's size, the window's size or the
 * page's published places (the chart's centre, the breadcrumb's bottom, on
 * the root element's style) change, and when its entrance animation ends.
 */
export function usePublishedBox(box: PrimitiveAtom<PublishedBox | null>): (element: HTMLElement | null) => void {
  const setBox = useSetAtom(box);
  const stop = useRef<(() => void) | null>(null);
  return useCallback(
    (element: HTMLElement | null) => {
      stop.current?.();
      stop.current = null;
      if (!element) {
        setBox(null);
        return;
      }
      const measure = () => {
        const r = element.getBoundingClientRect();
        const next = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        setBox((old) =>
          old && old.left === next.left && old.top === next.top && old.right === next.right && old.bottom === next.bottom ? old : next,
        );
      };
      const resized = new ResizeObserver(measure);
      resized.observe(element);
      const placed = new MutationObserver(measure);
      placed.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
      element.addEventListener("animationend", measure);
      window.addEventListener("resize", measure);
      stop.current = () => {
        resized.disconnect();
        placed.disconnect();
        element.removeEventListener("animationend", measure);
        window.removeEventListener("resize", measure);
      };
      measure();
    },
    [setBox],
  );
}
