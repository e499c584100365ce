// `pollUntilDone`: a general poll loop. The step resolves to end polling and
// rejects to poll again; calls never overlap, a call that takes too long is
// abandoned (its late answer sees `isCurrent` false), and a wake or the page
// becoming visible polls at once instead of waiting for the timer.

export type Step = (isCurrent: () => boolean) => Promise<unknown>;
export type Wake = (callback: () => void) => () => void;

/** What the loop needs from the page; tests pass their own. */
export interface PollEnvironment {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Monotonic milliseconds. */
  now(): number;
  /** The page whose "visibilitychange" wakes the loop; null when there is none. */
  document: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState"> | null;
}

export const pageEnvironment: PollEnvironment = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
  document: typeof document === "object" ? document : null,
};

export const DEFAULT_POLL_TIMEOUT_MS = 15_000;
const MAX_DELAY_MS = 5_000;

/** Starts polling at once; returns the stop function. */
export function pollUntilDone(
  step: Step,
  minDelayMs: number,
  wake?: Wake,
  timeoutMs: number = DEFAULT_POLL_TIMEOUT_MS,
  env: PollEnvironment = pageEnvironment,
): () => void {
  let timer: unknown = null;
  let stopped = false;
  let inFlight = false;
  let wokenDuringCall = false;
  let generation = 0;

  const cancelTimer = () => {
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
  };

  const onVisibility = () => {
    if (stopped || env.document?.visibilityState !== "visible") return;
    cancelTimer();
    void run();
  };

  let unsubscribeWake: () => void = () => {};
  const finish = () => {
    stopped = true;
    cancelTimer();
    env.document?.removeEventListener("visibilitychange", onVisibility);
    unsubscribeWake();
  };

  async function run(): Promise<void> {
    if (stopped || inFlight) return;
    inFlight = true;
    const mine = ++generation;
    const isCurrent = () => !stopped && generation === mine;
    const started = env.now();

    let timeoutHandle: unknown = null;
    const outcome = await new Promise<"done" | "retry" | "timeout">((resolve) => {
      timeoutHandle = env.setTimeout(() => resolve("timeout"), timeoutMs);
      let result: Promise<unknown>;
      try {
        result = step(isCurrent);
      } catch (e) {
        result = Promise.reject(e);
      }
      result.then(
        () => resolve("done"),
        () => resolve("retry"),
      );
    });
    env.clearTimeout(timeoutHandle);
    if (outcome === "timeout") generation++;
    inFlight = false;

    if (outcome === "done" || stopped) {
      finish();
      return;
    }
    if (wokenDuringCall) {
      wokenDuringCall = false;
      void run();
      return;
    }
    const took = env.now() - started;
    const delay = Math.max(minDelayMs, Math.min(MAX_DELAY_MS, 2 * took));
    timer = env.setTimeout(() => {
      timer = null;
      void run();
    }, delay);
  }

  env.document?.addEventListener("visibilitychange", onVisibility);
  if (wake) {
    unsubscribeWake = wake(() => {
      if (stopped) return;
      if (inFlight) {
        wokenDuringCall = true;
        return;
      }
      cancelTimer();
      void run();
    });
  }
  void run();
  return finish;
}
