// The update banner on the main page with the page's clock faked: when it
// checks by itself, what each card shows, the download with its progress
// channel, and what closing and Later leave behind.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, fail, type TestWindow } from "./harness/app";

const HOUR = 3_600_000;
const SLOW = { timeout: 60_000 };

const available = (fields: Record<string, unknown> = {}) => ({
  status: "available",
  version: "1.1.0",
  current: "1.0.2",
  dismissed: false,
  in_place: true,
  ...fields,
});
const upToDate = { status: "up_to_date", current: "1.0.2" };

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function openMain(): Promise<TestWindow> {
  app = await TestApp.start({ reducedMotion: "reduce" });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  const win = await app.open({ fakeClock: true });
  win.page.setDefaultTimeout(10_000);
  await expect.poll(() => app.listenerCount("check-for-updates")).toBe(1);
  return win;
}

/** The card, found by its title. */
const card = (page: Page, title: string | RegExp) => page.getByRole("region", { name: title });
const anyCard = (page: Page) => page.locator(".update-card");
const checkArgs = () => app.callsOf("update_check").map((c) => c.args.manual);

/** Advances the page's clock (timers due on the way fire). */
const runFor = (page: Page, ms: number) => page.clock.runFor(ms);

describe("automatic and manual checks", SLOW, () => {
  it("checks 5 s after start and hourly after that; a dismissed version comes back only from the menu", async () => {
    const win = await openMain();
    const page = win.page;
    app.answer("update_check", available());
    app.answer("update_dismiss", null);

    await runFor(page, 4_999);
    expect(checkArgs()).toEqual([]);
    await runFor(page, 1);
    await app.waitForCall("update_check", 1);
    const offer = card(page, "New version available");
    await expect.poll(() => offer.textContent()).toBe("New version availableTessarine 1.1.0 is ready. You have 1.0.2.Update and restart");
    expect(await offer.getAttribute("aria-live")).toBe("polite");
    await page.screenshot({ path: artifactPath("update-available.png") });

    await offer.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => offer.count()).toBe(0);
    expect(app.callsOf("update_dismiss").map((c) => c.args)).toEqual([{ version: "1.1.0" }]);

    // The hourly checks count from the start, not from the first check.
    app.answer("update_check", available({ dismissed: true }));
    await runFor(page, HOUR - 5_001);
    expect(checkArgs()).toEqual([false]);
    await runFor(page, 1);
    await app.waitForCall("update_check", 2);
    await runFor(page, HOUR);
    await app.waitForCall("update_check", 3);
    expect(await anyCard(page).count()).toBe(0);

    // From the menu a dismissed version is shown all the same.
    await app.emitTo("main", "check-for-updates");
    await expect.poll(() => offer.count()).toBe(1);
    expect(checkArgs()).toEqual([false, false, false, true]);
    // While a card is shown, automatic checks ask nothing.
    await runFor(page, HOUR);
    expect(checkArgs()).toHaveLength(4);
    expect(await win.problems()).toEqual([]);
  });

  it("shows up to date for 4 s, and a second check within them is not cut short by the first timer", async () => {
    const win = await openMain();
    const page = win.page;
    app.hold("update_check");

    await app.emitTo("main", "check-for-updates");
    await expect.poll(() => card(page, "Checking for updates…").count()).toBe(1);
    (await app.nextHeld("update_check")).resolve(upToDate);
    const latest = card(page, "You're up to date");
    await expect.poll(() => latest.textContent()).toBe("You're up to dateTessarine 1.0.2 is the latest version.");

    await runFor(page, 3_000);
    await app.emitTo("main", "check-for-updates");
    await expect.poll(() => card(page, "Checking for updates…").count()).toBe(1);
    (await app.nextHeld("update_check")).resolve(upToDate);
    await expect.poll(() => latest.count()).toBe(1);
    await runFor(page, 1_500); // past the first card's 4 s
    expect(await latest.count()).toBe(1);
    await runFor(page, 2_500);
    await expect.poll(() => latest.count()).toBe(0);

    // "disabled" and "not_due": the checking card goes without a message.
    for (const status of ["disabled", "not_due"]) {
      await app.emitTo("main", "check-for-updates");
      await expect.poll(() => card(page, "Checking for updates…").count()).toBe(1);
      (await app.nextHeld("update_check")).resolve({ status });
      await expect.poll(() => anyCard(page).count()).toBe(0);
    }
    expect(checkArgs()).toEqual([true, true, true, true]);
    expect(await win.problems()).toEqual([]);
  });

  it("shows a failed manual check with Try again, keeps quiet about failed automatic ones, and offers the web site when it cannot install", async () => {
    const win = await openMain();
    const page = win.page;
    app.handle("update_check", () => fail("update_check_failed"));

    await runFor(page, 5_000);
    await app.waitForCall("update_check", 1);
    expect(await anyCard(page).count()).toBe(0);

    await app.emitTo("main", "check-for-updates");
    const failed = card(page, "Couldn't check for updates");
    await expect.poll(() => failed.textContent()).toBe("Couldn't check for updatesCheck your internet connection and try again.Try again");
    // An automatic check while a card is shown does nothing.
    await runFor(page, HOUR);
    expect(checkArgs()).toEqual([false, true]);

    app.answer("update_check", available({ in_place: false }));
    await failed.getByRole("button", { name: "Try again" }).click();
    const manual = card(page, "New version available");
    await expect.poll(() => manual.textContent()).toBe(
      "New version availableTessarine 1.1.0 is ready. Download it from our website to update.Download",
    );
    expect(checkArgs()).toEqual([false, true, true]);
    // This build has no web site address: the card stays and only the console hears of it.
    await manual.getByRole("button", { name: "Download" }).click();
    expect(await manual.count()).toBe(1);
    expect(app.callsOf("open_path")).toEqual([]);
    expect(await win.problems()).toEqual([]);
  });
});

