import { useTranslation } from "react-i18next";

import { hasRawBytes } from "../lib/path-text";

/**
 * Beside a full path: says that a name in it is not valid text (its bytes
 * are shown as "\xHH"); nothing for any other path.
 */
export function NotTextMark({ path }: { path: string }) {
  const { t } = useTranslation();
  if (!hasRawBytes(path)) return null;
  return <span className="not-text-mark">{t("files.notValidText")}</span>;
}
