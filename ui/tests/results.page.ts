import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import type { TreeNode, TreeReply } from "../src/app/types";

const GiB = 1024 ** 3;

let app: TestApp;

afterEach(async () => {
  await app?.close();
});

/** Opens the main window and scans "/" to a result built from `reply`; returns the window. */
async function openResults(
  reply: Partial<TreeReply>,
  options: { viewport?: { width: number; height: number }; locale?: string; storage?: Record<string, string> } = {},
): Promise<TestWindow> {
  app = await TestApp.start({ viewport: options.viewport, locale: options.locale });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("open_path", null);
  app.answer("tree_get", treeReply(reply));
  const win = await app.open({ storage: options.storage });
  // An action that cannot happen fails with its reason rather than the test's time-out.
  win.page.setDefaultTimeout(8_000);
  await win.page.locator(".start-scan").click();
  await expect.poll(() => win.page.locator(".start-screen").count()).toBe(0);
  // Off the chart: an arc under the pointer would switch what the sidebar describes.
  await win.page.mouse.move(1, 1);
  return win;
}

const separator = (page: Page) => page.getByRole("separator", { name: "Resize sidebar" });
const sidebarWidth = (page: Page) => page.locator(".results-sidebar-box").evaluate((e) => e.getBoundingClientRect().width);
const rows = (page: Page) => page.locator(".child-list > li");

describe("sidebar width", () => {
  const cases: [string, string | null, number, number][] = [
    ["stored 1000 in a 1200 px window", "1000", 1200, 880],
    ["stored 1000 in a 500 px window", "1000", 500, 300],
    ["stored letters", "wide", 1200, 420],
    ["stored zero", "0", 1200, 420],
    ["stored negative", "-20", 1200, 420],
    ["nothing stored, 700 px window", null, 700, 380],
    ["nothing stored, 1920 px window: 30 % of it", null, 1920, 576],
  ];
  for (const [name, stored, width, expected] of cases) {
    it(`opens at the clamped width: ${name}`, async () => {
      const win = await openResults({}, {
        viewport: { width, height: 700 },
        storage: stored === null ? undefined : { "tessarine.sidebarWidth": stored },
      });
      expect(await separator(win.page).getAttribute("aria-valuenow")).toBe(String(expected));
      expect(await sidebarWidth(win.page)).toBe(expected);
      expect(await separator(win.page).getAttribute("aria-valuemax")).toBe(String(width - 320));
    });
  }

  it("drags within the limits, double-clicks back to following the window, stores what the user sets and keeps it through a smaller window", async () => {
    const win = await openResults({}, { viewport: { width: 1200, height: 700 } });
    const page = win.page;
    const handle = separator(page);
    const box = (await handle.boundingBox())!;
    const y = box.y + 100;
    await page.mouse.move(box.x + 3, y);
    await page.mouse.down();
    await page.mouse.move(650, y);
    expect(await sidebarWidth(page)).toBe(650);
    await page.mouse.move(1150, y);
    expect(await sidebarWidth(page)).toBe(880);
    await page.mouse.move(20, y);
    expect(await sidebarWidth(page)).toBe(300);
    await page.mouse.up();
    // Moves after the release do nothing.
    await page.mouse.move(600, y);
    expect(await sidebarWidth(page)).toBe(300);
    expect(await page.evaluate(() => localStorage.getItem("tessarine.sidebarWidth"))).toBe("300");

    const stored = () => page.evaluate(() => localStorage.getItem("tessarine.sidebarWidth"));
    await handle.dblclick();
    expect(await sidebarWidth(page)).toBe(420);
    expect(await stored()).toBeNull();
    // Following the window: 30 % of it once that is more than 420 px.
    await page.setViewportSize({ width: 1800, height: 700 });
    await expect.poll(() => sidebarWidth(page)).toBe(540);
    await page.setViewportSize({ width: 1200, height: 700 });
    await expect.poll(() => sidebarWidth(page)).toBe(420);

    await handle.focus();
    await page.keyboard.press("Shift+ArrowRight");
    expect(await sidebarWidth(page)).toBe(484);
    expect(await stored()).toBe("484");

    // A smaller window narrows it while it lasts; the width set comes back after.
    await page.setViewportSize({ width: 700, height: 700 });
    await expect.poll(() => sidebarWidth(page)).toBe(380);
    expect(await stored()).toBe("484");
    // The chart area's centre and width are published for the overlays.
    const published = () =>
      page.evaluate(() => [
        document.documentElement.style.getPropertyValue("--chart-center-x"),
        document.documentElement.style.getPropertyValue("--chart-width"),
      ]);
    await expect.poll(published).toEqual(["540px", "320px"]);
    await page.setViewportSize({ width: 1200, height: 700 });
    await expect.poll(() => sidebarWidth(page)).toBe(484);
    expect(await win.problems()).toEqual([]);
  });

  it("stands on the right in a right-to-left document, where Left grows it and a drag to the left widens it", async () => {
    const win = await openResults({}, { viewport: { width: 1200, height: 700 }, locale: "ar" });
    const page = win.page;
    expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    const sidebar = await page.locator(".results-sidebar-box").boundingBox();
    expect(sidebar!.x + sidebar!.width).toBe(1200);

    const handle = page.getByRole("separator", { name: "تغيير حجم الشريط الجانبي" });
    await handle.focus();
    const steps: [string, number][] = [
      ["ArrowLeft", 436],
      ["Shift+ArrowLeft", 500],
      ["ArrowRight", 484],
      ["Shift+ArrowRight", 420],
      ["ArrowUp", 420],
    ];
    for (const [key, width] of steps) {
      await page.keyboard.press(key);
      expect(await handle.getAttribute("aria-valuenow"), key).toBe(String(width));
    }
    // The arrow keys do not scroll anything while the handle has focus.
    expect(await page.evaluate(() => window.scrollX)).toBe(0);

    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 3, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(1200 - 600, box.y + 50);
    await page.mouse.up();
    expect(await sidebarWidth(page)).toBe(600);
  });
});

