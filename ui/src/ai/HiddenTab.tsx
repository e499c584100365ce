import { useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";

import { isMac, shortcutModifierLabel } from "../app/platform";
import { formatSize } from "../i18n";
import { PathText } from "../kit/PathText";
import { CloseIcon } from "../lib/icons";
import { ignoredAtom, processedTreeSelector } from "../state/atoms";
import { unhidePath } from "../state/page";
import "./ai.css";

/**
 * The Hidden tab of the results sidebar: the hidden paths, last first (the
 * native side keeps them sorted by path), each with a button that shows it
 * again; or, with nothing hidden, how to hide something.
 */
export function HiddenTab() {
  const { t } = useTranslation();
  const hidden = useAtomValue(ignoredAtom);
  const nodes = useAtomValue(processedTreeSelector)?.nodesByFullPath;

  if (hidden.length === 0) {
    // The key as the keyboard names it: "⌘ Cmd" on a Mac; elsewhere Ctrl in
    // the language's own name for it (German keyboards say "Strg").
    const modifier = isMac ? shortcutModifierLabel : t("exclude.ctrl");
    return (
      <div className="hidden-tab">
        <p className="hidden-how">{t("exclude.title")}</p>
        <ul className="hidden-methods">
          <li>{t("exclude.method1", { key: modifier })}</li>
          <li>{t("exclude.method2")}</li>
          <li>{t("exclude.method3")}</li>
        </ul>
      </div>
    );
  }
  return (
    <ul className="hidden-tab hidden-list">
      {[...hidden].reverse().map((path) => {
        const node = nodes?.get(path);
        return (
          <li key={path} className="hidden-row">
            <button
              type="button"
              className="icon-button hidden-show"
              title={t("sidebar.showAgain")}
              aria-label={t("sidebar.showAgain")}
              onClick={() => void unhidePath(path)}
            >
              <CloseIcon size={14} />
            </button>
            <div className="hidden-text">
              <PathText className="hidden-path" path={path} lines={2} />
              {node && <div className="hidden-size">{formatSize(node.total_size)}</div>}
            </div>
          </li>
        );
      })}
    </ul>
  );
}
