// Resumable work: a generator that pauses (yields) between small steps. It
// runs either at once (`runToEnd`) or spread over several tasks of the page
// (`runInSlices`), so that a large tree never holds the page's one thread
// for long: input, animation frames and painting get their turn between
// slices.
import { nextTask } from "./tasks";
import { timeWork } from "./work-count";

/** Runs resumable work to its end at once. */
export function runToEnd<T>(steps: Generator<unknown, T, void>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

/**
 * The longest a slice runs before it hands the thread back, in ms: well
 * under the 8 ms a step of the page may take, which leaves room for the
 * script engine's own pauses inside a slice.
 */
export const SLICE_MS = 3;

export interface SliceEnvironment {
  /** Monotonic milliseconds. */
  now(): number;
  /** Resolves in a later task of the page. */
  nextTask(): Promise<void>;
}

export const pageSlices: SliceEnvironment = { now: () => performance.now(), nextTask };

/** What `runInSlices` ends with: the work's value, or nothing when it went stale first. */
export type SliceOutcome<T> = { done: true; value: T } | { done: false };

export interface SliceOptions {
  /** The name under which each slice is timed in the work log. */
  name: string;
  env?: SliceEnvironment;
  sliceMs?: number;
}

/**
 * Runs resumable work in slices of about `sliceMs`, the first at once and
 * each further one in a task of its own. `isCurrent` is asked before every
 * slice but the first: work that has gone stale is dropped there (`done`
 * false) and never resumed.
 */
export async function runInSlices<T>(
  steps: Generator<unknown, T, void>,
  isCurrent: () => boolean,
  { name, env = pageSlices, sliceMs = SLICE_MS }: SliceOptions,
): Promise<SliceOutcome<T>> {
  const slice = (): IteratorResult<unknown, T> => {
    const deadline = env.now() + sliceMs;
    for (;;) {
      const step = steps.next();
      if (step.done || env.now() >= deadline) return step;
    }
  };
  for (let first = true; ; first = false) {
    if (!first) {
      await env.nextTask();
      if (!isCurrent()) {
        steps.return(undefined as T);
        return { done: false };
      }
    }
    const next = timeWork(name, slice);
    if (next.done) return { done: true, value: next.value };
  }
}