function manyChildren(count: number): TreeNode {
  return node("/data", {}, Array.from({ length: count }, (_, i) => file(`file-${String(i).padStart(3, "0")}.bin`, (i + 1) * 1024 ** 2)));
}

describe("contents tab", () => {
  it("lists the 100 largest of 150 children, largest first, and nothing about the rest", async () => {
    const win = await openResults({ tree: manyChildren(150) });
    await expect.poll(() => rows(win.page).count()).toBe(100);
    const names = await win.page.locator(".child-list .item-label").allTextContents();
    expect(names[0]).toBe("file-149.bin");
    expect(names[99]).toBe("file-050.bin");
    expect(await win.page.getByText("file-049.bin").count()).toBe(0);
    expect(await win.page.getByText(/\bmore\b|\b50\b/i).count()).toBe(0);
  });

  it("writes shares as <1%, 1%, 0% and — for a size that is unknown", async () => {
    const tree = node("/data", {}, [
      file("big.bin", 991),
      file("small.bin", 4),
      file("half.bin", 5),
      file("empty.bin", 0),
      node("locked", { unreadable: true, unreadable_count: 1 }),
    ]);
    const win = await openResults({ tree });
    const page = win.page;
    await expect.poll(() => rows(page).count()).toBe(5);
    const label = (name: string) => page.getByRole("listitem", { name: new RegExp(`^${name},`) }).getAttribute("aria-label");
    expect(await label("small.bin")).toBe("small.bin, 4 bytes, <1%");
    expect(await label("half.bin")).toBe("half.bin, 5 bytes, 1%");
    expect(await label("empty.bin")).toBe("empty.bin, 0 bytes, 0%");
    expect(await label("locked")).toBe("locked, Size unknown, —");
    expect(await label("big.bin")).toBe("big.bin, 991 bytes, 99%");
    expect(await win.problems()).toEqual([]);
  });

  it("describes the root without a path line and a folder with its path, and keeps a long file's extension", async () => {
    const tree = node("/data", {}, [
      node("Videos", {}, [file("holiday-video-2023-final.mp4", 5 * GiB), file("a.mp4", GiB)]),
      file("notes.txt", 100),
    ]);
    const win = await openResults({ tree });
    const page = win.page;
    const details = page.locator(".item-details");
    await expect.poll(() => details.locator(".item-name").textContent()).toBe("/data");
    expect(await details.locator(".item-path").count()).toBe(0);
    expect(await details.locator(".item-size").textContent()).toBe("6 GB");

    await page.getByRole("listitem", { name: /^Videos,/ }).click();
    await expect.poll(() => details.locator(".item-name").textContent()).toBe("Videos");
    expect(await details.locator(".item-path").textContent()).toBe("/data/Videos");
    expect(await page.locator(".name-tail").allTextContents()).toEqual(["final.mp4"]);
    expect(await page.locator(".name-head").allTextContents()).toEqual(["holiday-video-2023-"]);
    const zoom = app.analyticsEvents().find((e) => e.properties.action === "zoom_in");
    expect(zoom?.properties).toEqual({ screen: "results", action: "zoom_in", source: "list", item_kind: "folder" });
  });

  it("acts on rows by key and modifier: Enter zooms a folder, arrows move, Ctrl+click and Alt+click never zoom", async () => {
    const tree = node("/data", {}, [node("b", {}, [file("x", 300)]), node("a", {}, [file("y", 200)]), file("c.txt", 100)]);
    const win = await openResults({ tree });
    const page = win.page;
    await expect.poll(() => rows(page).count()).toBe(3);
    // Both ask to hide the row instead: the confirmation comes up, and Escape cancels it.
    const hide = page.getByRole("dialog", { name: "Hide this item?" });
    for (const [name, modifier] of [["b", "Control"], ["a", "Alt"]] as const) {
      await page.getByRole("listitem", { name: new RegExp(`^${name},`) }).click({ modifiers: [modifier] });
      await expect.poll(() => hide.locator(".hide-path").textContent()).toBe(`/data/${name}`);
      await page.keyboard.press("Escape");
      await expect.poll(() => hide.count()).toBe(0);
    }
    await page.getByRole("listitem", { name: /^c.txt,/ }).click();
    expect(await page.getByRole("button", { name: "Back" }).count()).toBe(0);

    await page.getByRole("listitem", { name: /^b,/ }).focus();
    await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/^a,/);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/^c.txt,/);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".item-details .item-name").textContent()).toBe("a");
    // Back returns to the root.
    await page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => page.locator(".item-details .item-name").textContent()).toBe("/data");
    expect(await page.getByRole("button", { name: "Back" }).count()).toBe(0);
  });

  it("is one stop of the Tab order: the keys move between rows, Tab goes into the row's actions and out of the list", async () => {
    const names = Array.from({ length: 30 }, (_, i) => `f${String(i).padStart(2, "0")}`);
    const tree = node("/data", {}, [node("b", {}, [file("x", 3000)]), ...names.map((name, i) => file(name, 1000 - i))]);
    const win = await openResults({ tree }, { viewport: { width: 1200, height: 700 } });
    app.answer("trash_check", null);
    const page = win.page;
    await expect.poll(() => rows(page).count()).toBe(31);
    // After Scan the focus is on the list's row, not on the page.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const row = el?.closest(".child-row");
        return { label: el?.getAttribute("aria-label") ?? el?.tagName ?? null, row: row?.getAttribute("aria-label")?.split(",")[0] ?? null };
      });
    await expect.poll(focused).toEqual({ label: expect.stringMatching(/^b,/), row: "b" });
    // One row in the Tab order, with its own actions and no other row's.
    expect(await page.locator(".child-list > li[tabindex='0']").count()).toBe(1);
    expect(await page.locator(".child-list > li[tabindex='-1'] [tabindex='0']").count()).toBe(0);

    for (const [key, row] of [
      ["End", "f29"],
      ["ArrowUp", "f28"],
      ["Home", "b"],
      ["ArrowDown", "f00"],
    ] as const) {
      await page.keyboard.press(key);
      expect((await focused()).row, key).toBe(row);
    }
    await page.keyboard.press("PageDown");
    const paged = (await focused()).row!;
    expect(paged > "f02" && paged < "f29", paged).toBe(true);
    await page.keyboard.press("PageUp");
    expect((await focused()).row).toBe("f00");
    // Only the focused row is in the Tab order, and it tells its shortcuts.
    const row = page.getByRole("listitem", { name: /^f00,/ });
    expect(await row.getAttribute("tabindex")).toBe("0");
    expect(await row.getAttribute("aria-keyshortcuts")).toBe("Shift+F10 ContextMenu");
    expect(await row.getAttribute("aria-description")).toContain("Shift+F10");
    expect(await page.locator(".child-list > li[tabindex='0']").count()).toBe(1);

    // Tab goes through the row's actions, then out of the list.
    const seen: string[] = [];
    for (;;) {
      await page.keyboard.press("Tab");
      const now = await focused();
      if (now.row !== "f00") break;
      seen.push(now.label!);
    }
    expect(seen).toEqual(["Mark for deletion", "What is this?", "Show in file manager", "Hide"]);
    expect((await focused()).row).toBeNull();
    // Shift+Tab comes back to the row that was left.
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toEqual({ label: expect.stringMatching(/^f00,/), row: "f00" });
    // An action reached by Tab works from the keyboard.
    for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await app.waitForCall("open_path");
    expect(app.callsOf("open_path")[0].args).toEqual({ path: "/data/f00" });
    expect(await win.problems()).toEqual([]);
  });

  it("gives the focus back to its row when the list that had it shows an arc under the pointer meanwhile, unless the user moved it", async () => {
    const tree = node("/data", {}, [node("b", {}, [file("x", 3000)]), ...["f00", "f01", "f02"].map((name) => file(name, 1000))]);
    const win = await openResults({ tree }, { viewport: { width: 1200, height: 700 } });
    const page = win.page;
    const focusedRow = () => page.evaluate(() => document.activeElement?.closest(".child-row")?.getAttribute("aria-label")?.split(",")[0] ?? document.activeElement?.tagName ?? null);
    await expect.poll(focusedRow).toBe("b");
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe("f00");
    const name = () => page.locator(".item-details .item-name").textContent();
    // Points at the middle of the arc's line, again until the chart has grown to its size.
    const hoverArc = async (arc: string) => {
      const point = await page.locator(`path.arc[data-path="/data/${arc}"]`).evaluate((path: SVGPathElement) => {
        const p = path.getPointAtLength(path.getTotalLength() / 2).matrixTransform(path.getScreenCTM()!);
        return { x: p.x, y: p.y };
      });
      await page.mouse.move(point.x, point.y);
      return name();
    };
    // Over a file's arc the tab lists nothing; over a folder's, that folder's rows,
    // which are not the list the focus belongs to.
    for (const [arc, listed] of [["f02", []], ["b", ["x"]]] as const) {
      await expect.poll(() => hoverArc(arc), { message: arc }).toBe(arc);
      expect(await rows(page).evaluateAll((items) => items.map((li) => li.getAttribute("aria-label")!.split(",")[0])), arc).toEqual(listed);
      expect(await focusedRow(), arc).toBe("BODY");
      await page.mouse.move(1, 1);
      await expect.poll(focusedRow, { message: arc }).toBe("f00");
    }
    // A focus the user moved while the arc was described stays where it was put.
    await expect.poll(() => hoverArc("f02")).toBe("f02");
    await page.getByRole("button", { name: "Rescan" }).focus();
    await page.mouse.move(1, 1);
    await expect.poll(name).toBe("/data");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Rescan");
    expect(await win.problems()).toEqual([]);
  });

  it("tells the item menu's shortcut in the More button's tooltip", async () => {
    const tree = node("/data", {}, [node("docs", {}, [file("x", 300)])]);
    const win = await openResults({ tree }, { viewport: { width: 1200, height: 700 }, storage: { "tessarine.sidebarWidth": "300" } });
    const row = win.page.getByRole("listitem", { name: /^docs,/ });
    await row.hover();
    const more = row.getByRole("button", { name: "More" });
    expect(await more.getAttribute("data-tip")).toBe("More (Shift+F10 or the Menu key)");
    expect(await more.getAttribute("aria-keyshortcuts")).toBe("Shift+F10 ContextMenu");
  });

  it("highlights the row's arc while the row is hovered, and shows it in the file manager", async () => {
    const tree = node("/data", { self_size: 50, files_size: 50, file_count: 4 }, [node("docs", {}, [file("x", 300)])]);
    const win = await openResults({ tree });
    const page = win.page;
    const docs = page.getByRole("listitem", { name: /^docs,/ });
    await docs.hover();
    await expect.poll(() => page.locator("[data-highlighted-path]").first().getAttribute("data-highlighted-path")).toBe("/data/docs");
    await docs.getByRole("button", { name: "Show in file manager" }).click();
    await app.waitForCall("open_path");
    expect(app.callsOf("open_path")[0].args).toEqual({ path: "/data/docs" });
    // The group of loose files opens its folder.
    const group = page.getByRole("listitem", { name: /^Other files,/ });
    expect(await group.textContent()).toContain("Other files · 4 files");
    await group.hover();
    await group.getByRole("button", { name: "Show in file manager" }).click();
    await app.waitForCall("open_path", 2);
    expect(app.callsOf("open_path")[1].args).toEqual({ path: "/data" });
    // A click on an action does not reach the row: nothing was zoomed into.
    expect(await page.getByRole("button", { name: "Back" }).count()).toBe(0);
  });
  it("folds the extra row actions into More when the list is narrow", async () => {
    const tree = node("/data", {}, [node("docs", {}, [file("x", 300)]), file("a.txt", 100)]);
    for (const [width, extras] of [[300, false], [500, true]] as const) {
      const win = await openResults({ tree }, { viewport: { width: 1200, height: 700 }, storage: { "tessarine.sidebarWidth": String(width) } });
      const row = win.page.getByRole("listitem", { name: /^docs,/ });
      await row.hover();
      const visible = (name: string) => row.getByRole("button", { name }).isVisible();
      expect(await visible("More"), `${width}`).toBe(!extras);
      expect(await visible("Hide"), `${width}`).toBe(extras);
      expect(await visible("What is this?"), `${width}`).toBe(extras);
      expect(await visible("Show in file manager"), `${width}`).toBe(extras);
      // No mark button until deletion states exist.
      expect(await row.getByRole("button", { name: "Mark for deletion" }).count()).toBe(0);
      await app.close();
    }
  });
});

