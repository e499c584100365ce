import { useAtom, useAtomValue } from "jotai";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { usePublishedHeight } from "../lib/use-published-height";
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
  const measured = usePublishedHeight(openFailureHeightAtom);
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

