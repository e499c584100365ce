import { useEffect, useState, type RefObject } from "react";
import { createPortal } from "react-dom";

/** How long the pointer rests on an element before its tip shows, in ms. */
const TIP_DELAY_MS = 600;
/** The gap between an element and its tip, in px. */
const TIP_GAP_PX = 6;
/** A tip's widest, in px (the stylesheet's too), and its least distance from the window's sides. */
const TIP_MAX_WIDTH_PX = 320;
const TIP_MARGIN_PX = 8;

interface Tip {
  text: string;
  left: number;
  top: number;
  /** Above the element rather than below it. */
  above: boolean;
}

/**
 * The tooltips of the elements in `container` that carry one (`data-tip`),
 * drawn by the page rather than by the web view, so that a tip goes with its
 * element: it goes when the pointer leaves, on any press of a button or key,
 * on any scroll and whenever the list in the container changes (a mark, a
 * folder opened, the tree replaced). A tip stands below its element, or above
 * it where the window has no room below, and never above the container's top
 * (the tabs and the header stand there).
 */
export function RowTips({ container }: { container: RefObject<HTMLElement | null> }) {
  const [tip, setTip] = useState<Tip | null>(null);

  useEffect(() => {
    const box = container.current;
    if (!box) return;
    let timer: number | undefined;
    let anchor: HTMLElement | null = null;
    const hide = () => {
      window.clearTimeout(timer);
      anchor = null;
      setTip(null);
    };
    const show = (element: HTMLElement) => {
      const text = element.dataset.tip;
      if (!text || !element.isConnected) return;
      const r = element.getBoundingClientRect();
      const floor = box.getBoundingClientRect().top;
      const above = r.bottom + TIP_GAP_PX + 2 * r.height > window.innerHeight && r.top - TIP_GAP_PX > floor;
      const left = Math.max(TIP_MARGIN_PX, Math.min(r.left, window.innerWidth - TIP_MARGIN_PX - TIP_MAX_WIDTH_PX));
      setTip({ text, left, top: above ? r.top - TIP_GAP_PX : r.bottom + TIP_GAP_PX, above });
    };
    const onOver = (e: PointerEvent) => {
      const element = (e.target as Element | null)?.closest<HTMLElement>("[data-tip]") ?? null;
      if (element === anchor) return;
      hide();
      if (!element || !box.contains(element)) return;
      anchor = element;
      timer = window.setTimeout(() => show(element), TIP_DELAY_MS);
    };
    const onLeave = (e: PointerEvent) => {
      if (!box.contains(e.relatedTarget as Node | null)) hide();
    };
    const changes = new MutationObserver(hide);
    // Not classes: a row's hover highlight changes those as the pointer comes.
    changes.observe(box, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["data-tip", "aria-pressed"] });
    box.addEventListener("pointerover", onOver);
    box.addEventListener("pointerleave", onLeave);
    window.addEventListener("pointerdown", hide, true);
    window.addEventListener("keydown", hide, true);
    window.addEventListener("scroll", hide, true);
    window.addEventListener("wheel", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      window.clearTimeout(timer);
      changes.disconnect();
      box.removeEventListener("pointerover", onOver);
      box.removeEventListener("pointerleave", onLeave);
      window.removeEventListener("pointerdown", hide, true);
      window.removeEventListener("keydown", hide, true);
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("wheel", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, [container]);

  if (!tip) return null;
  return createPortal(
    <div className={tip.above ? "row-tip above" : "row-tip"} role="tooltip" style={{ left: tip.left, top: tip.top, maxWidth: TIP_MAX_WIDTH_PX }}>
      {tip.text}
    </div>,
    document.body,
  );
}
