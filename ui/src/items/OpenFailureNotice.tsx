import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useRef } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { failureBottom } from "../scan/notice-stack";
import { openFailureAtom, openFailureHeightAtom, scanToastHeightAtom, trashBarHeightAtom } from "../state/atoms";

/**
 * A failed "Show in file manager": the sentence for its kind in the page's
 * language, the system's own text beneath (none where the failure is one the
 * program finds itself, which the sentence says), at the bottom of the chart
 * area above the other notices, which the chart keeps clear of, until
 * dismissed or the next open succeeds.
 */
export function OpenFailureNotice() {
  const { t } = useTranslation();
  const [failure, setFailure] = useAtom(openFailureAtom);
  const bottom = failureBottom(useAtomValue(trashBarHeightAtom), useAtomValue(scanToastHeightAtom));
  const measured = usePublishedHeight();
  if (!failure) return null;
  return createPortal(
    <div ref={measured} className="open-failure-notice kit-floating-card" role="alert" style={{ bottom }}>
      <div className="open-failure-text">
        <strong>{t(failure.key)}</strong>
        {failure.detail !== "" && <span className="open-failure-detail">{failure.detail}</span>}
      </div>
      <Button onClick={() => setFailure(null)}>{t("toast.dismiss")}</Button>
    </div>,
    document.body,
  );
}

/**
 * A ref for the notice that publishes its height (openFailureHeightAtom)
 * while it is shown, for the chart to keep clear of it; 0 once it is gone
 * or hidden.
 */
function usePublishedHeight(): (element: HTMLDivElement | null) => void {
  const setHeight = useSetAtom(openFailureHeightAtom);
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