describe("download and restart", SLOW, () => {
  /** Opens the page, lets the first check offer 1.1.0 and clicks Update and restart with the download held. */
  async function startDownload() {
    const win = await openMain();
    const page = win.page;
    app.answer("update_check", available());
    await runFor(page, 5_000);
    app.hold("update_download");
    await card(page, "New version available").getByRole("button", { name: "Update and restart" }).click();
    const download = await app.nextHeld("update_download");
    return { win, page, download, channel: (download.args.onProgress as { __channel__: number }).__channel__ };
  }

  it("moves the bar with the progress messages, never past 100 %, then waits on Later and comes back from the menu", async () => {
    const { win, page, download, channel } = await startDownload();

    const downloading = card(page, "Downloading Tessarine 1.1.0");
    const bar = downloading.getByRole("progressbar", { name: "Download progress" });
    await expect.poll(() => bar.getAttribute("aria-valuenow")).toBe("0");
    expect(await downloading.locator(".update-percent").textContent()).toBe("0%");
    expect(await downloading.getByRole("button").count()).toBe(0);

    await win.sendChannel(channel, { downloaded: 1_000, total: 4_000 });
    await expect.poll(() => downloading.locator(".update-percent").textContent()).toBe("25%");
    expect(await bar.getAttribute("aria-valuenow")).toBe("25");
    await win.sendChannel(channel, { downloaded: 2_999, total: 4_000 });
    await expect.poll(() => downloading.locator(".update-percent").textContent()).toBe("74%");
    await win.finishAnimations();
    await page.screenshot({ path: artifactPath("update-downloading.png") });
    await win.sendChannel(channel, { downloaded: 5_000, total: 4_000 });
    await expect.poll(() => downloading.locator(".update-percent").textContent()).toBe("100%");
    expect(await downloading.locator(".update-progress-fill").evaluate((e) => (e as HTMLElement).style.width)).toBe("100%");

    download.resolve(null);
    const ready = card(page, "Update ready");
    await expect.poll(() => ready.textContent()).toBe("Update readyTessarine restarts to finish. Your current scan will close.Restart nowLater");
    await page.screenshot({ path: artifactPath("update-ready.png") });
    await ready.getByRole("button", { name: "Later" }).click();
    await expect.poll(() => anyCard(page).count()).toBe(0);

    // Pending: automatic checks ask nothing, the menu shows the ready card at once.
    await runFor(page, HOUR);
    await app.emitTo("main", "check-for-updates");
    await expect.poll(() => ready.count()).toBe(1);
    expect(checkArgs()).toEqual([false]);

    // While the password is asked for, Cancel calls the prompt off; the
    // update then stays ready for another try.
    app.hold("update_restart");
    app.answer("admin_prompt_cancel", null);
    await ready.getByRole("button", { name: "Restart now" }).click();
    const restart = await app.nextHeld("update_restart");
    app.release("update_restart");
    await expect.poll(() => ready.getByRole("button", { name: "Restart now" }).isDisabled()).toBe(true);
    await ready.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => app.callsOf("admin_prompt_cancel").length).toBe(1);
    restart.reject("cancelled");
    await expect.poll(() => ready.textContent()).toBe("Update readyTessarine restarts to finish. Your current scan will close.Restart nowLater");
    expect(await ready.getByRole("button", { name: "Restart now" }).isDisabled()).toBe(false);
    expect(await card(page, "New version available").count()).toBe(0);

    // A failed restart falls back to the web site card and forgets the download.
    app.handle("update_restart", () => fail("update_failed"));
    await ready.getByRole("button", { name: "Restart now" }).click();
    await expect.poll(() => card(page, "New version available").textContent()).toContain("Download it from our website");
    expect(app.callsOf("update_restart").map((c) => c.args)).toEqual([{}, {}]);
    expect(await card(page, "New version available").locator(".update-reason").count()).toBe(0);
    await card(page, "New version available").getByRole("button", { name: "Close" }).click();
    app.answer("update_dismiss", null);
    await app.emitTo("main", "check-for-updates");
    await expect.poll(() => checkArgs()).toEqual([false, true]);
    expect(await win.problems()).toEqual([]);
  });

  it("says why it cannot install in place when the administrator rights cannot be asked for", async () => {
    const { win, page, download } = await startDownload();
    download.resolve(null);
    const ready = card(page, "Update ready");
    await expect.poll(() => ready.count()).toBe(1);
    app.handle("update_restart", () => fail("admin_needs_installed_program"));
    await ready.getByRole("button", { name: "Restart now" }).click();
    const manual = card(page, "New version available");
    await expect.poll(() => manual.locator(".update-reason").textContent()).toBe(
      "Only the installed Tessarine can ask for administrator rights. Install Tessarine with its package and start it from there.",
    );
    expect(await win.problems()).toEqual([]);
  });

  it("shows no percent without a length and still gets ready; a failed download offers the web site", async () => {
    const first = await startDownload();
    const { page, win } = first;
    const downloading = card(page, "Downloading Tessarine 1.1.0");
    await win.sendChannel(first.channel, { downloaded: 1_000, total: null });
    await expect.poll(() => downloading.locator(".update-percent").count()).toBe(0);
    const bar = downloading.getByRole("progressbar", { name: "Download progress" });
    expect(await bar.getAttribute("aria-valuenow")).toBeNull();
    expect(await downloading.locator(".update-progress-fill").evaluate((e) => (e as HTMLElement).style.width)).toBe("0%");
    await win.sendChannel(first.channel, { downloaded: 9_000, total: 0 });
    first.download.resolve(null);
    await expect.poll(() => card(page, "Update ready").count()).toBe(1);

    // A failed download falls back to the web site card.
    await app.close();
    const again = await startDownload();
    await again.win.sendChannel(again.channel, { downloaded: 10, total: 100 });
    again.download.reject("update_failed");
    const manual = card(again.page, "New version available");
    await expect.poll(() => manual.textContent()).toContain("Download it from our website");
    expect(await again.win.problems()).toEqual([]);
  });
});
