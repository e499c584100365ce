import { useTranslation } from "react-i18next";

import { nameMarks } from "../lib/path-text";

/**
 * Beside a full path: says that a name in it is not valid text (its bytes
 * are shown as "\xHH") or holds invisible formatting characters, such as
 * direction marks (shown as "\uHHHH"); nothing for any other path.
 */
export function NotTextMark({ path }: { path: string }) {
  const { t } = useTranslation();
  const marks = nameMarks(path);
  if (marks.length === 0) return null;
  return (
    <>
      {marks.map((key) => (
        <span key={key} className="not-text-mark">
          {t(key)}
        </span>
      ))}
    </>
  );
}