describe("tabs, Back and Rescan", () => {
  it("draws a tab's focus ring whole inside the tab bar, which clips what stands outside it", async () => {
    const win = await openResults({ tree: node("/data", {}, [file("a", 10)]) });
    const page = win.page;
    for (const name of ["Contents", "Hidden"]) {
      const tab = page.getByRole("button", { name, exact: true });
      // Reached from the keyboard, so that the ring shows.
      await tab.focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      const ring = await tab.evaluate((el) => {
        const s = getComputedStyle(el);
        const grow = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
        const r = el.getBoundingClientRect();
        const bar = el.parentElement!.getBoundingClientRect();
        return {
          shown: el.matches(":focus-visible") && s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0,
          inside: r.top - grow >= bar.top && r.bottom + grow <= bar.bottom && r.left - grow >= bar.left && r.right + grow <= bar.right,
        };
      });
      expect(ring, name).toEqual({ shown: true, inside: true });
    }
    expect(await win.problems()).toEqual([]);
  });

  it("disables Rescan while a rescan runs, and shows a folder the rescan lost as gone until Back", async () => {
    const tree = node("/data", {}, [node("old", {}, [file("x", 300)]), file("keep.bin", 100)]);
    const win = await openResults({ tree });
    const page = win.page;
    expect(await page.getByRole("button", { name: "Back" }).count()).toBe(0);
    await page.getByRole("listitem", { name: /^old,/ }).click();

    app.hold("tree_rescan_subtree");
    await page.getByRole("button", { name: "Rescan" }).click();
    const rescan = await app.nextHeld("tree_rescan_subtree");
    expect(rescan.args).toEqual({ path: "/data/old" });
    expect(await page.getByRole("button", { name: "Rescan" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: /Suggestions/ }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "New scan" }).isDisabled()).toBe(true);

    app.answer("tree_get", treeReply({ tree: node("/data", {}, [file("keep.bin", 100)]) }));
    rescan.resolve(null);
    await expect.poll(() => page.getByText("/data/old was probably deleted or is too small to display, go back").isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: /Suggestions/ }).isDisabled()).toBe(false);
    expect(await page.getByRole("button", { name: "Rescan" }).isDisabled()).toBe(false);
    // "go back" in the sentence is the way back.
    await page.getByRole("button", { name: "go back", exact: true }).click();
    await expect.poll(() => page.getByRole("img", { name: "Disk usage chart" }).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Back", exact: true }).count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it("shows the folder whose last item went to the Trash as empty, with its path and size and the way back", async () => {
    const full = node("/data", {}, [node("Docs", {}, [node("Old", {}, [file("x.bin", 300)])]), file("keep.bin", 100 * GiB)]);
    const win = await openResults(
      { tree: full },
      { viewport: { width: 700, height: 560 }, storage: { "tessarine.skipTrashConfirmation": "true", "tessarine.skipTrashResult": "true" } },
    );
    const page = win.page;
    app.answer("trash_check", null);
    app.answer("item_actions", { can_preview: false, managed_by: null });
    app.answer("request_review", null);
    await page.getByRole("listitem", { name: /^Docs,/ }).click();
    await expect.poll(() => page.locator(".item-name").textContent()).toBe("Docs");

    // The move takes Old away; the native side keeps Docs, now empty, in its answer.
    app.handle("trash_items", (args) => {
      app.answer("tree_get", treeReply({ tree: node("/data", {}, [node("Docs", {}), file("keep.bin", 100 * GiB)]) }));
      return { trashed: args.paths, trashed_bytes: 300, failed: [] };
    });
    const old = page.getByRole("listitem", { name: /^Old,/ });
    await old.hover();
    await old.getByRole("button", { name: "Mark for deletion" }).click();
    await page.getByRole("button", { name: "Move to Trash" }).click();
    const told = page.locator(".chart-message", { hasText: "This folder is empty." });
    await told.waitFor();
    expect(app.callsOf("tree_get").at(-1)?.args).toEqual({ keep: "/data/Docs" });
    expect(await page.locator(".item-name").textContent()).toBe("Docs");
    expect(await page.locator(".item-path").textContent()).toBe("/data/Docs");
    expect(await page.locator(".item-size").textContent()).toBe("0 bytes");
    expect(await page.locator(".chart-crumb").allTextContents()).toEqual(["/data", "Docs"]);
    // The moved size's toast stands clear of the sentence.
    const toast = (await page.locator(".cleaned-up-toast").boundingBox())!;
    await expect.poll(async () => (await told.boundingBox())!.y >= toast.y + toast.height).toBe(true);
    await page.screenshot({ path: artifactPath("results-emptied-folder.png") });

    await told.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => page.getByRole("img", { name: "Disk usage chart" }).isVisible()).toBe(true);
    expect(await page.locator(".chart-crumb").allTextContents()).toEqual(["/data"]);
    expect(await win.problems()).toEqual([]);
  });

  it("tells a scanned folder gone since as gone, once, with New scan and no administrator offer", async () => {
    const win = await openResults({ tree: node("/data", {}, [file("keep.bin", 100 * GiB)]) });
    const page = win.page;
    // A rescan of the whole folder finds it gone.
    app.answer("tree_rescan_subtree", null);
    app.answer("tree_get", treeReply({
      error: "No such file or directory (os error 2)",
      error_reason: "not_found",
      error_os_code: 2,
      storage: null,
      tree: node("/data", { unreadable: true, unreadable_count: 1 }),
    }));
    await page.getByRole("button", { name: "Rescan" }).click();
    const told = page.locator(".chart-message", { hasText: "This folder doesn't exist." });
    await told.waitFor();
    expect(await told.locator(".chart-message-path").getAttribute("title")).toBe("/data");
    const text = await page.locator("body").textContent();
    for (const never of ["Size unknown", "administrator", "Scan failed"]) expect(text).not.toContain(never);
    expect(await page.locator(".unreadable-panel, .unreadable-lock").count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await page.locator(".item-name").textContent()).toBe("/data");
    expect(await page.locator(".item-size").count()).toBe(0);
    await page.screenshot({ path: artifactPath("results-root-gone.png") });

    await told.getByRole("button", { name: "New scan" }).click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(1);
    expect(await win.problems()).toEqual([]);
  });

  it("switches from Suggestions to Contents when a new scan starts, and keeps Suggestions disabled until it ends", async () => {
    const win = await openResults({ tree: node("/data", {}, [file("a", 10)]) });
    const page = win.page;
    await page.getByRole("button", { name: /Suggestions/ }).click();
    expect(await page.getByRole("button", { name: /Suggestions/ }).getAttribute("aria-pressed")).toBe("true");
    // Back and Rescan belong to the Contents tab.
    expect(await page.getByRole("button", { name: "Rescan" }).count()).toBe(0);

    await page.getByRole("button", { name: "New scan" }).click();
    await page.evaluate(() => {
      (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => "/other";
    });
    await page.getByRole("button", { name: /Another folder/ }).click();
    await expect.poll(() => page.getByRole("button", { name: /\/other/ }).getAttribute("aria-pressed")).toBe("true");
    app.answer("tree_get", treeReply({ completed: false, tree: node("/other", {}, [file("b", 10)]) }));
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    expect(app.callsOf("tree_initialize").at(-1)!.args).toEqual({ path: "/other" });
    expect(await page.getByRole("button", { name: "Contents" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByRole("button", { name: /Suggestions/ }).isDisabled()).toBe(true);

    app.answer("tree_get", treeReply({ tree: node("/other", {}, [file("b", 10)]) }));
    await app.emit("scan-finished");
    await expect.poll(() => page.getByRole("button", { name: /Suggestions/ }).isDisabled()).toBe(false);
  });

  it("shows the folder a new scan reads, never the one before, from the moment the start screen goes", async () => {
    const win = await openResults({ tree: node("/data", {}, [node("photos", {}, [file("a", 10)])]), storage: storage({ volume_name: "" }) });
    const page = win.page;
    await page.getByRole("listitem", { name: /^photos,/ }).click();
    await expect.poll(() => page.locator(".chart-crumb").allTextContents()).toEqual(["/data", "photos"]);

    await page.getByRole("button", { name: "New scan" }).click();
    await page.evaluate(() => {
      (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => "/other";
    });
    await page.getByRole("button", { name: /Another folder/ }).click();
    app.hold("tree_get");
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    const first = await app.nextHeld("tree_get");
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    // Until the new tree's first answer: the new folder in the header and the chart's place, nothing of the old one.
    expect(await page.locator(".storage-name").getAttribute("title")).toBe("/other");
    expect(await page.locator(".chart-crumb").count()).toBe(0);
    expect(await page.locator(".results-view").textContent()).not.toContain("/data");
    expect(await page.locator(".chart-message .chart-message-path").getAttribute("title")).toBe("/other");
    first.resolve(treeReply({ completed: false, tree: node("/other", {}, [file("b", 10)]), storage: storage({ volume_name: "" }) }));
    await expect.poll(() => page.locator(".chart-crumb").allTextContents()).toEqual(["/other"]);
    app.release("tree_get");
    expect(await win.problems()).toEqual([]);
  });

  it("shows Scanning… with the path while the current folder is still empty", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ completed: false, tree: node("/", {}, []), storage: null, storage_pending: true }));
    const win = await app.open();
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    const progress = win.page.getByRole("progressbar", { name: "Scanning…" });
    await expect.poll(() => progress.isVisible()).toBe(true);
    expect(await progress.textContent()).toBe("Scanning…/");
    expect(await progress.getAttribute("aria-busy")).toBe("true");
  });
});

