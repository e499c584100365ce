import { useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";

import { formatSize } from "../i18n";
import { currentNodeSelector, storageReportAtom } from "../state/atoms";

/**
 * The results view: sidebar and chart area. This first form shows the
 * storage line and the current folder's size; the sidebar, the chart and
 * their actions are built by their own issues.
 */
export function ResultsView() {
  const { t } = useTranslation();
  const storage = useAtomValue(storageReportAtom);
  const current = useAtomValue(currentNodeSelector);
  return (
    <div className="results-view">
      <aside className="results-sidebar">
        {storage && (
          <section aria-label={t("storage.title")} className="results-storage">
            <div className="results-storage-name">{storage.volume_name}</div>
            <div className="tabular">
              {t("storage.freeOf", { free: formatSize(storage.free_bytes), total: formatSize(storage.capacity_bytes) })}
            </div>
          </section>
        )}
        {current && (
          <div className="results-current" data-path={current.fullPath}>
            <span className="results-current-name">{current.name}</span>{" "}
            <span className="tabular">{formatSize(current.displaySize)}</span>
          </div>
        )}
      </aside>
      <main className="results-chart-area" aria-label={t("app.chartLabel")} />
    </div>
  );
}
