// The update banner's logic: when to check, what the card shows, and what
// its buttons do. No React and no bridge: the commands come in as an
// `UpdateService`, the card goes out through `onChange`. Timers are the
// page's own (`setTimeout`, `setInterval`), so a test's fake clock drives them.
import { errorText } from "../app/errors";
import type { DownloadProgress, UpdateService, UpdateStatus } from "./update-service";

/** First automatic check after the banner starts, in ms. */
export const FIRST_CHECK_MS = 5_000;
/** Later automatic checks, counted from the banner's start, in ms. */
export const CHECK_EVERY_MS = 3_600_000;
/** How long the up-to-date card stays, in ms. */
export const UP_TO_DATE_MS = 4_000;
/** The failure of `update_restart` when the user dismissed the administrator prompt. */
const CANCELLED = "cancelled";

export type Downloading = { kind: "downloading"; version: string; percent: number | null };
/** Downloaded; `installing` while Restart now waits for the administrator prompt and the install. */
export type Ready = { kind: "ready"; version: string; installing?: boolean };

/** What the card shows; null is no card. */
export type UpdateCard =
  | { kind: "checking" }
  | { kind: "upToDate"; current: string }
  | { kind: "failed" }
  | { kind: "available"; version: string; current: string }
  /** `reason`: why it could not be installed in place, a native failure text (none: the check said so). */
  | { kind: "manual"; version: string; reason?: string }
  | Downloading
  | Ready;

/** Whole percent of a download, at most 100; null when the total is unknown or 0. */
export function downloadPercent({ downloaded, total }: DownloadProgress): number | null {
  if (total === null || total === undefined || total === 0) return null;
  return Math.min(100, Math.floor((downloaded / total) * 100));
}

export interface UpdateBannerOptions {
  service: UpdateService;
  /** Opens the product's web site (the manual card's Download). */
  openSite(): Promise<unknown>;
  /** Called with every new card (null: none). */
  onChange(card: UpdateCard | null): void;
}

export interface UpdateBanner {
  /** Sets the timers and the menu listener; returns the function that clears them. */
  start(): () => void;
  check(manual: boolean): Promise<void>;
  /** The close button of `upToDate`, `failed`, `available` and `manual`. */
  close(): void;
  /** Update and restart on the `available` card. */
  updateAndRestart(): Promise<void>;
  /** Restart now on the `ready` card. */
  restartNow(): Promise<void>;
  /** Cancel on the `ready` card while it installs: calls the administrator prompt off. */
  cancelInstall(): void;
  /** Later on the `ready` card: the card goes, the pending update stays. */
  later(): void;
  /** Download on the `manual` card. */
  openSite(): void;
}

export function createUpdateBanner({ service, openSite, onChange }: UpdateBannerOptions): UpdateBanner {
  let card: UpdateCard | null = null;
  // A download under way or finished; it outlives the card, never stored.
  let pending: Downloading | Ready | null = null;
  let stopped = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const show = (next: UpdateCard | null) => {
    card = next;
    if (stopped) return;
    onChange(next);
    if (next?.kind === "upToDate") {
      const timer = setTimeout(() => {
        timers.delete(timer);
        // Only this very card: a newer check or a close replaced it meanwhile.
        if (card === next) show(null);
      }, UP_TO_DATE_MS);
      timers.add(timer);
    }
  };

  const check = async (manual: boolean) => {
    if (pending) {
      if (manual) show(pending);
      return;
    }
    if (!manual && card) return;
    if (manual) show({ kind: "checking" });
    let status: UpdateStatus;
    try {
      status = await service.check(manual);
    } catch {
      if (manual) show({ kind: "failed" });
      return;
    }
    // A download that began while the check ran wins over its answer.
    if (pending) return;
    if (status.status === "up_to_date") {
      if (manual) show({ kind: "upToDate", current: status.current ?? "" });
    } else if (status.status === "available") {
      if (!manual && status.dismissed) return;
      const version = status.version ?? "";
      show(status.in_place ? { kind: "available", version, current: status.current ?? "" } : { kind: "manual", version });
    } else if (manual) {
      show(null);
    }
  };

  const download = async (version: string) => {
    pending = { kind: "downloading", version, percent: 0 };
    show(pending);
    const onProgress = (progress: DownloadProgress) => {
      if (pending?.kind !== "downloading" || pending.version !== version) return;
      pending = { kind: "downloading", version, percent: downloadPercent(progress) };
      if (card?.kind === "downloading") show(pending);
    };
    try {
      await service.download(onProgress);
    } catch {
      pending = null;
      show({ kind: "manual", version });
      return;
    }
    pending = { kind: "ready", version };
    if (card?.kind === "downloading") show(pending);
  };

  return {
    start() {
      stopped = false;
      const first = setTimeout(() => void check(false), FIRST_CHECK_MS);
      const hourly = setInterval(() => void check(false), CHECK_EVERY_MS);
      let stopListening: (() => void) | null = null;
      let listening = true;
      service.onMenuCheck(() => void check(true)).then(
        (stop) => {
          // Registration finished after the banner went away: remove it now.
          if (listening) stopListening = stop;
          else stop();
        },
        (error: unknown) => console.warn("couldn't listen for check-for-updates", error),
      );
      return () => {
        stopped = true;
        listening = false;
        clearTimeout(first);
        clearInterval(hourly);
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        stopListening?.();
      };
    },
    check,
    close() {
      if (card?.kind === "available" || card?.kind === "manual") {
        service.dismiss(card.version).catch((error: unknown) => console.warn("couldn't dismiss the update", error));
      }
      show(null);
    },
    async updateAndRestart() {
      if (card?.kind === "available") await download(card.version);
    },
    async restartNow() {
      if (card?.kind !== "ready" || card.installing) return;
      const { version } = card;
      show({ kind: "ready", version, installing: true });
      try {
        await service.restart();
      } catch (failure) {
        const text = errorText(failure);
        // The administrator prompt was dismissed or called off: the update stays ready for another try.
        if (text === CANCELLED) {
          if (card?.kind === "ready") show({ kind: "ready", version });
          return;
        }
        pending = null;
        show({ kind: "manual", version, reason: text });
      }
    },
    cancelInstall() {
      if (card?.kind !== "ready" || !card.installing) return;
      service.cancelPrompt().catch((error: unknown) => console.warn("couldn't cancel the install", error));
    },
    later() {
      if (card?.kind === "ready") show(null);
    },
    openSite() {
      openSite().catch((error: unknown) => console.warn("couldn't open the web site", error));
    },
  };
}
