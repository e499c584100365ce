// Screenshots of the main road (start screen, a scan in progress, results)
// at the two window sizes in both themes, kept as test artefacts, with the
// checks that nothing on them overlaps or runs out of the window.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import type { TreeNode } from "../src/app/types";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

/** A home folder such as a user would scan: a few big folders, many smaller ones and loose files. */
export function homeTree(root = "/home/ann"): TreeNode {
  const folder = (name: string, children: TreeNode[], fields: Partial<TreeNode> = {}) => node(name, fields, children);
  return folder(root, [
    folder("Videos", [
      file("holiday-video-2023-final-cut-with-extended-credits.mp4", 14 * GiB),
      file("wedding.mkv", 9 * GiB),
      folder("Screencasts", [file("demo-1.webm", 2 * GiB), file("demo-2.webm", 1.4 * GiB)]),
    ]),
    folder("Projects", [
      folder("tessarine-clone", [folder("node_modules", [file("a.bin", 3 * GiB)]), folder("build", [file("out.o", 2 * GiB)])]),
      folder("photos-archive", [file("2019.tar.gz", 5 * GiB), file("2020.tar.gz", 4 * GiB)]),
    ]),
    folder(".cache", [folder("thumbnails", [file("t.db", 1.2 * GiB)]), folder("pip", [file("wheels", 2.1 * GiB)])]),
    folder("Music", [file("library.flac", 6 * GiB)]),
    folder("Documents", [file("taxes-2024.pdf", 40 * MiB), file("report-final-version.xlsx", 120 * MiB)], {
      self_size: 300 * MiB,
      files_size: 300 * MiB,
      file_count: 212,
    }),
    folder("Downloads", [file("debian-12.iso", 3.7 * GiB), file("installer.deb", 300 * MiB)]),
    folder("Private", [], { unreadable: true, unreadable_count: 1 }),
    file("core.dump", 800 * MiB),
  ]);
}

const SIZES = [
  { width: 900, height: 610 },
  { width: 1600, height: 1000 },
];
const THEMES = ["light", "dark"] as const;
const VOLUMES = [
  { name: "Root", path: "/", total_bytes: 500 * GiB, free_bytes: 200 * GiB },
  { name: "Backup drive with a long label", path: "/media/ann/Backup", total_bytes: 2000 * GiB, free_bytes: 1500 * GiB },
];

let app: TestApp;

afterEach(async () => {
  await app?.close();
});

/**
 * Elements of the page, by selector, that must lie inside the window and not
 * overlap each other; returns what is wrong.
 */
async function layoutProblems(page: Page, selectors: string[]): Promise<string[]> {
  return page.evaluate((list) => {
    const problems: string[] = [];
    const boxes: { s: string; r: DOMRect }[] = [];
    for (const s of list) {
      const el = document.querySelector(s);
      if (!el) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        problems.push(`${s} runs out of the window: ${JSON.stringify(r)}`);
      }
      boxes.push({ s, r });
    }
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i].r;
        const b = boxes[j].r;
        const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
        if (overlap) problems.push(`${boxes[i].s} overlaps ${boxes[j].s}`);
      }
    }
    // Text cut without an ellipsis: an element whose content is wider than its box and that does not clip with one.
    for (const el of document.querySelectorAll<HTMLElement>(".start-screen *, .results-sidebar *, .scan-toast *")) {
      const style = getComputedStyle(el);
      if (el.scrollWidth > el.clientWidth + 1 && style.overflowX === "hidden" && style.textOverflow !== "ellipsis") {
        problems.push(`${el.className || el.tagName} is cut: ${el.textContent}`);
      }
    }
    return problems;
  }, selectors);
}

describe("screens at both window sizes in both themes", () => {
  for (const viewport of SIZES) {
    for (const theme of THEMES) {
      const tag = `${viewport.width}x${viewport.height}-${theme}`;
      it(`start, scanning and results at ${tag}`, async () => {
        app = await TestApp.start({ viewport, colorScheme: theme });
        app.answer("volumes_list", VOLUMES);
        app.answer("is_sandboxed", false);
        app.answer("plugin:app|version", "1.0.2");
        app.answer("tree_initialize", null);
        const tree = homeTree();
        let progress = 0;
        app.handle("scan_progress_bytes", () => (progress += GiB));
        app.answer(
          "tree_get",
          treeReply({
            completed: false,
            tree: node("/home/ann", {}, tree.children.slice(0, 3)),
            storage: storage({ volume_name: "Root", used_bytes: 300 * GiB }),
            storage_pending: false,
            scan_measurements: null,
          }),
        );
        const win = await app.open({ fakeClock: true });
        const page = win.page;

        // Start screen, with a picked folder selected.
        await page.evaluate(() => {
          (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => "/home/ann";
        });
        await page.getByRole("button", { name: /Another folder/ }).click();
        await expect.poll(() => page.getByText("Version 1.0.2").isVisible()).toBe(true);
        await page.clock.runFor(500);
        // Entrances run on the browser's own clock: the layout is checked where they end.
        await win.finishAnimations();
        expect(await layoutProblems(page, [".start-header", ".start-hero h1", ".start-hero p", ".start-column"])).toEqual([]);
        await page.screenshot({ path: artifactPath(`start-${tag}.png`) });

        // A scan in progress: half a minute in, at 2 GiB a second.
        await page.getByRole("button", { name: "Scan", exact: true }).click();
        await page.mouse.move(1, viewport.height - 1);
        await app.waitForCall("tree_get");
        for (let tick = 1; tick <= 60; tick++) {
          await app.waitForCall("scan_progress_bytes", tick);
          await page.clock.runFor(500);
        }
        await expect.poll(() => page.getByText(/minutes? left/).isVisible()).toBe(true);
        // 61 GiB of the 300 GiB in use: 20 %, about two minutes left at this rate.
        expect(await page.locator(".scan-toast").textContent()).toMatch(/^Scanning Root20%About 2 minutes left$/);
        await win.finishAnimations();
        expect(
          await layoutProblems(page, [".storage-header", ".sidebar-tabs", ".scan-toast", ".chart-crumbs"]),
        ).toEqual([]);
        await page.screenshot({ path: artifactPath(`scanning-${tag}.png`) });

        // Results.
        app.answer("tree_get", treeReply({ tree, storage: storage({ volume_name: "Root" }) }));
        await app.emit("scan-finished");
        await expect.poll(() => page.getByText(/^Scan finished in/).isVisible()).toBe(true);
        await page.clock.runFor(2_000);
        await page.getByRole("listitem", { name: /^Videos,/ }).hover();
        await page.clock.runFor(1_000);
        await win.finishAnimations();
        expect(await layoutProblems(page, [".storage-header", ".sidebar-tabs", ".results-nav", ".scan-toast"])).toEqual([]);
        await page.screenshot({ path: artifactPath(`results-${tag}.png`) });
        expect(await win.problems()).toEqual([]);
      });
    }
  }
});
