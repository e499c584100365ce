// The main screens as a user meets them: a new scan after browsing, the
// sidebar at its minimum beside a wide chart, long paths, a folder of many
// small files, keyboard use and a scan in progress; and screenshots of the
// start screen and the results at three window sizes in both themes, kept as
// test artefacts.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import type { TreeNode, TreeReply } from "../src/app/types";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

const LONG_ROOT = "/home/ann/Pictures/Camera uploads from the old phone/2019 summer holiday in the mountains";
const DEEP = ["Raw files straight from the camera", "Second week at the lake", "Evening walks along the shore"];

/**
 * A photo library such as a user would scan: a long root path, a chain of
 * long-named folders, a folder of 400 small photos (folded into "Other
 * files"), a big folder of 120 entries and some loose files.
 */
function photoTree(root = LONG_ROOT): TreeNode {
  const deepest = node(DEEP[2], { self_size: 400 * 6 * MiB, files_size: 400 * 6 * MiB, file_count: 400 }, [
    file("panorama-of-the-whole-valley-stitched-from-forty-frames.tif", 1.6 * GiB),
  ]);
  const chain = node(DEEP[0], {}, [node(DEEP[1], {}, [deepest, file("timelapse.mp4", 2 * GiB)]), file("notes.txt", 4096)]);
  const many = node(
    "Exports",
    {},
    Array.from({ length: 120 }, (_, i) => file(`export-${String(i).padStart(3, "0")}.jpg`, (200 - i) * MiB)),
  );
  return node(root, { self_size: 400 * 3 * MiB, files_size: 400 * 3 * MiB, file_count: 400 }, [
    chain,
    many,
    node("Edited", {}, [file("album-cover.psd", 900 * MiB)]),
    file("holiday-video-2019-final-cut-with-extended-credits.mp4", 3 * GiB),
  ]);
}

// Each case starts its own browser; on a busy machine that alone can take
// several seconds.
const SLOW = { timeout: 60_000 };

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

interface OpenOptions {
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
  sidebarWidth?: number;
  tree?: TreeNode;
  reply?: Partial<TreeReply>;
}

/** Starts the application on the start screen with a long folder path picked; `tree_get` answers `reply`. */
async function openStart(options: OpenOptions = {}): Promise<TestWindow> {
  app = await TestApp.start({ viewport: options.viewport, colorScheme: options.colorScheme, reducedMotion: "reduce" });
  app.answer("volumes_list", [
    { name: "/", path: "/", total_bytes: 102 * GiB, free_bytes: 81 * GiB },
    { name: "Backup drive (/media/ann/Backup)", path: "/media/ann/Backup", total_bytes: 2000 * GiB, free_bytes: 1500 * GiB },
  ]);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("tree_initialize", null);
  app.answer("open_path", null);
  app.answer("tree_get", treeReply({ tree: options.tree ?? photoTree(), storage: storage({ volume_name: "/" }), ...options.reply }));
  const win = await app.open({
    storage: options.sidebarWidth === undefined ? undefined : { "tessarine.sidebarWidth": String(options.sidebarWidth) },
  });
  win.page.setDefaultTimeout(8_000);
  await pickFolder(win.page, options.tree?.name ?? LONG_ROOT);
  return win;
}

