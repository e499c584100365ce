// `withTimeout`: a time limit on any pending answer. Pure apart from the
// timer functions, which tests may pass in.

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const pageTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The message of the rejection when the limit passes first: "no answer within 6000 ms". */
export function timeoutMessage(ms: number): string {
  return `no answer within ${ms} ms`;
}

/**
 * Settles as `promise` does, or rejects with an Error whose message is
 * `timeoutMessage(ms)` when `ms` milliseconds pass first. The timer is
 * cleared as soon as the promise settles; a late answer is dropped.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, timers: Timers = pageTimers): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handle = timers.setTimeout(() => reject(new Error(timeoutMessage(ms))), ms);
    promise.then(
      (value) => {
        timers.clearTimeout(handle);
        resolve(value);
      },
      (error: unknown) => {
        timers.clearTimeout(handle);
        reject(error);
      },
    );
  });
}