describe("storage header", () => {
  const usedWidth = (page: Page) => page.locator(".usage-used").evaluate((e) => e.getBoundingClientRect().width);
  const readWidth = (page: Page) => page.getByTestId("disk-read").evaluate((e) => e.getBoundingClientRect().width);

  it("keeps the read gauge within the used part while a scan reads past the used bytes", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer(
      "tree_get",
      treeReply({ completed: false, storage: storage({ used_bytes: 300 * GiB, capacity_bytes: 500 * GiB, free_bytes: 200 * GiB }) }),
    );
    let progress = 100 * GiB;
    app.handle("scan_progress_bytes", () => progress);
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.getByText("Read 100 GB of 300 GB used").isVisible()).toBe(true);
    // The gauge's width transition runs on the browser's clock: it is finished, not waited for.
    await win.finishAnimations();
    expect(Math.abs((await readWidth(page)) / (await usedWidth(page)) - 1 / 3)).toBeLessThan(0.01);

    progress = 900 * GiB;
    await page.clock.runFor(500);
    await expect.poll(() => page.getByText("Read 300 GB of 300 GB used").isVisible()).toBe(true);
    await win.finishAnimations();
    expect((await readWidth(page)) / (await usedWidth(page))).toBeGreaterThan(0.99);
    expect(await readWidth(page)).toBeLessThanOrEqual(await usedWidth(page));
    // No unaccounted row while the scan runs.
    await page.locator(".usage-bar").hover();
    const details = page.getByRole("dialog", { name: "Disk space details" });
    await expect.poll(() => details.isVisible()).toBe(true);
    expect(await details.textContent()).not.toContain("Outside the file scan");
  });

  it("opens details on hover and click, closes on Escape without leaving the screen, and refreshes on window focus", async () => {
    const win = await openResults({ storage: storage({ volume_name: "" }), tree: node("/", {}, [file("a", 10)]) });
    const page = win.page;
    app.answer("storage_refresh", null);
    // An empty volume name falls back to the root path (once the answer is shown).
    await expect.poll(() => page.locator(".storage-name").textContent()).toBe("/");
    // The volume's name set apart in its own direction within the label.
    const bar = page.getByRole("button", { name: "\u2068/\u2069: 300 GB used, 200 GB free of 500 GB" });
    const details = page.getByRole("dialog", { name: "Disk space details" });
    await bar.hover();
    await expect.poll(() => details.isVisible()).toBe(true);
    expect(await details.textContent()).toBe(
      "Used on disk300 GBFree space200 GBOutside the file scan50 GBOutside the file scan: space used by the system, backups and folders Tessarine couldn’t read.",
    );
    expect(await bar.getAttribute("aria-expanded")).toBe("true");
    await page.mouse.move(600, 600);
    await expect.poll(() => details.count()).toBe(0);

    await bar.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => details.isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => details.count()).toBe(0);

    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await app.waitForCall("storage_refresh");
    const polls = app.callsOf("tree_get").length;
    await app.waitForCall("tree_get", polls + 1);

    // New scan brings the start screen back.
    await page.getByRole("button", { name: "New scan" }).click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(1);
    expect(app.analyticsEvents().some((e) => e.properties.action === "new_scan")).toBe(true);
    expect(await win.problems()).toEqual([]);
  });
});

