import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, fail, type TestWindow } from "./harness/app";
import { file, node, treeReply } from "./harness/fixtures";

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

const toast = (page: Page) => page.locator(".scan-toast");

interface ScanOptions {
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  permission?: string | (() => unknown);
  focused?: boolean;
  /** The page's clock stands still (the finish notice stays until the test moves it). */
  fakeClock?: boolean;
}

/** The main window with a scan of "/" that stays running until `finish`. */
async function startScan(options: ScanOptions = {}): Promise<TestWindow> {
  app = await TestApp.start({ colorScheme: options.colorScheme, reducedMotion: options.reducedMotion });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("tree_rescan_subtree", null);
  app.answer("scan_progress_bytes", 0);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("plugin:window|is_focused", options.focused ?? false);
  app.answer("send_scan_notification", null);
  app.answer("request_notification_permission", "granted");
  app.answer("open_notification_settings", null);
  const permission = options.permission ?? "granted";
  if (typeof permission === "function") app.handle("notification_permission", permission);
  else app.answer("notification_permission", permission);
  app.answer("tree_get", treeReply({ completed: false, scan_measurements: null }));
  const win = await app.open({ fakeClock: options.fakeClock });
  win.page.setDefaultTimeout(8_000);
  await win.page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => toast(win.page).textContent()).toMatch(/^Scanning/);
  return win;
}

async function finish(reply: Parameters<typeof treeReply>[0] = {}) {
  app.answer("tree_get", treeReply(reply));
  await app.emit("scan-finished");
}

// Each test starts a browser and the page; a loaded machine can take long for that.
const GUARD = { timeout: 60_000 };

