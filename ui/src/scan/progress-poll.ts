// The progress poll of a running scan: asks for the byte count at once and
// then every 500 ms, never with two requests out, each limited to 10 s. A
// failure or time-out is skipped; the next tick asks again.
import { withTimeout } from "../lib/with-timeout";

export const PROGRESS_POLL_MS = 500;
export const PROGRESS_TIMEOUT_MS = 10_000;

export interface ProgressPollDeps {
  /** `scan_progress_bytes`. */
  progressBytes: () => Promise<number>;
  /** Monotonic milliseconds. */
  now: () => number;
  /** Called with each answer and the milliseconds since the poll began, while the poll runs. */
  onAnswer: (bytes: number, elapsedMs: number) => void;
}

/** Starts polling at once; returns the stop function. An answer that arrives after stop is dropped. */
export function startProgressPoll({ progressBytes, now, onAnswer }: ProgressPollDeps): () => void {
  const startedAt = now();
  let stopped = false;
  let inFlight = false;

  const tick = () => {
    if (stopped || inFlight) return;
    inFlight = true;
    let request: Promise<number>;
    try {
      request = progressBytes();
    } catch (error) {
      request = Promise.reject(error);
    }
    withTimeout(request, PROGRESS_TIMEOUT_MS).then(
      (bytes) => {
        inFlight = false;
        if (!stopped && typeof bytes === "number") onAnswer(bytes, now() - startedAt);
      },
      () => {
        inFlight = false;
      },
    );
  };

  tick();
  const timer = setInterval(tick, PROGRESS_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