describe("names in other scripts and languages", () => {
  const LONG_LATIN = "A_really_long_file_name_that_keeps_going_2024_final_FINAL_v3_copy.bin";
  const LONG_ARABIC = "مجلد المستندات العربية الطويل جدا للاختبار";
  const tree = () =>
    node("/data", { self_size: 2 * GiB, files_size: 2 * GiB, file_count: 100_000 }, [
      file(LONG_LATIN, 9 * GiB),
      node(LONG_ARABIC, {}, [file("a.bin", 8 * GiB)]),
    ]);
  const SMALL = { width: 700, height: 560 };

  /** Where each of a row's name parts stands and which way it reads. */
  const nameLayout = (page: Page, name: string) =>
    page.getByRole("listitem", { name: new RegExp(`^${name.slice(0, 10)}`) }).locator(".item-label").evaluate((label) => {
      const parts = [...label.querySelectorAll<HTMLElement>(".name-head, .name-tail")];
      return {
        direction: getComputedStyle(label).direction,
        // Left edges of the head and the tail, in reading order.
        lefts: parts.map((p) => Math.round(p.getBoundingClientRect().left)),
      };
    });

  it("shortens a Latin name in an Arabic page at its end, keeping its start", async () => {
    const win = await openResults({ tree: tree() }, { viewport: SMALL, storage: { i18nextLng: "ar" } });
    const layout = await nameLayout(win.page, LONG_LATIN);
    expect(layout.direction).toBe("ltr");
    // The head ("A_really…") stands left of the tail ("_copy.bin"): read left to right.
    expect(layout.lefts[0]).toBeLessThan(layout.lefts[1]);
    // An Arabic name keeps reading right to left in the same page.
    expect((await nameLayout(win.page, LONG_ARABIC)).direction).toBe("rtl");
  });

  it("shortens an Arabic name in an English page from its end, which is on the left", async () => {
    const win = await openResults({ tree: tree() }, { viewport: SMALL });
    expect((await nameLayout(win.page, LONG_ARABIC)).direction).toBe("rtl");
    expect((await nameLayout(win.page, LONG_LATIN)).direction).toBe("ltr");
  });

  it.each(["ja", "de", "en", "ru", "ar"])("writes a group's name whole while the row has room for it (%s)", async (code) => {
    const win = await openResults({ tree: tree() }, { viewport: SMALL, storage: { i18nextLng: code } });
    const group = win.page.locator(".item-label.group");
    const cut = await group.evaluate((label) =>
      [...label.children].map((el) => ({ text: el.textContent, cut: el.scrollWidth > el.clientWidth + 0.5 })),
    );
    expect(cut.filter((part) => part.cut)).toEqual([]);
    // The count is written as the language writes numbers.
    const grouped = await win.page.evaluate((c) => new Intl.NumberFormat(c).format(100_000), code);
    expect(cut[1].text).toContain(grouped);
  });

  it.each(["ar", "de", "ru"])("fits the centre's name and size into its disc, however deep the tree and long the text (%s)", async (code) => {
    // Twelve levels make twelve rings: a small centre disc.
    let deep = node("level-12", {}, [file("x.bin", 20 * GiB)]);
    for (let level = 11; level >= 1; level--) deep = node(`level-${level}`, {}, [deep]);
    const root = node("/home/ann/Projects/some/deeply/nested/folder", {}, [deep, file("y.bin", 5 * GiB)]);
    const win = await openResults({ tree: root }, { viewport: SMALL, storage: { i18nextLng: code } });
    const outside = await win.page.locator("svg.sunburst").evaluate((svg) => {
      const box = svg.getBoundingClientRect();
      const cx = box.left + box.width / 2;
      const cy = box.top + box.height / 2;
      // The centre disc: the centre arc's middle radius plus half its band.
      const centre = svg.querySelector<SVGPathElement>("path.arc")!;
      const radius = Number(centre.getAttribute("d")!.split(" ")[4]) + Number(centre.getAttribute("stroke-width")) / 2;
      const problems: string[] = [];
      for (const text of svg.querySelectorAll<SVGTextElement>(".sunburst-centre-name, .sunburst-centre-size")) {
        if (getComputedStyle(text).display === "none") continue;
        const r = text.getBoundingClientRect();
        for (const [x, y] of [[r.left, r.top], [r.right, r.top], [r.left, r.bottom], [r.right, r.bottom]]) {
          if (Math.hypot(x - cx, y - cy) > radius) problems.push(`${text.textContent} (${Math.round(r.width)} px wide) leaves a disc of ${radius.toFixed(1)} px`);
        }
      }
      return [...new Set(problems)];
    });
    expect(outside, code).toEqual([]);
    // The size is still there to read.
    expect(await win.page.locator(".sunburst-centre-size").isVisible(), code).toBe(true);
  });
});
