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
