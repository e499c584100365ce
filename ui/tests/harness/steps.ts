// Steps on the main page that several page tests take.
import { expect } from "vitest";
import type { Page } from "playwright-core";

import type { TreeReply } from "../../src/app/types";
import { TestApp, fail, type TestWindow } from "./app";
import { treeReply } from "./fixtures";

/**
 * On the start screen: picks `path` through "Another folder…" (the folder
 * dialog's test hook answering it), scans it and waits until the start
 * screen has gone, the pointer then off the chart. Found by place rather
 * than by text: the start screen may be in any language.
 */
export async function scanPickedFolder(page: Page, path: string): Promise<void> {
  await page.evaluate((p) => {
    (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => p;
  }, path);
  await page.locator(".target-other").click();
  await page.locator(".start-scan").click();
  await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
  // An arc under the pointer would switch what the sidebar describes.
  await page.mouse.move(1, 1);
}

/**
 * A new app at `viewport` in `locale` (motion reduced) whose first scan
 * answers `reply`, with the commands the results ask for answered plainly;
 * its main window with that scan started from the start screen and shown,
 * the pointer off the chart. Close the app after the test.
 */
export async function openScannedResults(
  viewport: { width: number; height: number },
  locale: string,
  reply: Partial<TreeReply>,
): Promise<{ app: TestApp; win: TestWindow }> {
  const app = await TestApp.start({ viewport, locale, reducedMotion: "reduce" });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("open_path", null);
  app.answer("item_actions", { can_preview: false, managed_by: null });
  app.answer("trash_check", null);
  app.answer("tree_get", treeReply(reply));
  const win = await app.open();
  win.page.setDefaultTimeout(15_000);
  await win.page.locator(".start-scan").click();
  await expect.poll(() => win.page.locator(".start-screen").count()).toBe(0);
  await win.page.mouse.move(1, 1);
  return { app, win };
}

/** The box of the first element `selector` finds lies inside the window, and the page does not scroll. */
export async function inView(page: Page, selector: string): Promise<boolean> {
  return page.locator(selector).first().evaluate((e) => {
    const box = e.getBoundingClientRect();
    const root = document.scrollingElement ?? document.documentElement;
    return (
      box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth && root.scrollHeight <= window.innerHeight
    );
  });
}

/**
 * The native side's rescans: each `tree_rescan_subtree` of a path makes
 * `tree_get` answer what `replies` holds for it; a path it holds no answer
 * for is refused as one the tree no longer holds.
 */
export function scriptRescans(app: TestApp, replies: Record<string, Partial<TreeReply>>): void {
  let last: Partial<TreeReply> = {};
  app.handle("tree_rescan_subtree", (args) => {
    const path = String(args.path);
    if (!(path in replies)) return fail(`no such path "${path}"`);
    last = replies[path];
    return null;
  });
  app.handle("tree_get", () => treeReply(last));
}
