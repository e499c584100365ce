// Steps on the main page that several page tests take.
import { expect } from "vitest";
import type { Page } from "playwright-core";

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
