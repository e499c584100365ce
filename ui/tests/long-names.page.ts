// Names of any length below the scanned folder at the window's smallest
// size, in a left-to-right language, a long-worded one, a right-to-left one
// and one of wide characters: a subfolder's name keeps to its lines in the
// sidebar's title and the chart's breadcrumb, so that the chart and the list
// stay in view; a folder known to be gone offers no Rescan and is told once;
// a toast's buttons stay inside the window; an Arabic name keeps its letters
// joined; a name holding a newline is marked as one that does not print, and
// a folder that could not be read is not said to hold things to delete.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, fail, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import { inView, openScannedResults, scriptRescans } from "./harness/steps";
import type { TreeReply } from "../src/app/types";
import ar from "../locales/ar/translation.json";
import de from "../locales/de/translation.json";
import en from "../locales/en/translation.json";
import ja from "../locales/ja/translation.json";

const SIZE = { width: 700, height: 560 };
const MiB = 1024 ** 2;
const SLOW = { timeout: 60_000 };

const LANGUAGES = [
  { code: "en", locale: "en-US", catalogue: en },
  { code: "de", locale: "de-DE", catalogue: de },
  { code: "ar", locale: "ar", catalogue: ar },
  { code: "ja", locale: "ja-JP", catalogue: ja },
] as const;

// The byte 0xFF of a name that is not valid text, as the native side sends it.
const RAW_FF = "\uEFFF";
const RAW_NAME = RAW_FF.repeat(250);
const RAW_NAME_SHOWN = "\\xFF".repeat(250);
const LONG_WORDS = `${"Quarterly report of the northern sales region ".repeat(5)}final`;
const ROOT = "/data";
const ARABIC_NAME = "تقرير_المبيعات_السنوي_للشركة_الرئيسية_2024";

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function openResults(locale: string, reply: Partial<TreeReply>): Promise<TestWindow> {
  let win: TestWindow;
  ({ app, win } = await openScannedResults(SIZE, locale, reply));
  return win;
}

/** Opens the list's first folder (the largest item) and waits for its crumb. */
async function openFirstRow(page: Page): Promise<void> {
  await page.locator(".child-list > li").first().click();
  await expect.poll(() => page.locator(".chart-crumb").count()).toBe(2);
}

/** How many lines the element's text takes. */
function linesOf(page: Page, selector: string): Promise<number> {
  return page.locator(selector).first().evaluate((e) => e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));
}

/** What a copy of the element's whole text writes to the clipboard. */
function copyOf(page: Page, selector: string): Promise<string> {
  return page.locator(selector).first().evaluate((e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    let written = "";
    window.addEventListener("copy", (event) => (written = event.clipboardData!.getData("text/plain")), { once: true });
    document.execCommand("copy");
    selection.removeAllRanges();
    return written;
  });
}

/** Scans ROOT and opens its folder "photos". */
async function openPhotos(locale: string): Promise<TestWindow> {
  const win = await openResults(locale, { tree: node(ROOT, {}, [node("photos", {}, [file("b.jpg", 5 * MiB)]), file("a.bin", 3 * MiB)]) });
  await openFirstRow(win.page);
  return win;
}

/** The texts these tests look for, in every language. */
interface Catalogue {
  actions: { rescan: string; back: string };
  errors: { pathNotFound: string; unexpected: string };
  toast: { retry: string };
}

const rescanButton = (page: Page, catalogue: Catalogue) =>
  page.locator(".results-nav").getByRole("button", { name: catalogue.actions.rescan, exact: true });

/**
 * The chart's place tells the folder gone, with Back and nothing else: no
 * Rescan, no toast, nothing unexpected, no Retry; after `rescans` rescans.
 * Back goes to the scanned folder, which can be rescanned.
 */
async function expectToldGoneOnce(win: TestWindow, catalogue: Catalogue, rescans: number): Promise<void> {
  const page = win.page;
  const message = page.locator(".chart-message");
  await expect.poll(() => message.textContent()).toContain(catalogue.errors.pathNotFound);
  await expect.poll(() => rescanButton(page, catalogue).count()).toBe(0);
  expect(await page.locator(".scan-toast").count()).toBe(0);
  expect(await page.getByText(catalogue.errors.unexpected).count()).toBe(0);
  expect(await page.getByRole("button", { name: catalogue.toast.retry }).count()).toBe(0);
  expect(app.callsOf("tree_rescan_subtree")).toHaveLength(rescans);
  await message.getByRole("button", { name: catalogue.actions.back }).click();
  await expect.poll(() => page.locator(".chart-crumb").count()).toBe(1);
  expect(await rescanButton(page, catalogue).count()).toBe(1);
  expect(await win.problems()).toEqual([]);
}