/** Chooses "Another folder…" with the folder dialog answering `path`. */
async function pickFolder(page: Page, path: string) {
  await page.evaluate((p) => {
    (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => p;
  }, path);
  await page.getByRole("button", { name: /Another folder/ }).click();
  await expect.poll(() => page.locator(".target-row[aria-pressed=true] .target-hint").getAttribute("title")).toBe(path);
}

/** Scans the picked folder and waits for the results. */
async function scan(page: Page) {
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
  // Off the chart: an arc under the pointer would switch what the sidebar describes.
  await page.mouse.move(1, 1);
}

async function openResults(options: OpenOptions = {}): Promise<TestWindow> {
  const win = await openStart(options);
  await scan(win.page);
  await expect.poll(() => rows(win.page).count()).toBeGreaterThan(0);
  return win;
}

const rows = (page: Page) => page.locator(".child-list > li");
const row = (page: Page, name: string) => page.getByRole("listitem", { name: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")},`) });
const box = async (page: Page, selector: string) => (await page.locator(selector).first().boundingBox())!;

/** Opens the deepest long-named folder through the list, as a user clicks down to it. */
async function browseDeep(page: Page) {
  for (const name of DEEP) {
    await row(page, name).click();
    await expect.poll(() => page.locator(".item-name").textContent()).toBe(name);
  }
  await page.mouse.move(1, 1);
}

describe("a new scan after browsing", SLOW, () => {
  it("starts at the new scan's root, not at the folder browsed in the old one", async () => {
    const win = await openResults();
    const page = win.page;
    await browseDeep(page);
    await page.getByRole("button", { name: "New scan" }).click();
    app.answer("tree_get", treeReply({ tree: node("/srv/media", {}, [node("Films", {}, [file("film.mkv", 8 * GiB)]), file("song.flac", GiB)]) }));
    await pickFolder(page, "/srv/media");
    await scan(page);
    await expect.poll(() => page.locator(".item-name").textContent()).toBe("/srv/media");
    expect(await page.getByText(/probably deleted/).count()).toBe(0);
    expect(await rows(page).count()).toBe(2);
    expect(await page.locator(".chart-crumb").allTextContents()).toEqual(["/srv/media"]);
    expect(await page.getByRole("button", { name: "Back" }).count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });
});

describe("the sidebar at its minimum beside a wide chart", SLOW, () => {
  it("keeps the tab bar's height and place when the list grows long enough to scroll", async () => {
    const win = await openResults({ viewport: { width: 900, height: 610 } });
    const page = win.page;
    const tabs = async () => {
      const bar = await box(page, ".sidebar-tabs");
      const tab = await box(page, ".sidebar-tab");
      return { height: Math.round(bar.height), tabTop: Math.round(tab.y - bar.y), tabHeight: Math.round(tab.height) };
    };
    await row(page, DEEP[0]).click();
    const short = await tabs();
    expect(short.height).toBeGreaterThanOrEqual(38);
    await page.getByRole("button", { name: "Back" }).click();
    await row(page, "Exports").click();
    await expect.poll(() => rows(page).count()).toBe(100);
    expect(await page.locator(".sidebar-content").evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    expect(await tabs()).toEqual(short);
  });

  it("keeps the chart's outer ring clear of the breadcrumb bar", async () => {
    const win = await openResults({ viewport: { width: 1920, height: 1200 }, sidebarWidth: 300 });
    const page = win.page;
    await browseDeep(page);
    const svg = await box(page, "svg.sunburst");
    const radius = Math.min(svg.width, svg.height) / 2;
    const cx = svg.x + svg.width / 2;
    const cy = svg.y + svg.height / 2;
    for (const crumb of await page.locator(".chart-crumbs").all()) {
      const r = (await crumb.boundingBox())!;
      // The point of the bar nearest to the chart's centre lies outside the outer ring.
      const nx = Math.max(r.x, Math.min(cx, r.x + r.width));
      const ny = Math.max(r.y, Math.min(cy, r.y + r.height));
      expect(Math.hypot(nx - cx, ny - cy)).toBeGreaterThanOrEqual(radius);
    }
  });

  it("shortens a group's name, never its count", async () => {
    const win = await openResults({ viewport: { width: 900, height: 610 }, sidebarWidth: 300 });
    const page = win.page;
    const count = page.locator(".child-row .group-count").first();
    expect(await count.textContent()).toBe(" · 400 files");
    const cut = await count.evaluate((el) => {
      const cell = el.closest(".child-name")!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return { clippedAtEnd: r.right > cell.right + 0.5, shrunk: el.scrollWidth > el.clientWidth + 0.5 };
    });
    expect(cut).toEqual({ clippedAtEnd: false, shrunk: false });
  });
});

/** The text of a path line, whether the line shows it uncut, and its tooltip. */
async function pathLine(page: Page, selector: string) {
  return page.locator(selector).first().evaluate((el) => ({
    text: el.textContent ?? "",
    uncut: el.scrollWidth <= el.clientWidth + 0.5,
    lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
    title: el.getAttribute("title"),
  }));
}

describe("long paths", SLOW, () => {
  it("keep the last component on the start screen, with the full path in a tooltip", async () => {
    const win = await openStart({ viewport: { width: 900, height: 610 } });
    const page = win.page;
    const hint = await pathLine(page, ".target-row[aria-pressed=true] .target-hint");
    expect(hint).toMatchObject({ uncut: true, lines: 1, title: LONG_ROOT });
    expect(hint.text).toMatch(/^\/h.*…2019 summer holiday in the mountains$/);
  });

  it("stay on one line in the sidebar header, shortened in the middle, with the full path in a tooltip", async () => {
    const win = await openResults({ viewport: { width: 700, height: 560 } });
    const page = win.page;
    const root = await pathLine(page, ".item-name");
    expect(root).toMatchObject({ uncut: true, lines: 1, title: LONG_ROOT });
    expect(root.text).toMatch(/…2019 summer holiday in the mountains$/);

    await browseDeep(page);
    const path = `${LONG_ROOT}/${DEEP.join("/")}`;
    const line = await pathLine(page, ".item-path");
    expect(line).toMatchObject({ uncut: true, lines: 1, title: path });
    expect(line.text).toMatch(new RegExp(`^/home/.+…${DEEP[2]}$`));
    // The list is not pushed out of view: at least three rows fit under the header.
    const list = await box(page, ".child-columns");
    expect(list.y + list.height).toBeLessThan(560 - 3 * 34);
  });

  it("keep the root's breadcrumb over the chart to one line, shortened in the middle", async () => {
    const win = await openResults({ viewport: { width: 700, height: 560 } });
    const page = win.page;
    const crumb = await pathLine(page, ".chart-crumb-root .path-text");
    expect(crumb).toMatchObject({ uncut: true, lines: 1, title: LONG_ROOT });
    expect(crumb.text).toMatch(/…2019 summer holiday in the mountains$/);
  });
});

describe("the start screen at 700 × 560", SLOW, () => {
  it("keeps the artwork out from behind the target rows", async () => {
    const win = await openStart({ viewport: { width: 700, height: 560 } });
    const page = win.page;
    // The target column is see-through between and beside its rows: no drawn
    // part of the artwork may lie under it.
    const under = await page.evaluate(() => {
      const column = document.querySelector(".start-column")!.getBoundingClientRect();
      return [...document.querySelectorAll(".start-decoration path, .start-decoration circle")].filter((shape) => {
        const r = shape.getBoundingClientRect();
        return r.width > 0 && r.right > column.left && r.left < column.right && r.bottom > column.top && r.top < column.bottom;
      }).length;
    });
    expect(under).toBe(0);
  });
});

describe("keyboard", SLOW, () => {
  it("moves focus to the list of the folder that Enter opened", async () => {
    const win = await openResults();
    const page = win.page;
    await row(page, DEEP[0]).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".item-name").textContent()).toBe(DEEP[0]);
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
    await expect.poll(focused).toMatch(new RegExp(`^${DEEP[1]},`));
    await page.keyboard.press("ArrowDown");
    await expect.poll(focused).toMatch(/^notes\.txt,/);
    // And on down the tree with the keyboard alone.
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".item-name").textContent()).toBe(DEEP[1]);
    await expect.poll(focused).toMatch(new RegExp(`^${DEEP[2]},`));
  });
});

describe("a scan in progress", SLOW, () => {
  it("lists the growing tree as the chart draws it, also after the arc under a resting pointer goes", async () => {
    const tree = photoTree();
    const [chain, exports] = tree.children;
    const early = node(tree.name, {}, [chain, exports]);
    const win = await openStart({ reply: { completed: false, scan_measurements: null, tree: early } });
    app.handle("scan_progress_bytes", () => 5 * GiB);
    const page = win.page;
    await scan(page);
    await expect.poll(() => page.locator("svg.sunburst").count()).toBe(1);
    await expect.poll(() => rows(page).count()).toBe(2);
    expect(await page.locator(".sidebar-content").getAttribute("aria-busy")).toBe("true");

    // An arc appears under the pointer where the Scan button was: the browser
    // reports it as hovered, and the sidebar describes it.
    const exportsPath = `${tree.name}/Exports`;
    await page.locator(`svg.sunburst [data-path="${exportsPath}"]`).dispatchEvent("mouseover");
    await expect.poll(() => page.locator(".item-name").textContent()).toBe("Exports");

    // A later answer folds that folder away; the pointer has not moved.
    const later = node(tree.name, { self_size: exports.total_size, hidden_size: exports.total_size, hidden_count: 120 }, [chain]);
    app.answer("tree_get", treeReply({ completed: false, scan_measurements: null, tree: later }));
    await expect.poll(() => page.locator(`svg.sunburst [data-path="${exportsPath}"]`).count(), { timeout: 5_000 }).toBe(0);
    await expect.poll(() => page.locator(".item-name").getAttribute("title")).toBe(tree.name);
    expect(await rows(page).count()).toBe(2);
  });

  it("reads to the end on a volume whose used space is what its files take", async () => {
    // As `df` counts it: 21 GiB used of 102 GiB (used + available), the
    // blocks reserved for root counted in neither.
    let found = 0;
    const reading = treeReply({
      completed: false,
      scan_measurements: null,
      storage: storage({ volume_name: "/", capacity_bytes: 102 * GiB, free_bytes: 81 * GiB, used_bytes: 21 * GiB }),
    });
    const win = await openStart({ reply: reading });
    app.handle("scan_progress_bytes", () => found);
    const page = win.page;
    await scan(page);
    await expect.poll(() => page.locator(".scan-toast").textContent()).toMatch(/^Scanning \/0%/);
    found = 21 * GiB - MiB;
    await expect.poll(() => page.getByRole("progressbar", { name: "Scan progress" }).getAttribute("aria-valuenow"), { timeout: 8_000 }).toBe("99");
    // The gauge's read part reaches the used part (after its 500 ms transition).
    const shortOfUsed = () =>
      page.evaluate(() => {
        const w = (s: string) => document.querySelector(s)!.getBoundingClientRect().width;
        return Math.round(w(".usage-used") - w("[data-testid=disk-read]"));
      });
    await expect.poll(shortOfUsed, { timeout: 4_000 }).toBeLessThanOrEqual(1);
  });
});

describe("screenshots", SLOW, () => {
  const sizes = [
    { width: 700, height: 560 },
    { width: 900, height: 610 },
    { width: 1920, height: 1200 },
  ];
  for (const viewport of sizes) {
    for (const colorScheme of ["light", "dark"] as const) {
      const tag = `${viewport.width}x${viewport.height}-${colorScheme}`;
      it(`start screen and results at ${tag}`, async () => {
        const win = await openStart({ viewport, colorScheme });
        const page = win.page;
        await page.screenshot({ path: artifactPath(`main-start-${tag}.png`) });
        await scan(page);
        await expect.poll(() => rows(page).count()).toBeGreaterThan(0);
        await page.screenshot({ path: artifactPath(`main-results-${tag}.png`) });
        await browseDeep(page);
        await page.screenshot({ path: artifactPath(`main-results-deep-${tag}.png`) });
        expect(await win.problems()).toEqual([]);
      });
    }
  }
});