describe("scan toast faces", GUARD, () => {
  it("posts one notification when the scan finishes while the window is not focused, with the size and time", async () => {
    const win = await startScan();
    await finish({ tree: node("/", {}, [file("a.bin", 1.5 * 1024 ** 3)]) });
    await app.waitForCall("send_scan_notification");
    const [call] = app.callsOf("send_scan_notification");
    // The name set apart in its own direction (FSI … PDI): a notification is plain text.
    expect(call.args.title).toBe("Scan of \u2068Root\u2069 finished");
    expect(call.args.body).toMatch(/^1\.5 GB in .+\. Click to see what's using it\.$/);
    expect(app.callsOf("send_scan_notification")).toHaveLength(1);
    expect(await win.problems()).toEqual([]);
  });

  it("posts nothing while the window has the focus", async () => {
    const win = await startScan({ focused: true });
    await finish();
    await app.waitForCall("plugin:window|is_focused");
    expect(await win.page.getByText(/^Scan finished in/).count()).toBe(1);
    expect(app.callsOf("send_scan_notification")).toHaveLength(0);
  });

  it("offers Turn on notifications while denied, which opens the notification settings", async () => {
    const win = await startScan({ permission: "denied" });
    const button = win.page.locator(".toast-notify");
    await expect.poll(() => button.textContent()).toBe("Turn on notifications");
    expect(await button.getAttribute("aria-pressed")).toBeNull();
    await button.click();
    await app.waitForCall("open_notification_settings");
    expect(await button.textContent()).toBe("Turn on notifications");
    // A denied permission posts nothing when the scan ends.
    await finish();
    await expect.poll(() => win.page.getByText(/^Scan finished in/).count()).toBe(1);
    expect(app.callsOf("plugin:window|is_focused")).toHaveLength(0);
    expect(app.callsOf("send_scan_notification")).toHaveLength(0);
  });

  it("offers Notify me when asked; a click turns it into We'll let you know, disabled", async () => {
    const win = await startScan({ permission: "prompt" });
    const ask = win.page.locator(".toast-notify");
    await expect.poll(() => ask.textContent()).toBe("Notify me when it's done");
    expect(await ask.getAttribute("aria-pressed")).toBe("false");
    await ask.click();
    await expect.poll(() => ask.textContent()).toBe("We'll let you know");
    expect(await ask.isDisabled()).toBe(true);
    expect(await ask.getAttribute("aria-pressed")).toBe("true");
    await finish();
    await app.waitForCall("send_scan_notification");
  });

  it("treats a permission that cannot be read as unknown: no button, and the notification is attempted", async () => {
    const win = await startScan({ permission: () => fail("no permission service") });
    await app.waitForCall("notification_permission");
    expect(await win.page.locator(".toast-notify").count()).toBe(0);
    await finish();
    await app.waitForCall("send_scan_notification");
  });

  it("shows the count of unreadable folders in the finish toast; the amber button opens and closes it", async () => {
    const win = await startScan({ fakeClock: true });
    await finish({ tree: node("/", { unreadable_count: 3 }, [file("a.bin", 1024)]) });
    const amber = win.page.getByRole("button", { name: "Some folders couldn't be read" });
    await expect.poll(() => amber.count()).toBe(1);
    expect(await amber.getAttribute("aria-expanded")).toBe("false");
    // The finish circle and its burst of 18 pieces.
    expect(await win.page.locator(".toast-circle.finish .confetti-piece").count()).toBe(18);
    await amber.click();
    expect(await amber.getAttribute("aria-expanded")).toBe("true");
    await expect
      .poll(() => toast(win.page).getByText("3 folders couldn't be read, so their size isn't included.").count())
      .toBe(1);
    await win.page.screenshot({ path: artifactPath("toast-finish-unreadable-light.png") });
    await amber.click();
    expect(await toast(win.page).getByText(/couldn't be read, so/).count()).toBe(0);

    // A new scan replaces it at once with the scanning view.
    app.answer("tree_get", treeReply({ completed: false, scan_measurements: null }));
    await win.page.getByRole("button", { name: "Rescan" }).click();
    await expect.poll(() => toast(win.page).textContent()).toMatch(/^Scanning/);
    expect(await win.problems()).toEqual([]);
  });

  it.each([
    [
      "every reason",
      { unreadable_count: 4, changed_unreadable_count: 1, no_descriptor_count: 1, changed_count: 3 },
      "Some folders couldn't be read",
      [
        "2 folders couldn't be read, so their size isn't included.",
        "3 folders changed while they were being scanned, so their sizes may not be exact. Rescan to measure them again.",
        "1 folder couldn't be opened because too many files were open at once, so its size isn't included. Rescan to measure it.",
      ],
    ],
    [
      "only a folder read while it changed",
      { changed_count: 1 },
      "Some sizes may not be exact",
      ["1 folder changed while it was being scanned, so its size may not be exact. Rescan to measure it again."],
    ],
  ])("tells each reason in the finish toast's details: %s", async (_name, counts, label, sentences) => {
    const win = await startScan({ fakeClock: true });
    await finish({ tree: node("/", counts, [file("a.bin", 1024)]) });
    const amber = win.page.getByRole("button", { name: label });
    await expect.poll(() => amber.count()).toBe(1);
    await amber.click();
    await expect.poll(() => win.page.locator(".toast-details p").allTextContents()).toEqual(sentences);
    expect(await win.problems()).toEqual([]);
  });

  it.each([
    ["alone", {}, ["This drive couldn't be checked for folders moved while it was being scanned, so sizes may not be exact."]],
    [
      "after a count",
      { changed_count: 2 },
      [
        "2 folders changed while they were being scanned, so their sizes may not be exact. Rescan to measure them again.",
        "This drive couldn't be checked for folders moved while it was being scanned, so sizes may not be exact.",
      ],
    ],
  ])("tells a drive not checked for folders moved during the scan: %s", async (_name, counts, sentences) => {
    const win = await startScan({ fakeClock: true });
    await finish({ tree: node("/", counts, [file("a.bin", 1024)]), moves_unchecked: true });
    const amber = win.page.getByRole("button", { name: "Some sizes may not be exact" });
    await expect.poll(() => amber.count()).toBe(1);
    await amber.click();
    await expect.poll(() => win.page.locator(".toast-details p").allTextContents()).toEqual(sentences);
    expect(await win.problems()).toEqual([]);
  });

  it("shows Scan failed in the catalogue's words, never the failure's own text, and Retry reads the results again", async () => {
    // The page's clock stands still, so once the scan has failed only Retry
    // reads the results again (the poller would, on its own, a second later).
    const win = await startScan({ fakeClock: true });
    app.handle("tree_get", () => fail("results file unreadable: permission denied"));
    await app.emit("scan-finished");
    const alert = win.page.getByRole("alert");
    await expect
      .poll(async () => {
        await win.page.clock.runFor(1_000);
        return alert.count();
      })
      .toBe(1);
    expect(await alert.textContent()).toContain("Scan failed");
    expect(await alert.textContent()).toContain("Something unexpected went wrong. Try again.");
    expect(await alert.textContent()).not.toContain("permission denied");
    app.answer("tree_get", treeReply());
    const before = app.callsOf("tree_get").length;
    await win.page.getByRole("button", { name: "Retry" }).click();
    await app.waitForCall("tree_get", before + 1);
    await expect.poll(() => alert.count()).toBe(0);
  });

  // A failed scan of each kind: the sentence shown, whether Retry and "Scan as
  // administrator" are offered; a root that could not be read gets the one
  // message of the sidebar's panel, or of the toast when the panel is not shown.
  it.each([
    ["a root that could not be read", "permission_denied", "Permission denied (os error 13)", true, null, false, false],
    ["a refused path below a readable root", "permission_denied", "Permission denied (os error 13)", false, "This folder needs administrator access.", false, true],
    ["a disk gone", "io_error", "Input/output error (os error 5)", false, "The disk couldn't be read.", true, false],
    ["a missing root", "not_found", "No such file or directory (os error 2)", false, "This folder doesn't exist.", true, false],
    ["an unclassed failure", null, "Stale file handle (os error 116)", false, "The disk couldn't be read.", true, false],
  ] as const)("words the failure of %s", async (_, reason, error, rootUnreadable, sentence, retry, admin) => {
    const win = await startScan();
    const page = win.page;
    await finish({
      error,
      error_reason: reason,
      tree: node("/", { self_size: 0, unreadable: rootUnreadable, unreadable_count: rootUnreadable ? 1 : 0 }, rootUnreadable ? [] : [file("a.bin", 1024)]),
    });
    const panel = page.getByRole("region", { name: "Folders that couldn't be read" });
    if (sentence === null) {
      await expect.poll(() => panel.count()).toBe(1);
      await expect.poll(() => panel.getByRole("button", { name: "Scan as administrator" }).count()).toBe(1);
      await expect.poll(() => page.locator(".scan-toast").count()).toBe(0);
    } else {
      const shown = toast(page);
      await expect.poll(() => shown.textContent()).toContain(sentence);
      expect(await panel.count()).toBe(0);
      expect(await shown.getByRole("button", { name: "Retry" }).count()).toBe(retry ? 1 : 0);
      await expect.poll(() => shown.getByRole("button", { name: "Scan as administrator" }).count()).toBe(admin ? 1 : 0);
    }
    expect(await page.locator("body").textContent()).not.toContain("os error");
  });

  it("words a failure in the page's language", async () => {
    app = await TestApp.start({ locale: "ko-KR" });
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ error: "Input/output error (os error 5)", error_reason: "io_error" }));
    const win = await app.open();
    await win.page.locator(".start-scan").click();
    const alert = win.page.getByRole("alert");
    await expect.poll(() => alert.textContent()).toContain("디스크를 읽을 수 없습니다.");
    expect(await alert.textContent()).not.toContain("Input/output");
  });

  it("drives the taskbar: normal with the percent while it is known, then none", async () => {
    const win = await startScan();
    await expect.poll(() => app.callsOf("plugin:window|set_progress_bar").length).toBeGreaterThan(0);
    await finish();
    await expect.poll(() => win.page.getByText(/^Scan finished in/).count()).toBe(1);
    const states = () =>
      app.callsOf("plugin:window|set_progress_bar").map((c) => c.args.value as { status: string; progress?: number });
    await expect.poll(() => states().at(-1)).toEqual({ status: "none" });
    expect(states()[0]).toMatchObject({ status: "normal" });
    expect(typeof states()[0].progress).toBe("number");
    expect(states().filter((s) => s.status !== "normal" && s.status !== "none")).toEqual([]);
  });

  it.each(["light", "dark"] as const)("looks right in the %s theme", async (scheme) => {
    const win = await startScan({ colorScheme: scheme, reducedMotion: "reduce", fakeClock: true });
    await win.page.screenshot({ path: artifactPath(`toast-scanning-${scheme}.png`) });
    await finish({ tree: node("/", { unreadable_count: 1 }, [file("a.bin", 1024)]) });
    await win.page.getByRole("button", { name: "Some folders couldn't be read" }).click();
    await expect.poll(() => win.page.getByText(/^1 folder couldn't be read/).count()).toBe(1);
    await win.page.screenshot({ path: artifactPath(`toast-finish-${scheme}.png`) });
    await win.page.getByRole("button", { name: "Dismiss" }).click();
    app.handle("tree_get", () => fail("the scan thread panicked"));
    await win.page.getByRole("button", { name: "Rescan" }).click();
    // The results are read on the page's clock, which stands still here.
    await expect
      .poll(async () => {
        await win.page.clock.runFor(500);
        return win.page.getByRole("alert").count();
      })
      .toBe(1);
    await win.page.screenshot({ path: artifactPath(`toast-failed-${scheme}.png`) });
  });
});

describe("CleanedUpToast", GUARD, () => {
  it("says what was moved, at the top, and a newer result replaces it with its entrance again", async () => {
    app = await TestApp.start();
    app.answer("set_app_theme", null);
    const win = await app.open({ path: "/fixtures/toasts.html" });
    const move = win.page.getByRole("button", { name: "Move" });
    await move.click();
    const status = win.page.locator(".cleaned-up-toast");
    await expect.poll(() => status.textContent()).toBe("Nice! 1.5 GB moved to Trash");
    expect(await status.getAttribute("role")).toBe("status");
    expect(await status.evaluate((el) => el.parentElement === document.body)).toBe(true);
    expect(await status.evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    // Where it rests once its entrance has played, however long that takes here.
    await win.finishAnimations();
    const box = await status.boundingBox();
    expect(box?.y).toBe(24);
    await win.page.screenshot({ path: artifactPath("toast-cleaned-up-light.png") });

    const first = await status.elementHandle();
    await move.click();
    await move.click();
    await expect.poll(() => status.textContent()).toBe("Nice! 700 MB moved to Trash");
    expect(await status.count()).toBe(1);
    // A new element: the entrance plays again.
    expect(await first!.evaluate((el) => el.isConnected)).toBe(false);
    await win.page.emulateMedia({ colorScheme: "dark" });
    await win.page.screenshot({ path: artifactPath("toast-cleaned-up-dark.png") });
    expect(await win.problems()).toEqual([]);
  });
});
