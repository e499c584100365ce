// The scan's finish notice and the marked-items bar float at the bottom of
// the chart area; the chart keeps clear of them, at the window's smallest
// size and at a large one, in a left-to-right and a right-to-left language,
// with and without a marked item. Screenshots: finish-notice-*.png.
import { afterEach, describe, expect, it } from "vitest";

import { FINISH_TOAST_MS, HOLD_FINISH_HOOK } from "../src/scan/ScanToast";
import { TestApp, artifactPath } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";

const GiB = 1024 ** 3;
const ROOT = "/home/ann";

let app: TestApp | undefined;
afterEach(async () => {
  await app?.close();
});

const SIZES = [
  { width: 700, height: 560 },
  { width: 1920, height: 1200 },
];
const CASES = SIZES.flatMap((size) =>
  ["en", "de", "ja", "ar"].flatMap((code) => [false, true].map((marked) => ({ ...size, code, marked }))),
);

describe("the finish notice never covers the chart", { timeout: 60_000 }, () => {
  it.each(CASES)("$code at $width × $height, marked: $marked", async ({ width, height, code, marked }) => {
    app = await TestApp.start({ viewport: { width, height }, reducedMotion: "reduce", colorScheme: marked ? "dark" : "light" });
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("trash_check", null);
    app.answer("item_actions", { can_preview: false, managed_by: null });
    app.answer(
      "tree_get",
      treeReply({
        tree: node(ROOT, {}, [
          node("Videos", {}, [file("holiday.mp4", 5 * GiB), file("wedding.mov", 3 * GiB)]),
          node("Documents", {}, [file("report.pdf", 2 * GiB)]),
          file("backup.tar", 1.5 * GiB),
          node("locked", { unreadable: true, unreadable_count: 1 }),
        ]),
        storage: storage({ volume_name: "" }),
      }),
    );
    const win = await app.open({ fakeClock: true, storage: { i18nextLng: code } });
    const page = win.page;
    page.setDefaultTimeout(15_000);
    await page.locator(".start-scan").click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    await page.mouse.move(1, 1);
    await page.locator(".scan-toast-finish").waitFor();
    if (marked) {
      const row = page.locator(".child-row").filter({ hasText: "backup.tar" });
      await row.hover();
      await row.locator(".mark-button").click();
      await page.locator(".trash-bar").waitFor();
      await page.mouse.move(1, 1);
    }

    // Where the chart's outer edge lies (each arc a band stroked along its
    // middle radius, "M x y A r r ..."), and how near each notice comes to
    // the chart's centre.
    const layout = () =>
      page.evaluate(() => {
        const svg = document.querySelector<SVGSVGElement>("svg.sunburst")!;
        const box = svg.getBoundingClientRect();
        const cx = box.left + box.width / 2;
        const cy = box.top + box.height / 2;
        let outer = 0;
        for (const arc of svg.querySelectorAll("path.arc")) {
          const r = Number(arc.getAttribute("d")!.split(" ")[4]);
          outer = Math.max(outer, r + Number(arc.getAttribute("stroke-width")) / 2);
        }
        const covers: string[] = [];
        for (const selector of [".scan-toast", ".trash-bar"]) {
          const el = document.querySelector(selector);
          if (!el) continue;
          const r = el.getBoundingClientRect();
          const dx = Math.max(r.left - cx, 0, cx - r.right);
          const dy = Math.max(r.top - cy, 0, cy - r.bottom);
          const nearest = Math.hypot(dx, dy);
          if (nearest < outer - 0.5) covers.push(`${selector} reaches ${Math.round(outer - nearest)} px into the chart`);
        }
        return { covers, outer: Math.round(outer), notices: document.querySelectorAll(".scan-toast-finish, .trash-bar").length };
      });
    await expect.poll(async () => (await layout()).covers).toEqual([]);
    const { outer, notices } = await layout();
    expect(notices).toBe(marked ? 2 : 1);
    // The chart keeps most of its size: at least 40 % of the chart area's smaller side across.
    const area = await page.locator(".results-chart-area").boundingBox();
    expect(2 * outer).toBeGreaterThan(0.4 * Math.min(area!.width, area!.height));
    // The circle, the sentence and the buttons stand on one row, the
    // sentence wrapping beside the circle where it is long: each part's
    // middle lies within the circle's height.
    const offRow = await page.evaluate(() => {
      const body = document.querySelector(".scan-toast-finish .scan-toast-body")!;
      const circle = body.querySelector(".toast-circle")!.getBoundingClientRect();
      return [...body.children]
        .filter((part) => {
          const r = part.getBoundingClientRect();
          const middle = r.top + r.height / 2;
          return middle < circle.top || middle > circle.bottom;
        })
        .map((part) => part.className);
    });
    expect(offRow).toEqual([]);
    await page.screenshot({ path: artifactPath(`finish-notice-${code}-${width}x${height}${marked ? "-marked-dark" : ""}.png`) });

    // Gone after its six seconds, the chart has its room back.
    await page.clock.runFor(6_100);
    await expect.poll(() => page.locator(".scan-toast-finish").count()).toBe(0);
    await expect.poll(async () => (await layout()).covers).toEqual([]);
    expect(await win.problems()).toEqual([]);
  });
});

describe("a window test's hold on the finish notice", { timeout: 60_000 }, () => {
  it("keeps the notice past its six seconds until it is dismissed", async () => {
    app = await TestApp.start({ viewport: { width: 1000, height: 700 }, reducedMotion: "reduce" });
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("item_actions", { can_preview: false, managed_by: null });
    app.answer("tree_get", treeReply({ tree: node(ROOT, {}, [file("backup.tar", 1.5 * GiB)]), storage: storage() }));
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    page.setDefaultTimeout(15_000);
    await page.evaluate((hook) => {
      (window as unknown as Record<string, unknown>)[hook] = true;
    }, HOLD_FINISH_HOOK);
    await page.locator(".start-scan").click();
    await page.locator(".scan-toast-finish").waitFor();

    await page.clock.runFor(FINISH_TOAST_MS * 10);
    expect(await page.locator(".scan-toast-finish").count()).toBe(1);
    await page.locator(".scan-toast .toast-dismiss").click();
    await expect.poll(() => page.locator(".scan-toast-finish").count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });
});
