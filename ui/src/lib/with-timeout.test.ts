import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { withTimeout } from "./with-timeout";

describe("withTimeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("passes an answer or a failure through and clears its timer", async () => {
    await expect(withTimeout(Promise.resolve(7), 6000)).resolves.toBe(7);
    await expect(withTimeout(Promise.reject("path doesn't exist"), 6000)).rejects.toBe("path doesn't exist");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("rejects with the time-out message once the limit passes, and drops the late answer", async () => {
    let answer!: (value: number) => void;
    const limited = withTimeout(new Promise<number>((r) => (answer = r)), 10000);
    let settled = false;
    const outcome = limited.then(
      () => "resolved",
      (e: Error) => e.message,
    ).finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(9999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("no answer within 10000 ms");
    answer(1);
    expect(await outcome).toBe("no answer within 10000 ms");
  });
});
