import { useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { maxSidebarWidth, MIN_SIDEBAR_WIDTH, widthAfterKey, widthAtPointer } from "./sidebar-width";

export interface SidebarResizeHandleProps {
  width: number;
  /** Sets the width the user chose. */
  setWidth(width: number): void;
  /** Forgets the chosen width: the sidebar follows the window again. */
  resetWidth(): void;
  /** The sidebar's container, whose start edge a drag measures from. */
  containerRef: RefObject<HTMLElement | null>;
}

/** The separator on the sidebar's end edge: drag, double-click for the default, arrow keys. */
export function SidebarResizeHandle({ width, setWidth, resetWidth, containerRef }: SidebarResizeHandleProps) {
  const { t } = useTranslation();
  const [dragging, setDragging] = useState(false);
  // Read when drawn; the language sets it (and a language change redraws).
  const rtl = document.documentElement.dir === "rtl";
  return (
    <div
      className={dragging ? "sidebar-resize dragging" : "sidebar-resize"}
      role="separator"
      aria-orientation="vertical"
      aria-label={t("sidebar.resize")}
      aria-valuenow={width}
      aria-valuemin={MIN_SIDEBAR_WIDTH}
      aria-valuemax={maxSidebarWidth(window.innerWidth)}
      tabIndex={0}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        setDragging(true);
        e.currentTarget.setPointerCapture(e.pointerId);
      }}
      onPointerMove={(e) => {
        const box = containerRef.current?.getBoundingClientRect();
        if (!dragging || !box) return;
        setWidth(widthAtPointer(e.clientX, box, rtl, window.innerWidth));
      }}
      onPointerUp={() => setDragging(false)}
      onLostPointerCapture={() => setDragging(false)}
      onDoubleClick={resetWidth}
      onKeyDown={(e) => {
        const next = widthAfterKey(width, e.key, e.shiftKey, rtl, window.innerWidth);
        if (next === null) return;
        e.preventDefault();
        setWidth(next);
      }}
    />
  );
}
