import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { analytics } from "../app/analytics";
import { backendApi } from "../app/api";
import { errorText, translateNativeError } from "../app/errors";
import { appVersion, openFolderDialog } from "../app/framework";
import { defaultRoot, isMac, isWindows } from "../app/platform";
import type { Volume } from "../app/types";
import { formatSize } from "../i18n";
import { Button } from "../kit/Button";
import { PathText } from "../kit/PathText";
import { ProductMark } from "../kit/ProductMark";
import { Spinner } from "../kit/Spinner";
import { DiskStackIcon, PlugIcon, PlusIcon } from "../lib/icons";
import { displayText } from "../lib/path-text";
import { afterNextPaint } from "../lib/tasks";
import { withTimeout } from "../lib/with-timeout";
import { useEffectiveTheme } from "../settings/useTheme";
import {
  configuringErrorPathState,
  configuringErrorState,
  configuringState,
  pathState,
  rootPathSelector,
  savingConfigState,
} from "../state/atoms";
import { startScan } from "../state/page";
import { StartDecoration } from "./artwork";
import {
  isExternalDrive,
  isPathInside,
  loadSandboxed,
  loadVolumes,
  targetEntries,
  targetKindOf,
  volumeHint,
} from "./targets";

export interface StartScreenProps {
  /** Called after `startScan` has succeeded. */
  onConfigured: () => void;
}

/** The test hook that stands in for the folder dialog: called with the starting folder. */
export const PICK_FOLDER_HOOK = "__TESSARINE_E2E_PICK_FOLDER__";

/** Performance marks (User Timing) the start-up benchmark reads: the screen's frame, then its target rows, on screen. */
export const START_FRAME_PAINTED = "tessarine:start-frame-painted";
export const START_ROWS_PAINTED = "tessarine:start-rows-painted";

/** Marks `name` once, after the first frame painted with `ready` true. */
function usePaintedMark(name: string, ready: boolean): void {
  useLayoutEffect(() => {
    if (!ready || performance.getEntriesByName(name).length > 0) return;
    return afterNextPaint(() => performance.mark(name));
  }, [name, ready]);
}

const RESTORE_TIMEOUT_MS = 6_000;

// Folders whose access the sandbox remembers, for the page's lifetime; unset
// until the first restore. The restore runs at most once per page load.
let rememberedFolders: Set<string> | null = null;

const warn = (message: string, error: unknown) => console.warn(message, error);

/** Keys pressed on these elements act on the element, not on the whole screen. */
const OWN_ENTER = "button, input, textarea, select, a[href], [contenteditable='true']";

/**
 * The start screen: the volumes, the whole-disk fallback and "Another
 * folder…", the Scan button, and the way back to the result on display. It
 * covers the window while configuring.
 */