describe.each(LANGUAGES)("at 700 × 560 in $code", SLOW, ({ code, locale, catalogue }) => {
  it.each([
    { what: "250 bytes that are not text", name: RAW_NAME, shown: RAW_NAME_SHOWN, cut: /^(\\xFF){3,}…(\\xFF){3,}$/ },
    { what: "many words", name: LONG_WORDS, shown: LONG_WORDS, cut: /^Quarterly .+….* final$/ },
  ])("keeps a subfolder named by $what to its lines, the chart and the list in view", async ({ what, name, shown, cut }) => {
    const tree = node(ROOT, {}, [node(name, {}, [file("b.jpg", 5 * MiB), file("c.jpg", 3 * MiB)]), file("a.bin", 2 * MiB)]);
    const win = await openResults(locale, { tree });
    const page = win.page;
    await openFirstRow(page);

    // The sidebar's title: two lines at most, cut in its middle, whole on hover and in a copy.
    const title = ".item-details .item-name";
    await expect.poll(() => page.locator(title).textContent()).toMatch(cut);
    expect(await linesOf(page, title)).toBeLessThanOrEqual(2.5);
    expect(await page.locator(title).getAttribute("title")).toBe(shown);
    expect(await copyOf(page, title)).toBe(shown);

    // The breadcrumb: the folder's crumb on one line, the whole crumb bar on two at most.
    const crumb = page.locator(".chart-crumb").last();
    await expect.poll(() => crumb.textContent()).toMatch(cut);
    expect(await crumb.locator(".name-text").getAttribute("title")).toBe(shown);
    expect(await linesOf(page, ".chart-crumbs")).toBeLessThanOrEqual(2.5);

    // The chart, its size and the list stay in the window, the chart at a size worth reading.
    const chart = await page.locator(".sunburst").boundingBox();
    expect(chart!.width).toBeGreaterThanOrEqual(200);
    expect(chart!.height).toBeGreaterThanOrEqual(200);
    expect(await inView(page, ".sunburst")).toBe(true);
    expect(await inView(page, ".item-details .item-size")).toBe(true);
    expect(await inView(page, ".child-list > li")).toBe(true);
    await page.screenshot({ path: artifactPath(`long-subfolder-${what.replace(/\W+/g, "-")}-${code}.png`) });
    expect(await win.problems()).toEqual([]);
  });

  it("tells a subfolder a rescan found gone once, with Back and no Rescan", async () => {
    const win = await openPhotos(locale);
    const page = win.page;
    // Found gone, the folder leaves the tree; the scanned folder is measured again.
    const without = node(ROOT, {}, [file("a.bin", 3 * MiB)]);
    scriptRescans(app, {
      [`${ROOT}/photos`]: { tree: without, error: "path doesn't exist", error_reason: "not_found" },
      [ROOT]: { tree: without },
    });
    await rescanButton(page, catalogue).click();
    await expectToldGoneOnce(win, catalogue, 2);
  });

  it("tells a subfolder gone once when its second Rescan is refused for a path no longer held", async () => {
    const win = await openPhotos(locale);
    const page = win.page;
    // Rescanned, the folder is left out without a failure (deleted, or too small to show): Rescan stays.
    app.answer("tree_rescan_subtree", null);
    app.answer("tree_get", treeReply({ tree: node(ROOT, {}, [file("a.bin", 3 * MiB)]) }));
    await rescanButton(page, catalogue).click();
    await expect.poll(() => page.locator(".chart-message-text").count()).toBe(1);
    // The native side no longer holds it and refuses the second by its path;
    // the scanned folder is measured again.
    scriptRescans(app, { [ROOT]: { tree: node(ROOT, {}, [file("a.bin", 3 * MiB)]) } });
    await rescanButton(page, catalogue).click();
    await expectToldGoneOnce(win, catalogue, 3);
  });

  it("keeps a failed scan's Retry inside the window", async () => {
    const win = await openResults(locale, {
      tree: node(ROOT, {}, [file("a.bin", 3 * MiB)]),
      error: "Input/output error (os error 5)",
      error_reason: "io_error",
    });
    const page = win.page;
    const retry = page.locator(".scan-toast").getByRole("button", { name: catalogue.toast.retry });
    await expect.poll(() => retry.count()).toBe(1);
    await win.finishAnimations();
    expect(await inView(page, ".scan-toast")).toBe(true);
    const inside = await retry.evaluate((button) => {
      const b = button.getBoundingClientRect();
      const t = button.closest(".scan-toast")!.getBoundingClientRect();
      return b.left >= t.left && b.right <= t.right && b.top >= t.top && b.bottom <= t.bottom;
    });
    expect(inside).toBe(true);
    // Its label on one line.
    expect(await retry.evaluate((b) => b.getBoundingClientRect().height < 1.5 * parseFloat(getComputedStyle(b).lineHeight) + 14)).toBe(true);
    expect(await page.getByText(catalogue.errors.readFailed).count()).toBe(1);
    await page.screenshot({ path: artifactPath(`failed-scan-toast-${code}.png`) });
    expect(await win.problems()).toEqual([]);
  });
});

