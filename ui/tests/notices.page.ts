// The notices that float over the results keep clear of the chart's
// breadcrumb and of the sidebar's tabs (measured rectangles), in a narrow
// window with a breadcrumb of several lines: the failed update check, the
// size a move to the Trash freed and a failed "Show in file manager", which
// says its kind in the page's language with the system's text beneath; and
// a row's tooltip, which goes with its row when the row is marked, the list
// scrolls or the list changes.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, fail } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import { scanPickedFolder } from "./harness/steps";

const GiB = 1024 ** 3;
const ROOT = "/home/ann/Pictures/Camera uploads from the old phone/2019 summer holiday in the mountains";
const DEEP = ["Raw files straight from the camera", "Second week at the lake", "Evening walks along the shore"];

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

function tree() {
  const deepest = node(DEEP[2], {}, [file("panorama.tif", 1.6 * GiB), file("sunset.jpg", 0.4 * GiB)]);
  return node(ROOT, {}, [node(DEEP[0], {}, [node(DEEP[1], {}, [deepest, file("timelapse.mp4", 2 * GiB)])]), file("video.mp4", 3 * GiB)]);
}

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The rectangles of the breadcrumb, the sidebar's tabs and the notice `selector`. */
const rects = (page: Page, selector: string) =>
  page.evaluate((selector) => {
    const rect = (s: string) => {
      const r = document.querySelector(s)!.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    return { crumbs: rect(".chart-crumbs"), tabs: rect(".sidebar-tabs"), notice: rect(selector) };
  }, selector);

const overlap = (a: Rect, b: Rect) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

async function expectClear(page: Page, selector: string, tag: string) {
  const got = await rects(page, selector);
  expect(overlap(got.notice, got.crumbs), `${tag} over the breadcrumb: ${JSON.stringify(got)}`).toBe(false);
  expect(overlap(got.notice, got.tabs), `${tag} over the tabs: ${JSON.stringify(got)}`).toBe(false);
}

async function openDeep(locale: string, viewport: { width: number; height: number }) {
  app = await TestApp.start({ viewport, locale, reducedMotion: "reduce" });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("tree_initialize", null);
  app.answer("trash_check", null);
  app.answer("item_actions", { can_preview: false, managed_by: null });
  app.answer("request_review", null);
  app.answer("tree_get", treeReply({ tree: tree(), storage: storage({ volume_name: "/" }) }));
  const win = await app.open({ storage: { "tessarine.skipTrashConfirmation": "true", "tessarine.skipTrashResult": "true" } });
  const page = win.page;
  page.setDefaultTimeout(15_000);
  await scanPickedFolder(page, ROOT);
  for (const name of DEEP) {
    await page.locator(".child-list > li", { hasText: name }).first().click();
    await expect.poll(() => page.locator(".item-name").textContent()).toBe(name);
  }
  await page.mouse.move(1, 1);
  return win;
}

describe("notices over the results", { timeout: 90_000 }, () => {
  it.each([
    ["en-US", "The file manager couldn't show this item.", "There's no file manager to show this item in."],
    ["de-DE", "Der Dateimanager konnte dieses Objekt nicht anzeigen.", "Es gibt keinen Dateimanager, der dieses Objekt anzeigen kann."],
    ["ar", "تعذّر على مدير الملفات عرض هذا العنصر.", "لا يوجد مدير ملفات لعرض هذا العنصر."],
  ])("stand clear of the breadcrumb and the tabs, and a failed open is told (%s)", async (locale, failed, none) => {
    const viewport = { width: 700, height: 560 };
    const win = await openDeep(locale, viewport);
    const page = win.page;
    const tag = locale.slice(0, 2);

    // A failed "Show in file manager": the sentence, the system's text beneath.
    const system = "Failed to execute child process “nautilus” (No such file or directory)";
    app.handle("open_path", () => fail(system));
    const row = page.locator(".child-list > li", { hasText: "panorama.tif" });
    // The row's actions: explain, show in the file manager, hide.
    const show = row.locator(".row-extra").nth(1);
    await row.hover();
    await show.click();
    const alert = page.locator(".open-failure-notice");
    await expect.poll(() => alert.locator("strong").textContent()).toBe(failed);
    expect(await alert.locator(".open-failure-detail").textContent()).toBe(system);
    await page.mouse.move(1, 1);
    await expectClear(page, ".open-failure-notice", "the failed open");
    await page.screenshot({ path: artifactPath(`notices-open-failed-${tag}.png`) });
    // No file manager at all: said so; a later open that works takes the notice away.
    app.handle("open_path", () => fail("no file manager is installed"));
    await row.hover();
    await show.click();
    await expect.poll(() => alert.locator("strong").textContent()).toBe(none);
    app.answer("open_path", null);
    await show.click();
    await expect.poll(() => alert.count()).toBe(0);

    // The failed update check.
    app.handle("update_check", () => fail("update_check_failed"));
    await app.emitTo("main", "check-for-updates");
    await page.locator(".update-card").waitFor();
    await expectClear(page, ".update-card", "the update card");
    await page.screenshot({ path: artifactPath(`notices-update-failed-${tag}.png`) });
    await page.locator(".update-card button").last().click();

    // The size a move freed.
    app.answer("trash_items", { trashed: [`${ROOT}/${DEEP.join("/")}/sunset.jpg`], trashed_bytes: 0.4 * GiB, failed: [] });
    const sunset = page.locator(".child-list > li", { hasText: "sunset.jpg" });
    await sunset.hover();
    await sunset.locator(".mark-button").click();
    await page.locator(".trash-bar .kit-button-danger").click();
    await page.locator(".cleaned-up-toast").waitFor();
    await expectClear(page, ".cleaned-up-toast", "the moved-size notice");
    await page.screenshot({ path: artifactPath(`notices-moved-${tag}.png`) });
    expect(await win.problems()).toEqual([]);
  });
});

describe("a row's tooltip", { timeout: 90_000 }, () => {
  it("shows by its row clear of the tabs and the breadcrumb, and goes on marking, scrolling and a new list", async () => {
    const win = await openDeep("en-US", { width: 700, height: 560 });
    const page = win.page;
    const tip = page.locator(".row-tip");
    const row = page.locator(".child-list > li", { hasText: "sunset.jpg" });
    const mark = row.locator(".mark-button");

    await row.hover();
    await mark.hover();
    await expect.poll(() => tip.textContent()).toBe("Mark for deletion");
    await expectClear(page, ".row-tip", "the tooltip");
    const [tipBox, rowBox] = [(await tip.boundingBox())!, (await row.boundingBox())!];
    expect(tipBox.y, "beneath its row").toBeGreaterThanOrEqual(rowBox.y + rowBox.height - 1);
    await page.screenshot({ path: artifactPath("notices-row-tip.png") });

    // Marked: the tip goes, and a new one comes for what the button does now.
    await mark.click();
    await expect.poll(() => tip.count()).toBe(0);
    await page.mouse.move(1, 1);
    await row.hover();
    await mark.hover();
    await expect.poll(() => tip.textContent()).toBe("Unmark");
    // The sidebar scrolls: it goes.
    await page.mouse.wheel(0, 40);
    await expect.poll(() => tip.count()).toBe(0);

    // The list changes under a still pointer: it goes.
    const name = page.locator(".child-list > li", { hasText: "panorama.tif" }).locator(".child-name");
    await name.hover();
    await expect.poll(() => tip.textContent()).toBe("panorama.tif");
    await page.evaluate(() => document.querySelector<HTMLElement>(".chart-crumb-root")!.click());
    await expect.poll(() => tip.count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });
});
