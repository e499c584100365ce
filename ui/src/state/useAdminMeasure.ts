import { useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { backendApi } from "../app/api";
import { errorText, translateNativeError } from "../app/errors";
import { onAdminScanRunning } from "../app/events";
import { adminRunningAtom, adminScanningAtom, computingSizesAtom } from "./atoms";
import { beginScanTiming, finishScanTiming, restartScanClock, startFailure, startTreePolling } from "./page";

export interface AdminMeasure {
  /** Whether the application runs sandboxed (no administrator scan then); null until answered. */
  sandboxed: boolean | null;
  /** A measurement started here is running. */
  busy: boolean;
  /** The last failure's text, translated; null when none. */
  error: string | null;
  /** Measures the whole scan root again with elevated rights; the result replaces the tree through the tree poll. */
  measure(): Promise<void>;
  /** Calls the running measurement off: its password prompt, or the measurement itself; it then ends as cancelled. */
  cancel(): void;
}

/**
 * "Scan as administrator" for a component: the sandbox state, asked once on
 * mount, and the measurement. A measurement runs to its end even when the
 * component goes away; only the component's own state is then left alone.
 */
export function useAdminMeasure(): AdminMeasure {
  const { t } = useTranslation();
  const setComputing = useSetAtom(computingSizesAtom);
  const setAdminScanning = useSetAtom(adminScanningAtom);
  const setAdminRunning = useSetAtom(adminRunningAtom);
  const [sandboxed, setSandboxed] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    backendApi.isSandboxed().then(
      (answer) => live.current && setSandboxed(answer === true),
      () => live.current && setSandboxed(true),
    );
    return () => {
      live.current = false;
    };
  }, []);

  const measure = async () => {
    setBusy(true);
    setError(null);
    beginScanTiming("rescan");
    setComputing(true);
    setAdminScanning(true);
    setAdminRunning(false);
    // Until the native side tells that root runs, the password prompt is up:
    // the scan's time starts when it runs.
    const stopListening = onAdminScanRunning(() => {
      restartScanClock();
      setAdminRunning(true);
    });
    try {
      await backendApi.measureAdminOnly();
      setAdminScanning(false);
      startTreePolling();
    } catch (failure) {
      finishScanTiming(true, startFailure(failure));
      setComputing(false);
      setAdminScanning(false);
      const text = errorText(failure);
      if (live.current && !text.includes("cancelled")) setError(translateNativeError(text, t));
    } finally {
      stopListening();
      setAdminRunning(false);
      if (live.current) setBusy(false);
    }
  };

  const cancel = () => {
    backendApi.adminPromptCancel().catch((failure: unknown) => console.warn("couldn't cancel the administrator scan", failure));
  };

  return { sandboxed, busy, error, measure, cancel };
}
