import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { startProgressPoll } from "./progress-poll";

describe("progress poll", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks at once and every 500 ms, holding back ticks while a request is out until its time-out", async () => {
    const pending: ((bytes: number) => void)[] = [];
    const progressBytes = vi.fn(() => new Promise<number>((r) => pending.push(r)));
    const answers: [number, number][] = [];
    const stop = startProgressPoll({ progressBytes, now: () => Date.now(), onAnswer: (b, at) => answers.push([b, at]) });
    expect(progressBytes).toHaveBeenCalledTimes(1);

    pending[0](100);
    await vi.advanceTimersByTimeAsync(500);
    expect(answers).toEqual([[100, 0]]);
    expect(progressBytes).toHaveBeenCalledTimes(2);

    // The second request hangs: ticks do nothing until it times out at 10 s.
    await vi.advanceTimersByTimeAsync(9_500);
    expect(progressBytes).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(progressBytes).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(progressBytes).toHaveBeenCalledTimes(3);
    // The late answer of the abandoned request is dropped.
    pending[1](999);
    pending[2](300);
    await vi.advanceTimersByTimeAsync(0);
    expect(answers.map(([b]) => b)).toEqual([100, 300]);

    stop();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(progressBytes).toHaveBeenCalledTimes(3);
  });

  it("skips failures and drops an answer that arrives after stop", async () => {
    let answer!: (bytes: number) => void;
    const progressBytes = vi
      .fn<() => Promise<number>>()
      .mockRejectedValueOnce("not now")
      .mockImplementationOnce(() => new Promise<number>((r) => (answer = r)));
    const onAnswer = vi.fn();
    const stop = startProgressPoll({ progressBytes, now: () => Date.now(), onAnswer });
    await vi.advanceTimersByTimeAsync(500);
    expect(progressBytes).toHaveBeenCalledTimes(2);
    stop();
    answer(42);
    await vi.advanceTimersByTimeAsync(0);
    expect(onAnswer).not.toHaveBeenCalled();
  });
});
