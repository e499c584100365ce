import { createStore } from "jotai";
import { describe, expect, it } from "vitest";

import type { InsightsReply } from "../app/types";
import { aiReview } from "../state/atoms";
import { createReview } from "./review";

interface Pending {
  args: unknown[];
  resolve(reply: InsightsReply): void;
  reject(failure: unknown): void;
}

function setup() {
  const store = createStore();
  const calls: Pending[] = [];
  const review = createReview({
    store,
    aiInsights: (...args) =>
      new Promise<InsightsReply>((resolve, reject) => {
        calls.push({ args, resolve, reject });
      }),
    language: () => "de",
    errorMessage: (failure) => `text of ${String(failure)}`,
  });
  return { store, calls, review };
}

const reply = (n: number): InsightsReply => ({ items: [], available: n > 0 });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the review", () => {
  it("asks for the whole scan in the current language and keeps the answer", async () => {
    const { store, calls, review } = setup();
    review.runReview();
    expect(calls[0].args).toEqual([null, "de", true, true]);
    expect(store.get(aiReview)).toEqual({ state: "busy" });
    expect(review.inFlight()).toBe(true);
    calls[0].resolve(reply(1));
    await settle();
    expect(store.get(aiReview)).toEqual({ state: "done", data: reply(1) });
    expect(review.inFlight()).toBe(false);
  });

  it("shows a failure's text", async () => {
    const { store, calls, review } = setup();
    review.runReview();
    calls[0].reject("ai_busy");
    await settle();
    expect(store.get(aiReview)).toEqual({ state: "error", message: "text of ai_busy" });
  });

  it("drops the outcome of a request overtaken by a reset or a newer request", async () => {
    const { store, calls, review } = setup();
    review.runReview();
    review.resetReview();
    expect(review.inFlight()).toBe(false);
    calls[0].resolve(reply(1));
    await settle();
    expect(store.get(aiReview)).toEqual({ state: "idle" });

    review.runReview();
    review.runReview();
    calls[2].resolve(reply(3));
    await settle();
    calls[1].reject("ai_busy");
    await settle();
    expect(store.get(aiReview)).toEqual({ state: "done", data: reply(3) });
    expect(review.inFlight()).toBe(false);
  });
});