export function StartScreen({ onConfigured }: StartScreenProps) {
  const { t } = useTranslation();
  const theme = useEffectiveTheme();
  const [selection, setSelection] = useAtom(pathState);
  const saving = useAtomValue(savingConfigState);
  const [error, setError] = useAtom(configuringErrorState);
  const errorPath = useAtomValue(configuringErrorPathState);
  const rootPath = useAtomValue(rootPathSelector);
  const setConfiguring = useSetAtom(configuringState);

  const [volumes, setVolumes] = useState<Volume[] | null>(null);
  const [sandboxed, setSandboxed] = useState<boolean | null>(null);
  const [pickerError, setPickerError] = useState<string | null>(null);
  const [version, setVersion] = useState("");
  const [remembered, setRemembered] = useState<Set<string>>(() => new Set(rememberedFolders ?? []));

  const entries = targetEntries(volumes ?? [], t("app.targetWholeDisk"), defaultRoot);
  const otherSelected = selection !== "" && !entries.some((v) => v.path === selection);

  const latest = useRef({ onConfigured, selection, sandboxed, remembered, entries, saving, rootPath });
  latest.current = { onConfigured, selection, sandboxed, remembered, entries, saving, rootPath };

  const startSequence = useCallback(
    (path: string) => {
      setSelection(path);
      startScan(path).then(
        () => latest.current.onConfigured(),
        () => {
          // startScan keeps the message in configuringErrorState, shown below.
        },
      );
    },
    [setSelection],
  );

  const remember = useCallback(async (path: string) => {
    try {
      await backendApi.savedAccessSave(path);
      rememberedFolders = new Set(rememberedFolders ?? []).add(path);
      setRemembered((old) => new Set(old).add(path));
    } catch (e) {
      warn("couldn't remember folder access", e);
    }
  }, []);

  const pickFolder = useCallback(async (start: string): Promise<string | null> => {
    setPickerError(null);
    try {
      const hook = (window as unknown as Record<string, unknown>)[PICK_FOLDER_HOOK];
      const answer = typeof hook === "function" ? await (hook as (s: string) => unknown)(start) : await openFolderDialog(start, t("start.pickerTitle"));
      return typeof answer === "string" && answer !== "" ? answer : null;
    } catch (e) {
      setPickerError(errorText(e));
      return null;
    }
  }, [t]);

  // Loading: the version, the volume list and the sandbox state, afresh on every mount.
  useEffect(() => {
    let mounted = true;
    appVersion().then(
      (v) => mounted && setVersion(String(v)),
      () => {},
    );
    void loadVolumes(() => backendApi.volumesList(), warn).then((list) => mounted && setVolumes(list));
    void loadSandboxed(() => backendApi.isSandboxed(), warn, isMac).then(async (isSandboxed) => {
      if (isSandboxed && rememberedFolders === null) {
        rememberedFolders = new Set();
        try {
          const reply = await withTimeout(backendApi.savedAccessRestore(), RESTORE_TIMEOUT_MS);
          rememberedFolders = new Set(reply.paths);
          if (mounted) setRemembered(new Set(reply.paths));
          if (reply.last !== null) startSequence(reply.last);
        } catch {
          // No remembered folders and no automatic start.
        }
      }
      if (mounted) setSandboxed(isSandboxed);
    });
    return () => {
      mounted = false;
    };
  }, [startSequence]);

  const scanAction = useCallback(async () => {
    const { selection: path, sandboxed: isSandboxed, remembered: folders, entries: listed } = latest.current;
    analytics.track("action_clicked", { screen: "start", action: "start_scan", target_kind: targetKindOf(path, listed) });
    if (!isSandboxed) {
      startSequence(path);
      return;
    }
    if ([...folders].some((folder) => isPathInside(path, folder))) {
      await remember(path);
      startSequence(path);
      return;
    }
    const folder = await pickFolder(path);
    if (folder === null) return;
    await remember(folder);
    startSequence(folder);
  }, [pickFolder, remember, startSequence]);

  const cancel = useCallback(() => {
    const root = latest.current.rootPath;
    if (root === null) return;
    setConfiguring(false);
    setSelection(root);
  }, [setConfiguring, setSelection]);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "Enter") {
        if (e.target instanceof Element && e.target.closest(OWN_ENTER)) return;
        const { saving: busy, selection: path } = latest.current;
        if (busy || path === "") return;
        e.preventDefault();
        void scanAction();
      } else if (e.key === "Escape" && latest.current.rootPath !== null) {
        cancel();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [scanAction, cancel]);

  const chooseVolume = (path: string) => {
    analytics.track("action_clicked", { screen: "start", action: "select_volume", target_kind: "volume" });
    setSelection(path);
  };

  const chooseFolder = async () => {
    analytics.track("action_clicked", { screen: "start", action: "choose_folder", target_kind: "folder" });
    const folder = await pickFolder(selection === "" ? defaultRoot : selection);
    if (folder === null) return;
    if (latest.current.sandboxed) await remember(folder);
    setSelection(folder);
  };

  // A failed start's message is about the folder it tried: it goes as soon
  // as another is selected, and never shows under another selection.
  const shownError = errorPath === selection ? error : null;
  useEffect(() => {
    if (error !== null && errorPath !== selection) setError(null);
  }, [error, errorPath, selection, setError]);

  const loading = volumes === null || sandboxed === null;
  usePaintedMark(START_FRAME_PAINTED, true);
  usePaintedMark(START_ROWS_PAINTED, !loading);
  const showStoreHint = sandboxed === true && selection !== "" && ![...remembered].some((f) => isPathInside(selection, f));
  const selectedEntry = entries.find((v) => v.path === selection);

  return (
    <div className="start-screen">
      <StartDecoration />
      <header className="start-header">
        <ProductMark theme={theme} />
        <span className="start-title">{t("app.title")}</span>
        {version !== "" && <span className="start-version">{t("app.version", { version })}</span>}
      </header>
      <div className="start-body">
        <section className="start-hero">
          <h1>{t("app.heroTitle")}</h1>
          <p>{t("app.heroSubtitle")}</p>
        </section>
        <section className="start-column">
          {loading ? (
            <Spinner className="start-loading" />
          ) : (
            <>
              <div className="start-label">{t("app.scanTarget")}</div>
              <div className="start-rows">
                <div className="start-volumes">
                  {entries.map((v) => {
                    const external = isExternalDrive(v.path, { isWindows, isMac });
                    const hint = volumeHint(v, defaultRoot);
                    return (
                      <TargetRow
                        key={v.path}
                        selected={v.path === selection}
                        icon={external ? <PlugIcon size={20} /> : <DiskStackIcon size={20} />}
                        iconLabel={t(external ? "start.externalDrive" : "start.systemDisk")}
                        name={displayText(v.name)}
                        hint={
                          hint.kind === "freeOf"
                            ? t("start.freeOf", { free: formatSize(hint.free), total: formatSize(hint.total) })
                            : hint.kind === "wholeDisk"
                              ? t("app.targetWholeDiskHint")
                              : displayText(hint.path)
                        }
                        onClick={() => chooseVolume(v.path)}
                      />
                    );
                  })}
                </div>
                <TargetRow
                  className="target-other"
                  selected={otherSelected}
                  icon={<PlusIcon size={20} />}
                  name={t("app.targetOther")}
                  hint={otherSelected ? selection : t("app.targetOtherHint")}
                  pathHint={otherSelected}
                  onClick={() => void chooseFolder()}
                />
              </div>
              {pickerError !== null && (
                <p className="start-error" role="alert">
                  {t("start.pickerError")}: {pickerError}
                </p>
              )}
              {shownError !== null && (
                <p className="start-error" role="alert">
                  {t("app.error")}: {translateNativeError(shownError, t)}
                </p>
              )}
              <Button
                variant="primary"
                className="start-scan"
                disabled={selection === "" || saving}
                autoFocus
                onClick={() => void scanAction()}
              >
                {t("app.analyze")}
              </Button>
              {showStoreHint && (
                <p className="start-store-hint">{t("start.appStoreHint", { name: displayText(selectedEntry?.name ?? selection) })}</p>
              )}
              {rootPath !== null && (
                <Button variant="cancel" className="start-cancel" onClick={cancel}>
                  {t("app.cancel")}
                </Button>
              )}
              {saving && <Spinner className="start-saving" text={t("app.savingConfig")} />}
            </>
          )}
        </section>
      </div>
    </div>
  );
}

interface TargetRowProps {
  className?: string;
  selected: boolean;
  icon: ReactNode;
  iconLabel?: string;
  name: string;
  hint: string;
  /** The hint is a path: monospace, left to right, shortened in the middle. */
  pathHint?: boolean;
  onClick: () => void;
}

function TargetRow({ className, selected, icon, iconLabel, name, hint, pathHint, onClick }: TargetRowProps) {
  return (
    <button type="button" className={className ? `target-row ${className}` : "target-row"} aria-pressed={selected} onClick={onClick}>
      {iconLabel ? (
        <span className="target-icon" role="img" aria-label={iconLabel} title={iconLabel}>
          {icon}
        </span>
      ) : (
        <span className="target-icon" aria-hidden="true">
          {icon}
        </span>
      )}
      <span className="target-text">
        <span className="target-name">{name}</span>
        {pathHint ? (
          <PathText className="target-hint mono" path={hint} />
        ) : (
          <span className="target-hint" title={hint}>
            {hint}
          </span>
        )}
      </span>
      <span className="target-radio" aria-hidden="true" />
    </button>
  );
}
