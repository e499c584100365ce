import { useLayoutEffect, useState, type RefObject } from "react";

import { contentWidth } from "./text-width";

/**
 * `whole` as it fits the element `ref`: `shorten(element, room)` is asked
 * for the text to draw, `room` being the element's content width, now,
 * whenever the element's size changes and once the page's fonts have come
 * (widths measured before are wrong); `whole` while the element has no room
 * yet. `shorten` is read when `whole` or `key` changes.
 */
export function useFittedText(
  ref: RefObject<HTMLElement | null>,
  whole: string,
  key: unknown,
  shorten: (element: HTMLElement, room: number) => string,
): string {
  const [shown, setShown] = useState(whole);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const fit = () => {
      const room = contentWidth(element);
      setShown(room <= 0 ? whole : shorten(element, room));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    let live = true;
    void document.fonts?.ready.then(() => live && fit());
    return () => {
      live = false;
      observer.disconnect();
    };
    // `shorten` is a new function at every render; what it depends on is `key`.
  }, [ref, whole, key]);
  return shown;
}
