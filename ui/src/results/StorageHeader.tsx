import { useAtomValue } from "jotai";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { formatSize } from "../i18n";
import { Button } from "../kit/Button";
import { PathText } from "../kit/PathText";
import { displayText, isolatedName } from "../lib/path-text";
import {
  adminScanningAtom,
  computingSizesAtom,
  rootAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
} from "../state/atoms";
import { openStartScreen, refreshStorage } from "../state/page";
import { storageView } from "./storage-header";

/**
 * The top of the sidebar: the volume's name and free space, a usage bar that
 * doubles as a gauge of the bytes read while a scan reads the whole target,
 * the details popover, and New scan.
 */
export function StorageHeader() {
  const { t } = useTranslation();
  const storage = useAtomValue(storageReportAtom);
  const computing = useAtomValue(computingSizesAtom);
  const adminScanning = useAtomValue(adminScanningAtom);
  const root = useAtomValue(rootAtom);
  const progressBytes = useAtomValue(scanProgressBytesAtom);
  const target = useAtomValue(scanTargetAtom);
  const view = storageView({
    storage,
    computing,
    adminScanning,
    // Before a new root's first answer, the folder being scanned.
    rootName: root?.name ?? target?.path ?? null,
    progressBytes,
    targetWhole: target?.whole ?? false,
  });
  const { report } = view;
  const name = displayText(view.name);

  const [open, setOpen] = useState(false);
  const barRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const popoverId = useId();

  useEffect(() => {
    if (!report) setOpen(false);
  }, [report]);

  // While open, a press anywhere outside the bar and the popover closes it.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (barRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [open]);

  // After a scan, coming back to the window measures the volume again.
  const refreshOnFocus = report !== null && !computing;
  useEffect(() => {
    if (!refreshOnFocus) return;
    const onFocus = () => void refreshStorage().catch(() => {});
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [refreshOnFocus]);

  return (
    <section className="storage-header" aria-label={t("storage.title")}>
      <div className="storage-top">
        <div className="storage-id">
          {/* The scan root's path, when no volume is named: on two lines at most. */}
          {view.nameIsPath ? (
            <PathText className="storage-name" path={view.name} lines={2} />
          ) : (
            <div className="storage-name storage-volume-name" dir="auto" title={name}>
              {name}
            </div>
          )}
          {report && (
            <div className="storage-free">
              {t("storage.freeOf", { free: formatSize(report.free_bytes), total: formatSize(report.capacity_bytes) })}
            </div>
          )}
        </div>
        <Button disabled={computing || adminScanning} onClick={openStartScreen}>
          {t("app.newScan")}
        </Button>
      </div>
      {report && (
        <button
          type="button"
          ref={barRef}
          className="usage-bar"
          aria-label={t("storage.barLabel", {
            name: isolatedName(name),
            used: formatSize(report.used_bytes),
            free: formatSize(report.free_bytes),
            total: formatSize(report.capacity_bytes),
          })}
          aria-haspopup="dialog"
          aria-expanded={open}
          aria-controls={open ? popoverId : undefined}
          onPointerEnter={() => setOpen(true)}
          onPointerLeave={() => setOpen(false)}
          onClick={() => setOpen((o) => !o)}
          onBlur={() => setOpen(false)}
          onKeyDown={(e) => {
            if (e.key !== "Escape" || !open) return;
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
          }}
        >
          <span className="usage-track">
            <span
              className={view.reading ? "usage-used reading" : "usage-used"}
              style={{ width: `${view.usedPercent}%` }}
            />
            {view.reading && <span className="usage-read" data-testid="disk-read" style={{ width: `${view.readPercent}%` }} />}
          </span>
        </button>
      )}
      {view.reading && report && (
        <div className="storage-read">
          {t("storage.readOfUsed", { read: formatSize(view.readBytes), used: formatSize(report.used_bytes) })}
        </div>
      )}
      {report && open && (
        <div className="storage-popover" id={popoverId} ref={popoverRef} role="dialog" aria-label={t("storage.detailsTitle")}>
          <dl>
            {view.rows.map((row) => (
              <div className="storage-row" key={row.key}>
                <dt>{t(row.key)}</dt>
                <dd>{formatSize(row.bytes)}</dd>
              </div>
            ))}
          </dl>
          {view.showUnaccounted && <p className="storage-note">{t("storage.unaccountedNote")}</p>}
        </div>
      )}
    </section>
  );
}
