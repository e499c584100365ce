import { afterEach, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { TestApp, fail } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";

let app: TestApp;

/** The start screen has no text field of its own: one is added for the key and menu checks. */
async function addTextField(page: Page) {
  await page.getByRole("button", { name: "Scan", exact: true }).waitFor();
  await page.evaluate(() => document.querySelector(".start-column")!.append(document.createElement("input")));
}
afterEach(async () => {
  await app?.close();
});

describe("main page", () => {
  it("starts, reports the start screen once and scans until the tree is complete", async () => {
    app = await TestApp.start();
    let answers = 0;
    app.handle("tree_initialize", () => null);
    app.handle("tree_get", () => {
      answers++;
      if (answers === 1) return null;
      if (answers === 2) {
        return treeReply({ completed: false, storage: null, storage_pending: true, drive_kind: "hdd", scan_measurements: null });
      }
      return treeReply({
        tree: node("/", {}, [node("home", {}, [file("movie.mkv", 3 * 1024 ** 3)])]),
        storage: storage({ volume_name: "Root", free_bytes: 200 * 1024 ** 3, capacity_bytes: 500 * 1024 ** 3 }),
      });
    });
    const win = await app.open({ fakeClock: true });
    const page = win.page;

    await expect.poll(() => app.analyticsEvents().map((e) => e.name)).toContain("screen_viewed");
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await app.waitForCall("tree_initialize");
    expect(app.callsOf("tree_initialize")[0].args).toEqual({ path: "/" });

    // The first call happens at once and answers null; the poller waits the
    // minimum delay of one second before asking again.
    await app.waitForCall("tree_get", 1);
    await page.clock.runFor(1000);
    await app.waitForCall("tree_get", 2);
    await expect.poll(() => page.getByText("This is a hard drive, so it reads more slowly.").isVisible()).toBe(true);

    await page.clock.runFor(1000);
    await app.waitForCall("tree_get", 3);
    await expect.poll(() => page.getByText("200 GB free of 500 GB").isVisible()).toBe(true);
    await expect.poll(() => page.getByText(/^Scan finished in/).isVisible()).toBe(true);

    // Complete with storage known: the poller has stopped.
    await page.clock.runFor(10_000);
    expect(app.callsOf("tree_get")).toHaveLength(3);

    const screens = app.analyticsEvents().filter((e) => e.name === "screen_viewed").map((e) => e.properties.screen);
    expect(screens).toEqual(["start", "scanning", "results"]);
    const names = app.analyticsEvents().map((e) => e.name);
    expect(names).toEqual(expect.arrayContaining(["scan_started", "scan_finished"]));
    expect(await win.problems()).toEqual([]);
  });

  it("shows a failed start translated and stays on the start screen", async () => {
    app = await TestApp.start();
    app.handle("tree_initialize", () => fail("path doesn't exist"));
    const win = await app.open();
    await win.page.evaluate(() => {
      (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => "/nowhere";
    });
    await win.page.getByRole("button", { name: /Another folder/ }).click();
    await expect.poll(() => win.page.getByRole("button", { name: /nowhere/ }).getAttribute("aria-pressed")).toBe("true");
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => win.page.getByRole("alert").textContent()).toBe("Error: This folder doesn't exist.");
    const finished = app.analyticsEvents().find((e) => e.name === "scan_finished");
    expect(finished?.properties).toMatchObject({ kind: "initial", status: "failed", failure_reason: "not_found" });
    expect(await win.problems()).toEqual([]);
  });
});

describe("page shell", () => {
  it("renders the settings page for any address with the settings parameter, and reports no screen there", async () => {
    app = await TestApp.start();
    app.answer("update_settings_menu", null);
    app.answer("set_app_theme", null);
    for (const path of ["/index.html?settings", "/index.html?settings=1&x=2", "/?x=1&settings"]) {
      const win = await app.open({ label: "settings", path });
      await expect.poll(() => win.page.getByRole("combobox", { name: "Language" }).isVisible()).toBe(true);
      expect(await win.problems()).toEqual([]);
      await win.page.close();
    }
    const main = await app.open({ path: "/index.html?foo=settings" });
    await expect.poll(() => main.page.getByRole("button", { name: "Scan", exact: true }).isVisible()).toBe(true);
    await expect.poll(() => app.analyticsEvents().length).toBe(1);
    expect(app.analyticsEvents()[0]).toEqual({ name: "screen_viewed", properties: { screen: "start" } });
  });

  it("opens the settings window on Ctrl+comma without typing the comma", async () => {
    app = await TestApp.start();
    app.answer("open_settings", null);
    const win = await app.open();
    await addTextField(win.page);
    const field = win.page.getByRole("textbox");
    await field.fill("/data");
    await field.press("Control+,");
    await app.waitForCall("open_settings");
    expect(await field.inputValue()).toBe("/data");
    // A failure is only logged as a warning.
    app.handle("open_settings", () => fail("window error"));
    await win.page.keyboard.press("Control+,");
    await app.waitForCall("open_settings", 2);
    expect(await win.problems()).toEqual([]);
  });

  it("suppresses the web view's context menu except in editable fields", async () => {
    app = await TestApp.start();
    const win = await app.open();
    await addTextField(win.page);
    const prevented = (selector: string) =>
      win.page.evaluate((s) => {
        const target = document.querySelector(s)!;
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      }, selector);
    expect(await prevented("h1")).toBe(true);
    expect(await prevented("body")).toBe(true);
    expect(await prevented("input")).toBe(false);
  });

  it("polls at once on scan-finished instead of waiting for its timer", async () => {
    app = await TestApp.start();
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ completed: false, storage_pending: true, storage: null }));
    const win = await app.open({ fakeClock: true });
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await app.waitForCall("tree_get", 1);
    await expect.poll(() => app.listenerCount("scan-finished")).toBe(1);
    app.answer("tree_get", treeReply());
    await app.emit("scan-finished");
    await app.waitForCall("tree_get", 2);
    await expect.poll(() => win.page.getByText(/^Scan finished in/).isVisible()).toBe(true);
    // Done: the poller has removed its listener.
    await expect.poll(() => app.listenerCount("scan-finished")).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it("shows the third failed tree_get in a row as a scan failure with Retry", async () => {
    app = await TestApp.start();
    app.answer("tree_initialize", null);
    app.handle("tree_get", () => fail("disk went away"));
    const win = await app.open({ fakeClock: true });
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await app.waitForCall("tree_get", 1);
    await win.page.clock.runFor(1000);
    await app.waitForCall("tree_get", 2);
    expect(await win.page.getByRole("alert").count()).toBe(0);
    await win.page.clock.runFor(1000);
    await app.waitForCall("tree_get", 3);
    // In the catalogue's words: the failure's own text goes only to the log.
    await expect.poll(() => win.page.getByRole("alert").textContent()).toContain("Something unexpected went wrong. Try again.");
    expect(await win.page.getByRole("alert").textContent()).not.toContain("disk went away");
    app.answer("tree_get", treeReply());
    await win.page.getByRole("button", { name: "Retry" }).click();
    // The scan was already recorded as failed, so the good answer clears the
    // failure and shows the results without a finish time.
    await expect.poll(() => win.page.getByText("200 GB free of 500 GB").isVisible()).toBe(true);
    expect(await win.page.getByRole("alert").count()).toBe(0);
    const finished = app.analyticsEvents().filter((e) => e.name === "scan_finished");
    expect(finished.map((e) => e.properties.failure_reason)).toEqual(["results_unreadable"]);
    // The failures were logged as errors, nothing else went wrong.
    const problems = await win.problems();
    expect(problems.every((p) => p.includes("reading the scan failed"))).toBe(true);
  });

  it("runs without a bridge as in a plain browser", async () => {
    app = await TestApp.start();
    const win = await app.open({ bridge: false });
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => win.page.getByRole("alert").textContent()).toBe("Error: Failed to make request");
    expect(app.calls).toEqual([]);
    expect(await win.problems()).toEqual([]);
  });
});
