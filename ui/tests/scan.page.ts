import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";

const GiB = 1024 ** 3;

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

const toast = (page: Page) => page.locator(".scan-toast");
const toastText = (page: Page) => toast(page).textContent();
const taskbar = () => app.callsOf("plugin:window|set_progress_bar").map((c) => c.args.value);

/** Starts a scan of "/" whose tree stays incomplete, with `progress` answering scan_progress_bytes. */
async function startRunningScan(progress: () => number, fields: Parameters<typeof treeReply>[0] = {}): Promise<TestWindow> {
  app = await TestApp.start();
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("tree_get", treeReply({ completed: false, scan_measurements: null, ...fields }));
  app.handle("scan_progress_bytes", () => progress());
  const win = await app.open({ fakeClock: true });
  win.page.setDefaultTimeout(8_000);
  await win.page.getByRole("button", { name: "Scan", exact: true }).click();
  await app.waitForCall("scan_progress_bytes");
  return win;
}

/** Advances the page's clock in poll steps, letting each answer arrive before the next tick. */
async function runPolls(win: TestWindow, ms: number) {
  for (let t = 0; t < ms; t += 500) {
    const calls = app.callsOf("scan_progress_bytes").length;
    await win.page.clock.runFor(500);
    await app.waitForCall("scan_progress_bytes", calls + 1);
  }
}