describe.each([LANGUAGES[0], LANGUAGES[2]])("an Arabic name in the $code page", SLOW, ({ locale }) => {
  it("keeps its letters joined in the header: no break between two of them, drawn as wide as joined", async () => {
    const root = `/srv/${ARABIC_NAME}`;
    const win = await openResults(locale, { tree: node(root, {}, [file("a.bin", 3 * MiB)]), storage: storage({ volume_name: "" }) });
    const page = win.page;
    const name = page.locator(".storage-header .storage-name");
    await expect.poll(() => name.getAttribute("title")).toBe(root);
    const facts = await name.evaluate((e) => {
      const text = e.textContent ?? "";
      // Width of a text on one line in the header's font, as drawn.
      const width = (t: string) => {
        const probe = document.createElement("span");
        probe.style.cssText = "position:fixed;left:0;top:0;white-space:pre;visibility:hidden";
        probe.style.font = getComputedStyle(e).font;
        probe.textContent = t;
        document.body.appendChild(probe);
        const w = probe.getBoundingClientRect().width;
        probe.remove();
        return w;
      };
      // The name's letters as drawn: the widths of its line boxes, without the wrap marks.
      const range = document.createRange();
      const piece = [...e.querySelectorAll(".path-piece")].find((p) => /\p{Script=Arabic}/u.test(p.textContent ?? ""))!;
      range.selectNodeContents(piece);
      const drawn = [...range.getClientRects()].reduce((sum, r) => sum + r.width, 0);
      const bare = (piece.textContent ?? "").replaceAll("\u00ad", "");
      return {
        text,
        drawn,
        breaks: (piece.textContent ?? "").split("\u00ad").length - 1,
        joined: width(bare),
        // Each letter apart: what a break between every two letters draws.
        apart: width([...bare].join("\u200c")),
        mark: width("\u21b5"),
      };
    });
    // No soft hyphen or zero-width break between two Arabic letters.
    expect(facts.text).not.toMatch(/\p{Script=Arabic}[\u00ad\u200b]\p{Script=Arabic}/u);
    // Drawn as wide as the joined name (give or take the wrap marks where it
    // breaks), far from the width of its letters drawn apart.
    expect(facts.apart - facts.joined).toBeGreaterThan(40);
    expect(Math.abs(facts.drawn - facts.joined)).toBeLessThanOrEqual(facts.breaks * facts.mark + 4);
    await page.screenshot({ path: artifactPath(`arabic-name-header-${locale}.png`) });
    expect(await win.problems()).toEqual([]);
  });
});

describe("names that do not print and folders that cannot be opened", SLOW, () => {
  it("marks a name holding a newline as one that does not print, written out", async () => {
    const win = await openResults("en-US", { tree: node(ROOT, {}, [node("two\nlines", {}, [file("b.jpg", 5 * MiB)]), file("a.bin", 2 * MiB)]) });
    const page = win.page;
    await openFirstRow(page);
    await expect.poll(() => page.locator(".item-details .item-name").textContent()).toBe("two\\u000Alines");
    expect(await page.locator(".item-details .not-text-mark").allTextContents()).toEqual([en.files.hiddenCharacters]);
    expect(await win.problems()).toEqual([]);
  });

  it("does not tell to open a folder that could not be read", async () => {
    const win = await openResults("en-US", {
      tree: node(ROOT, { unreadable_count: 1 }, [file("a.bin", 5 * MiB), node("lost+found", { unreadable: true, unreadable_count: 1 })]),
    });
    const page = win.page;
    const row = page.locator(".child-list > li").filter({ hasText: "lost+found" });
    await row.hover();
    const mark = row.locator(".mark-button");
    await expect.poll(() => mark.getAttribute("class")).toContain("blocked");
    const tip = (await mark.getAttribute("data-tip")) ?? "";
    expect(tip).not.toContain(en.sidebar.openToFind);
    expect(tip).not.toBe("");
    expect(await win.problems()).toEqual([]);
  });
});

describe("a failure the program names", SLOW, () => {
  it("is told in its own sentence, not as something unexpected", async () => {
    const win = await openResults("en-US", { tree: node(ROOT, {}, [node("photos", {}, [file("b.jpg", 5 * MiB)]), file("a.bin", 2 * MiB)]) });
    const page = win.page;
    app.handle("tree_rescan_subtree", () => fail("wait until the scan finishes"));
    await rescanButton(page, en).click();
    const toast = page.locator(".scan-toast [role=alert]");
    await expect.poll(() => toast.textContent()).toContain(en.errors.scanRunning);
    expect(await toast.textContent()).not.toContain(en.errors.unexpected);
    expect(await win.problems()).toEqual([]);
  });
});
