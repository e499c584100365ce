import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { pollUntilDone, type PollEnvironment } from "./poll";

interface Deferred {
  resolve(): void;
  reject(): void;
}

// A page whose visibility the test switches; timers are Vitest's fake timers.
class FakeDocument extends EventTarget {
  visibilityState: DocumentVisibilityState = "visible";
  becomeVisible() {
    this.visibilityState = "visible";
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

let doc: FakeDocument;
let env: PollEnvironment;
let calls: Deferred[];
let isCurrentOf: (() => boolean)[];

function step(isCurrent: () => boolean): Promise<void> {
  isCurrentOf.push(isCurrent);
  return new Promise<void>((resolve, reject) => calls.push({ resolve: () => resolve(), reject: () => reject("again") }));
}

async function settle() {
  // Lets the loop's awaits run without moving the clock.
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  doc = new FakeDocument();
  env = {
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    document: doc as unknown as PollEnvironment["document"],
  };
  calls = [];
  isCurrentOf = [];
});
afterEach(() => {
  vi.useRealTimers();
});

describe("pollUntilDone", () => {
  it("calls at once, waits the minimum delay after a fast retry, and stops when done", async () => {
    pollUntilDone(step, 1000, undefined, 15_000, env);
    expect(calls).toHaveLength(1);
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    calls[1].resolve();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(2);
  });

  it("waits twice a slow call's time, at most 5 seconds", async () => {
    pollUntilDone(step, 1000, undefined, 15_000, env);
    await vi.advanceTimersByTimeAsync(1500);
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(2999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(4000);
    calls[1].reject();
    await vi.advanceTimersByTimeAsync(4999);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(3);
  });

  it("abandons a call at the time-out, drops its late answer and polls again 5 seconds later", async () => {
    pollUntilDone(step, 1000, undefined, 15_000, env);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(isCurrentOf[0]()).toBe(false);
    calls[0].resolve(); // late: must not end polling
    await vi.advanceTimersByTimeAsync(4999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    expect(isCurrentOf[1]()).toBe(true);
  });

  it("runs exactly once more after a wake that came during a call", async () => {
    let wake: () => void = () => {};
    let unsubscribed = false;
    pollUntilDone(
      step,
      1000,
      (cb) => {
        wake = cb;
        return () => (unsubscribed = true);
      },
      15_000,
      env,
    );
    wake();
    wake();
    expect(calls).toHaveLength(1);
    calls[0].reject();
    await settle();
    expect(calls).toHaveLength(2);
    calls[1].reject();
    await settle();
    expect(calls).toHaveLength(2);
    // A wake between calls cancels the timer and polls at once.
    wake();
    await settle();
    expect(calls).toHaveLength(3);
    calls[2].resolve();
    await settle();
    expect(unsubscribed).toBe(true);
    wake();
    await settle();
    expect(calls).toHaveLength(3);
  });

  it("polls at once when the page becomes visible, not while a call is in flight", async () => {
    pollUntilDone(step, 1000, undefined, 15_000, env);
    doc.becomeVisible();
    await settle();
    expect(calls).toHaveLength(1);
    calls[0].reject();
    await settle();
    doc.visibilityState = "hidden";
    await vi.advanceTimersByTimeAsync(500);
    doc.becomeVisible();
    await settle();
    expect(calls).toHaveLength(2);
    // The cancelled timer does not add a call.
    calls[1].reject();
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(2);
  });

  it("stop ends the loop; the call in flight sees isCurrent false", async () => {
    let unsubscribed = false;
    const stop = pollUntilDone(step, 1000, () => () => (unsubscribed = true), 15_000, env);
    stop();
    expect(isCurrentOf[0]()).toBe(false);
    expect(unsubscribed).toBe(true);
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(20_000);
    doc.becomeVisible();
    await settle();
    expect(calls).toHaveLength(1);
  });
});