describe("scan progress", () => {
  it("shows the percent of the used bytes, caps it at 99 and says Almost done past the total", async () => {
    let found = 0;
    const win = await startRunningScan(() => found, {
      storage: storage({ volume_name: "Root", used_bytes: 100 * GiB }),
      drive_kind: "hdd",
    });
    const page = win.page;
    await expect.poll(() => toastText(page)).toBe("Scanning Root0%This is a hard drive, so it reads more slowly.");
    // The name is set apart from the sentence in its own direction.
    expect(await page.locator(".scan-toast .toast-title bdi").textContent()).toBe("Root");
    const bar = page.getByRole("progressbar", { name: "Scan progress" });
    expect(await bar.getAttribute("aria-valuenow")).toBe("0");
    await expect.poll(() => taskbar()).toEqual([{ status: "normal", progress: 0 }]);

    found = 100 * GiB;
    await runPolls(win, 500);
    await expect.poll(() => bar.getAttribute("aria-valuenow")).toBe("99");
    expect(await toastText(page)).toContain("99%");

    found = 100 * GiB + 1;
    await runPolls(win, 500);
    await expect.poll(() => toastText(page)).toBe("Scanning RootAlmost doneThis is a hard drive, so it reads more slowly.");
    expect(await bar.count()).toBe(0);
    // Past the total the taskbar bar is cleared; it was never 100.
    await expect.poll(() => taskbar().at(-1)).toEqual({ status: "none" });
    expect(taskbar()).toEqual([
      { status: "normal", progress: 0 },
      { status: "normal", progress: 99 },
      { status: "none" },
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("shows a remaining time only after the estimate has passed a minute, and keeps it once shown", async () => {
    // 300 GiB in use, 1 GiB a poll (2 GiB a second): about two minutes left after 20 s.
    let found = 0;
    const win = await startRunningScan(() => (found += GiB), { storage: storage({ used_bytes: 300 * GiB }) });
    const page = win.page;
    await runPolls(win, 19_000);
    expect(await toastText(page)).not.toMatch(/left/);
    await runPolls(win, 1_500);
    await expect.poll(() => toastText(page)).toMatch(/About 2 minutes left$/);
    // The rate jumps: the estimate falls below a minute and stays visible as such.
    const jump = found;
    let step = 0;
    app.handle("scan_progress_bytes", () => Math.min(jump + ++step * 12 * GiB, 299 * GiB));
    await runPolls(win, 20_000);
    await expect.poll(() => toastText(page)).toMatch(/Less than a minute left$/);
  });

  it("never shows an estimate for a scan that stays under a minute", async () => {
    // 100 GiB in use at 2 GiB a second: 30 s left at 20 s.
    let found = 0;
    const win = await startRunningScan(() => (found += GiB), { storage: storage({ used_bytes: 100 * GiB }) });
    await runPolls(win, 45_000);
    expect(await toastText(win.page)).not.toMatch(/left/);
    expect(await toastText(win.page)).toMatch(/\d+%$/);
  });

  it("keeps one request out at a time and asks again after the 10 s limit", async () => {
    const win = await startRunningScan(() => 0, { storage: null, storage_pending: true });
    app.hold("scan_progress_bytes");
    await win.page.clock.runFor(500);
    const held = await app.nextHeld("scan_progress_bytes");
    const calls = app.callsOf("scan_progress_bytes").length;
    await win.page.clock.runFor(9_000);
    expect(app.callsOf("scan_progress_bytes")).toHaveLength(calls);
    await win.page.clock.runFor(1_500);
    await app.waitForCall("scan_progress_bytes", calls + 1);
    // The abandoned answer is dropped when it finally comes.
    held.resolve(7 * GiB);
    await win.page.clock.runFor(0);
    expect(await toastText(win.page)).not.toContain("7 GB");
  });

  it("shows bytes found for a sub-folder scanned alone for the first time, and a percent the next time", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("plugin:window|set_progress_bar", null);
    const tree = node("/data", {}, [node("sub", {}, [file("a", 4000)]), file("b", 10)]);
    app.answer("tree_get", treeReply({ tree, scan_measurements: { scanned_bytes: 4010 } }));
    app.answer("scan_progress_bytes", 1000);
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    page.setDefaultTimeout(8_000);
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.getByText(/^Scan finished in/).isVisible()).toBe(true);
    await page.getByRole("listitem", { name: /^sub,/ }).click();

    const rescanSub = async (scanned: number) => {
      app.answer("tree_rescan_subtree", null);
      app.answer("tree_get", treeReply({ tree, completed: false, scan_measurements: null }));
      const before = app.callsOf("tree_rescan_subtree").length;
      await page.getByRole("button", { name: "Rescan" }).click();
      await app.waitForCall("tree_rescan_subtree", before + 1);
      await expect.poll(() => toast(page).textContent()).toMatch(/^Scanning Root/);
      const text = async () => {
        await expect.poll(() => toastText(page)).not.toBe("Scanning Root");
        return toastText(page);
      };
      const shown = await text();
      app.answer("tree_get", treeReply({ tree, scan_measurements: { scanned_bytes: scanned } }));
      await app.emit("scan-finished");
      await expect.poll(() => page.getByText(/^Scan finished in/).isVisible()).toBe(true);
      return shown;
    };
    // No stored total for /data/sub, and a sub-folder is not the whole target.
    expect(await rescanSub(2000)).toBe("Scanning Root1,000 bytes found so far");
    expect(await page.locator(".toast-bar").count()).toBe(0);
    // The first rescan stored 2000 bytes for /data/sub.
    expect(await rescanSub(2000)).toBe("Scanning Root50%");
    // A rescan of a sub-folder never reads the header's gauge.
    expect(await page.getByTestId("disk-read").count()).toBe(0);
  });

  it("hides the finish notice after 6 s or on Dismiss, keeps it until dismissed after unreadable folders, and never brings an old one back", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_rescan_subtree", null);
    app.answer("scan_progress_bytes", 0);
    app.answer("tree_get", treeReply());
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    page.setDefaultTimeout(8_000);
    const notice = () => page.getByText(/^Scan finished in/).count();
    const rescan = async (reply: Parameters<typeof treeReply>[0]) => {
      app.answer("tree_get", treeReply({ completed: false, scan_measurements: null }));
      const before = app.callsOf("tree_rescan_subtree").length;
      await page.getByRole("button", { name: "Rescan" }).click();
      await app.waitForCall("tree_rescan_subtree", before + 1);
      await expect.poll(() => toastText(page)).toMatch(/^Scanning/);
      app.answer("tree_get", treeReply(reply));
      await app.emit("scan-finished");
      await expect.poll(notice).toBe(1);
    };

    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(notice).toBe(1);
    await page.clock.runFor(5_900);
    expect(await notice()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(notice).toBe(0);

    // Dismiss hides it at once.
    await rescan({});
    await page.getByRole("button", { name: "Dismiss" }).click();
    expect(await notice()).toBe(0);

    // With unreadable folders it stays until it is dismissed, its count open
    // or not.
    const locked = node("locked", { unreadable: true, unreadable_count: 1 });
    await rescan({ tree: node("/", { unreadable_count: 1 }, [file("a.bin", 1024), locked]) });
    const count = page.getByRole("button", { name: "Some folders couldn't be read" });
    await page.clock.runFor(3_000);
    await count.click();
    await page.clock.runFor(20_000);
    expect(await page.locator(".scan-toast").getByText("1 folder couldn't be read, so its size isn't included.").count()).toBe(1);
    await count.click();
    await page.clock.runFor(20_000);
    expect(await notice()).toBe(1);
    await page.getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(notice).toBe(0);
    // The folder still shows as unreadable in the list (drawn in slices, on
    // the page's clock). The pointer leaves the chart, which has grown back
    // under it, so the list shows the folder rather than an arc hovered.
    await page.mouse.move(1, 1);
    const lockedRow = page.locator(".child-row").filter({ hasText: "locked" });
    await expect
      .poll(async () => {
        await page.clock.runFor(100);
        return (await lockedRow.count()) === 1 && (await lockedRow.textContent())?.includes("Size unknown");
      })
      .toBe(true);

    // Going back to the start screen and scanning the same root again makes
    // no new record: the previous notice does not come back.
    await page.getByRole("button", { name: "New scan" }).click();
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    expect(await notice()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it("shows the finish notice of a scan answered before the results were first drawn", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("scan_progress_bytes", 0);
    // No frame comes under the paused clock, as in a window not yet shown,
    // and the tree is answered inside the page: the native side can answer
    // before the start screen's closing is rendered, which the harness's
    // round trip to the test process never does.
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    page.setDefaultTimeout(8_000);
    await page.evaluate((reply) => {
      const bridge = (window as unknown as { __TESSARINE__: { invoke: (command: string, args?: object) => Promise<unknown> } })
        .__TESSARINE__;
      const invoke = bridge.invoke;
      bridge.invoke = (command, args) => (command === "tree_get" ? Promise.resolve(reply) : invoke(command, args));
    }, treeReply());
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.getByText(/^Scan finished in/).count()).toBe(1);
    expect(await win.problems()).toEqual([]);
  });

  it("names the scan after the folder when no volume name is known, with the bytes found and no percent", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ completed: false, storage: null, storage_pending: true, scan_measurements: null }));
    app.answer("scan_progress_bytes", 5 * 1024 ** 2);
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    page.setDefaultTimeout(8_000);
    await page.evaluate(() => {
      (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => "/home/ann/Projects/";
    });
    await page.getByRole("button", { name: /Another folder/ }).click();
    await expect.poll(() => page.getByRole("button", { name: /Projects/ }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => toastText(page)).toBe("Scanning Projects5 MB found so far");
    expect(await page.locator(".toast-bar.indeterminate-track").count()).toBe(1);
    expect(taskbar()).toEqual([]);
  });
});
