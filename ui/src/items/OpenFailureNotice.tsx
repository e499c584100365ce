import { useAtom } from "jotai";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";

import { Button } from "../kit/Button";
import { openFailureAtom } from "../state/atoms";

/**
 * A failed "Show in file manager": the sentence for its kind in the page's
 * language, the system's own text beneath, at the top of the chart area
 * under the breadcrumb, until dismissed or the next open succeeds.
 */
export function OpenFailureNotice() {
  const { t } = useTranslation();
  const [failure, setFailure] = useAtom(openFailureAtom);
  if (!failure) return null;
  return createPortal(
    <div className="open-failure-notice kit-floating-card" role="alert">
      <div className="open-failure-text">
        <strong>{t(failure.key)}</strong>
        <span className="open-failure-detail">{failure.detail}</span>
      </div>
      <Button onClick={() => setFailure(null)}>{t("toast.dismiss")}</Button>
    </div>,
    document.body,
  );
}
