import { afterEach, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { TestApp } from "./harness/app";

let app: TestApp;

afterEach(async () => {
  await app?.close();
});

function exceptions() {
  return app.analyticsEvents().filter((e) => e.name === "exception");
}

/** Throws from a timer, so that nothing in the page catches it. */
async function throwUncaught(page: Page, message: string) {
  await page.evaluate((text) => {
    setTimeout(() => {
      throw new TypeError(text);
    });
  }, message);
}

/** Rejects a promise that nobody handles. */
async function rejectUnhandled(page: Page, kind: "text" | "undefined" | "null" | "object") {
  await page.evaluate((which) => {
    const reasons: Record<string, unknown> = { text: "disk went away", undefined: undefined, null: null, object: { code: 7 } };
    void Promise.reject(reasons[which]);
  }, kind);
}

describe("page error reports", () => {
  it("reports a thrown error once, with its frames, and ten distinct errors at most", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    const page = (await app.open()).page;
    await page.getByRole("button", { name: "Scan", exact: true }).waitFor();

    for (let i = 0; i < 3; i++) await throwUncaught(page, "x is undefined");
    await expect.poll(() => exceptions().length).toBe(1);
    const first = exceptions()[0].properties;
    expect(first).toMatchObject({ source: "webview", kind: "TypeError", message: "x is undefined", handled: false });
    expect(Array.isArray(first.frames)).toBe(true);
    expect((first.frames as { line: number | null }[]).length).toBeGreaterThan(0);

    for (let i = 1; i <= 12; i++) await throwUncaught(page, `failure ${i}`);
    // Once the timers above have fired, a call sent after them arrives after
    // every report they made.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await page.evaluate(() => (window as unknown as { __TESSARINE__: { invoke(c: string): Promise<unknown> } }).__TESSARINE__.invoke("probe").catch(() => null));
    await app.waitForCall("probe");
    expect(exceptions().map((e) => e.properties.message)).toEqual([
      "x is undefined",
      ...Array.from({ length: 9 }, (_, i) => `failure ${i + 1}`),
    ]);
  });

  it("reports rejections with a text, undefined, null and an object, and error events without an error", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    const page = (await app.open()).page;
    await page.getByRole("button", { name: "Scan", exact: true }).waitFor();

    for (const kind of ["text", "undefined", "null", "object"] as const) await rejectUnhandled(page, kind);
    await expect.poll(() => exceptions().length).toBe(4);
    expect(exceptions().map((e) => e.properties)).toEqual([
      { source: "webview", kind: "string", message: "disk went away", frames: [], handled: false },
      { source: "webview", kind: "undefined", message: "unhandled rejection", frames: [], handled: false },
      { source: "webview", kind: "object", message: "unhandled rejection", frames: [], handled: false },
      { source: "webview", kind: "object", message: "[object Object]", frames: [], handled: false },
    ]);

    // An error event that carries only a message, and one that carries nothing.
    await page.evaluate(() => {
      window.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
      window.dispatchEvent(new ErrorEvent("error"));
    });
    await expect.poll(() => exceptions().length).toBe(6);
    expect(exceptions().slice(4).map((e) => [e.properties.kind, e.properties.message])).toEqual([
      ["string", "Script error."],
      ["undefined", "error"],
    ]);
  });
});
