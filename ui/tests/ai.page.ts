// The AI views against the scripted bridge: the Suggestions tab's review,
// the Hidden tab and the hide confirmation, and the floating explanation
// panel (placement, dragging, keys, Escape, language and scan changes).
import { afterEach, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";

import { TestApp, artifactPath, fail, type PendingCall, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import type { InsightItem, InsightsReply, TreeNode } from "../src/app/types";

const MiB = 1024 ** 2;
const GiB = 1024 ** 3;
const ROOT = "/home/ann/tmp";
const at = (name: string) => `${ROOT}/${name}`;

function tree(): TreeNode {
  return node(ROOT, {}, [
    node("Old", {}, [node("Inner", {}, [file("deep.bin", 400 * MiB)]), file("notes.txt", 100 * MiB)]),
    file("big.iso", 700 * MiB),
    node("cache", {}, [file("blob", 300 * MiB)]),
    node("Docs", {}, [file("cv.pdf", 2 * MiB)]),
  ]);
}

let nextIndex = 0;
function insight(path: string, size: number, fields: Partial<InsightItem> = {}): InsightItem {
  return {
    path,
    input: { i: nextIndex++, kind: "folder", size },
    rule: null,
    can_mark: true,
    can_preview: false,
    last_opened: null,
    remover: null,
    answer: { what: `About ${path}`, remove_in: "" },
    ...fields,
  };
}
const reply = (...items: InsightItem[]): InsightsReply => ({ items, available: true });

const SLOW = { timeout: 60_000 };

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

interface Options {
  viewport?: { width: number; height: number };
  storage?: Record<string, string>;
  exclusions?: string[];
  /** Rows the list shows once the scan is in. */
  rows?: number;
  /** The scan's tree, ROOT's; tree() when absent. */
  tree?: TreeNode;
}

/** Scans ROOT through the start screen and waits for its list; `ai_insights` is left to each test. */
async function openResults(options: Options = {}): Promise<TestWindow> {
  app = await TestApp.start({ reducedMotion: "reduce", viewport: options.viewport ?? { width: 1200, height: 800 } });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("update_settings_menu", null);
  app.answer("tree_initialize", null);
  app.answer("tree_rescan_subtree", null);
  app.answer("tree_get", treeReply({ tree: options.tree ?? tree(), storage: storage({ volume_name: "/" }) }));
  app.answer("trash_check", null);
  app.answer("item_actions", { can_preview: false, managed_by: null });
  app.answer("trash_summary", null);
  app.answer("open_path", null);
  app.answer("ai_exclusions", options.exclusions ?? []);
  const win = await app.open({ storage: options.storage });
  const page = win.page;
  page.setDefaultTimeout(15_000);
  await page.evaluate((p) => {
    const w = window as unknown as Record<string, unknown>;
    w.__TESSARINE_E2E_PICK_FOLDER__ = () => p;
    w.__TESSARINE_E2E_MENU__ = (_target: string, _kind: string, entries: { text: string; action(): void }[]) => {
      w.__entries = entries;
    };
  }, ROOT);
  await page.getByRole("button", { name: /Another folder/ }).click();
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
  await page.mouse.move(1, 1);
  await expect.poll(() => page.locator(".child-list > li").count()).toBe(options.rows ?? 4);
  return win;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const row = (page: Page, name: string) => page.getByRole("listitem", { name: new RegExp(`^${escapeRe(name)},`) });
const tab = (page: Page, name: "Contents" | "Suggestions" | "Hidden") =>
  page.locator(".sidebar-tab").filter({ hasText: name });
const suggestionsRegion = (page: Page) => page.getByRole("region", { name: "Suggestions" });
const suggestionPaths = (page: Page) =>
  page.locator(".suggestion-row:not(.trash-card)").evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-label")));

/** Chooses an entry of the last item menu by its text. */
async function choose(page: Page, text: string) {
  await page.evaluate((wanted) => {
    const entries = (window as unknown as { __entries: { text: string; action(): void }[] }).__entries;
    entries.find((e) => e.text === wanted)!.action();
  }, text);
}

describe("the Suggestions tab", SLOW, () => {
  it("goes through busy, error and done, asks once per scan and drops an answer a scan overtook", async () => {
    const win = await openResults();
    const page = win.page;
    app.hold("ai_insights");

    await tab(page, "Suggestions").click();
    const first = await app.nextHeld("ai_insights");
    expect(first.args).toEqual({ request: { path: null, lang: "en", consent: true, review_ai: true } });
    await expect.poll(() => suggestionsRegion(page).getAttribute("aria-busy")).toBe("true");
    expect(await suggestionsRegion(page).getByRole("status").textContent()).toContain("AI is looking more closely at large items…");

    first.reject("ai_rate_limited");
    await expect.poll(() => suggestionsRegion(page).getByRole("alert").textContent()).toBe(
      "AI is receiving too many requests. Please try again shortly.",
    );
    await page.getByRole("button", { name: "Try again" }).click();
    const second = await app.nextHeld("ai_insights");

    // Leaving the tab while busy and coming back asks nothing more.
    await tab(page, "Contents").click();
    await tab(page, "Suggestions").click();
    second.resolve(reply(insight(at("big.iso"), 700 * MiB, { input: { i: 1, kind: "file", size: 700 * MiB } })));
    await expect.poll(() => suggestionPaths(page)).toEqual([at("big.iso")]);
    expect(app.callsOf("ai_insights")).toHaveLength(2);
    await expect.poll(() => tab(page, "Suggestions").textContent()).toBe("Suggestions1");

    // "Review again" asks again; a rescan while it is pending drops its answer.
    await page.getByRole("button", { name: "Review again" }).click();
    const stale = await app.nextHeld("ai_insights");
    await tab(page, "Contents").click();
    app.hold("tree_rescan_subtree");
    await page.getByRole("button", { name: "Rescan" }).click();
    const rescan = await app.nextHeld("tree_rescan_subtree");
    stale.resolve(reply(insight(at("cache"), 300 * MiB)));
    rescan.resolve(null);
    await expect.poll(() => tab(page, "Suggestions").isDisabled()).toBe(false);
    await tab(page, "Suggestions").click();
    const fresh = await app.nextHeld("ai_insights");
    expect(await suggestionPaths(page)).toEqual([]);
    fresh.resolve(reply(insight(at("Docs"), 2 * MiB)));
    await expect.poll(() => suggestionPaths(page)).toEqual([at("Docs")]);
    expect(await win.problems()).toEqual([]);
  });

  it("lists visible items largest first with the Trash card and drops hidden ones at once", async () => {
    const win = await openResults();
    const page = win.page;
    app.answer("trash_summary", ["/home/ann/.local/share/Trash", GiB]);
    app.answer("ai_insights", reply(
      insight(at("cache"), 300 * MiB, { rule: "npm", answer: null }),
      insight(at("Old"), 500 * MiB, { answer: { what: "<b>Old</b> <img src=x onerror=alert(1)>", remove_in: "Docker" } }),
      insight(at("big.iso"), 700 * MiB, {
        input: { i: 90, kind: "file", size: 700 * MiB },
        remover: { app: "Steam", installed: false, guide: "https://help.example.com/remove" },
        rule: "dockerDisk",
      }),
      insight("/elsewhere/gone", 900 * MiB),
    ));
    await tab(page, "Suggestions").click();
    await expect.poll(() => suggestionPaths(page)).toEqual([at("big.iso"), at("Old"), at("cache")]);
    // The Trash card sorts in by its size: 1 GiB is the largest.
    expect(await page.locator(".suggestion-row").first().getAttribute("aria-label")).toBe("Trash");
    expect(await page.locator(".review-total-size").textContent()).toBe("2.46 GB");
    expect(await page.getByText("Files in the Trash still use 1 GB until you empty it.", { exact: false }).count()).toBe(1);
    expect(await page.getByText("AI can make mistakes.", { exact: false }).count()).toBe(1);
    expect(await tab(page, "Suggestions").textContent()).toBe("Suggestions3");

    // Texts from the AI service are text, never markup.
    const old = page.getByRole("listitem", { name: at("Old"), exact: true });
    expect(await old.locator(".suggestion-what").textContent()).toBe("<b>Old</b> <img src=x onerror=alert(1)>");
    expect(await old.locator("b, img").count()).toBe(0);
    // The app's name set apart in its own direction within the sentence.
    expect(await old.locator(".suggestion-hint").textContent()).toBe(
      "Remove it in \u2068Docker\u2069. Moving it to the Trash can break or confuse that app.",
    );
    // A rule's text stands in for a missing answer; Steam's hint wins over a rule's guide.
    expect(await page.getByRole("listitem", { name: at("cache"), exact: true }).locator(".suggestion-what").textContent()).toBe(
      "Downloaded npm packages. Future installs may download these packages again after removal.",
    );
    const iso = page.getByRole("listitem", { name: at("big.iso"), exact: true });
    expect(await iso.locator(".suggestion-hint").textContent()).toContain("Steam manages this installation.");
    await iso.getByRole("button", { name: "Show in file manager" }).click();
    await iso.getByRole("button", { name: "How to remove" }).click();
    await app.waitForCall("open_path", 2);
    // A file opens its folder; the guide opens through open_path.
    expect(app.callsOf("open_path").map((c) => c.args.path)).toEqual([`${ROOT}/`, "https://help.example.com/remove"]);

    // Ticking: a blocked item shows the reason and stays clear; a free one is marked.
    app.answer("trash_check", { code: "user_folder" });
    const oldBox = old.getByRole("checkbox", { name: "Mark for deletion" });
    await oldBox.click();
    await expect.poll(() => suggestionsRegion(page).getByRole("alert").textContent()).toBe(
      "it's a home folder or one of its standard folders",
    );
    expect(await oldBox.isChecked()).toBe(false);
    app.answer("trash_check", null);
    await oldBox.click();
    await expect.poll(() => oldBox.isChecked()).toBe(true);
    expect(await suggestionsRegion(page).getByRole("alert").count()).toBe(0);

    // Hiding a folder inside a suggested folder removes that suggestion and its count, without asking again.
    app.handle("ai_set_excluded", (args) => (args.excluded ? [String(args.path)] : []));
    await tab(page, "Contents").click();
    await row(page, "Old").click();
    await expect.poll(() => row(page, "Inner").count()).toBe(1);
    await row(page, "Inner").click({ button: "right" });
    await expect.poll(() => page.evaluate(() => Boolean((window as unknown as { __entries?: unknown }).__entries))).toBe(true);
    await choose(page, "Hide");
    const dialog = page.getByRole("dialog", { name: "Hide this item?" });
    await dialog.getByRole("button", { name: "Hide", exact: true }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await tab(page, "Suggestions").click();
    await expect.poll(() => suggestionPaths(page)).toEqual([at("big.iso"), at("cache")]);
    expect(await tab(page, "Suggestions").textContent()).toBe("Suggestions2");
    expect(app.callsOf("ai_insights")).toHaveLength(1);
    await page.screenshot({ path: artifactPath("ai-suggestions.png") });
    expect(await win.problems()).toEqual([]);
  });
});

describe("marking a folder and its sibling whose name holds a backslash", SLOW, () => {
  it("marks each on its own: neither lies inside the other", async () => {
    const taxes = at("Taxes");
    const sibling = at("Taxes\\2024");
    const win = await openResults({
      tree: node(ROOT, {}, [node("Taxes", {}, [file("a.pdf", 300 * MiB)]), node("Taxes\\2024", {}, [file("b.pdf", 200 * MiB)])]),
      rows: 2,
    });
    const page = win.page;
    app.answer("ai_insights", reply(insight(taxes, 300 * MiB), insight(sibling, 200 * MiB)));
    await tab(page, "Suggestions").click();
    await expect.poll(() => suggestionPaths(page)).toEqual([taxes, sibling]);
    const box = (path: string) =>
      page.getByRole("listitem", { name: path, exact: true }).getByRole("checkbox", { name: "Mark for deletion" });

    await box(taxes).click();
    await expect.poll(() => box(taxes).isChecked()).toBe(true);
    // The sibling keeps its own box, unticked, and is not "marked with its folder".
    expect(await box(sibling).isChecked()).toBe(false);
    expect(await page.getByText("Marked with its folder").count()).toBe(0);

    await box(sibling).click();
    await expect.poll(() => box(sibling).isChecked()).toBe(true);
    expect(await box(taxes).isChecked()).toBe(true);
    await tab(page, "Contents").click();
    for (const name of ["Taxes", "Taxes\\2024"]) {
      await expect.poll(() => row(page, name).locator(".mark-button.marked").count()).toBe(1);
    }
    expect(await win.problems()).toEqual([]);
  });
});

describe("hiding", SLOW, () => {
  it("confirms, remembers the choice, hides at once afterwards and reports failures", async () => {
    const win = await openResults();
    const page = win.page;
    app.hold("ai_set_excluded");

    await row(page, "cache").click({ modifiers: ["Control"] });
    const dialog = page.getByRole("dialog", { name: "Hide this item?" });
    await expect.poll(() => dialog.count()).toBe(1);
    expect(await dialog.locator(".hide-path").textContent()).toBe(at("cache"));
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await dialog.getByRole("checkbox", { name: "Don’t show this message again" }).check();
    await dialog.getByRole("button", { name: "Hide" }).click();
    const first = await app.nextHeld("ai_set_excluded");
    expect(first.args).toEqual({ path: at("cache"), excluded: true });
    // Escape while the hide runs leaves the dialog open.
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(1);
    first.resolve([at("cache")]);
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("tessarine.hideNoticeDismissed"))).toBe("true");
    await expect.poll(() => row(page, "cache").count()).toBe(0);

    // Dismissed: the next hide runs without a dialog; its failure brings the dialog with the error.
    await row(page, "Docs").click({ modifiers: ["Control"] });
    const second = await app.nextHeld("ai_set_excluded");
    expect(await dialog.count()).toBe(0);
    second.reject("ai_exclusion_failed");
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe("Hidden items couldn’t be updated.");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(app.analyticsEvents().filter((e) => e.properties.action === "exclude")).toHaveLength(1);
    expect(await win.problems()).toEqual([]);
  });

  it("lists the hidden paths last first, with sizes where the tree has them, and shows them again", async () => {
    const win = await openResults({ exclusions: [at("Docs"), "/var/other", at("cache")].sort(), rows: 2 });
    const page = win.page;
    await tab(page, "Hidden").click();
    const rows = page.locator(".hidden-row");
    await expect.poll(() => rows.count()).toBe(3);
    expect(await rows.locator(".hidden-path").allTextContents()).toEqual(["/var/other", at("cache"), at("Docs")]);
    expect(await rows.nth(0).locator(".hidden-size").count()).toBe(0);
    expect(await rows.nth(1).locator(".hidden-size").textContent()).toBe("300 MB");

    app.answer("ai_set_excluded", fail("ai_exclusion_failed"));
    await rows.nth(0).getByRole("button", { name: "Show again" }).click();
    const error = page.getByRole("dialog", { name: "Hidden items couldn’t be updated." });
    await expect.poll(() => error.count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => error.count()).toBe(0);

    app.handle("ai_set_excluded", () => [at("Docs"), at("cache")]);
    await rows.nth(0).getByRole("button", { name: "Show again" }).click();
    await expect.poll(() => rows.count()).toBe(2);
    expect(app.callsOf("ai_set_excluded").map((c) => c.args)).toEqual([
      { path: "/var/other", excluded: false },
      { path: "/var/other", excluded: false },
    ]);
    // Nothing hidden: how to hide.
    app.handle("ai_set_excluded", () => []);
    await rows.nth(0).getByRole("button", { name: "Show again" }).click();
    await expect.poll(() => page.getByText("To hide folders:").count()).toBe(1);
    expect(await page.locator(".hidden-methods li").allTextContents()).toEqual([
      "Ctrl + click on folder, or",
      'Click folder then "Hide", or',
      'Right-click folder then "Hide"',
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("reads the hidden paths again every second until it can", async () => {
    app = await TestApp.start();
    let calls = 0;
    app.handle("ai_exclusions", () => (++calls < 3 ? fail("ai_busy") : ["/x"]));
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("plugin:app|version", "1.0.2");
    app.answer("update_settings_menu", null);
    const win = await app.open({ fakeClock: true });
    // Each failure's answer reaches the page some time after the call: step the clock until the next call.
    await expect
      .poll(async () => {
        await win.page.clock.runFor(1000);
        return app.callsOf("ai_exclusions").length;
      })
      .toBe(3);
    await win.page.clock.runFor(5000);
    expect(app.callsOf("ai_exclusions")).toHaveLength(3);
    expect(await win.problems()).toEqual([]);
  });
});

const panelOf = (page: Page) => page.getByRole("dialog", { name: "What is this?" });
const headerOf = (page: Page) => page.getByRole("group", { name: "Move window" });

async function box(locator: Locator) {
  const b = await locator.boundingBox();
  if (!b) throw new Error("not shown");
  return b;
}

/** Opens an explanation for a row of the current list with its "?" key. */
async function explain(page: Page, name: string) {
  // Off the chart: an arc under the pointer would replace the list with its own item.
  await page.mouse.move(1, 1);
  await row(page, name).focus();
  await page.keyboard.press("?");
}

describe("the explanation panel", SLOW, () => {
  it.each([
    [1200, 764, 420],
    [400, 16, 368],
  ])("opens at its place in a %d px window", async (width, x, panelWidth) => {
    const win = await openResults({ viewport: { width, height: 800 } });
    app.answer("ai_insights", reply(insight(at("big.iso"), 700 * MiB)));
    await explain(win.page, "big.iso");
    await expect.poll(() => panelOf(win.page).count()).toBe(1);
    expect(await box(panelOf(win.page))).toMatchObject({ x, y: 64, width: panelWidth });
    expect(await win.problems()).toEqual([]);
  });

  // Each name as the tree holds it (a byte that is not text is one character
  // of U+EF80..U+EFFF, 0xFF being U+EFFF), and as the page shows it.
  it.each([
    { holding: "a backslash", tag: "backslash", name: "Taxes\\2024 (scanned)", shown: "Taxes\\2024 (scanned)" },
    { holding: "250 bytes that are not text", tag: "bytes", name: "\uEFFF".repeat(250), shown: "\\xFF".repeat(250) },
    { holding: "a newline", tag: "newline", name: "two\nlines", shown: "two\\u000Alines" },
  ])("titles a folder whose name holds $holding by its whole name, in the folder that holds it", async ({ tag, name, shown }) => {
    const win = await openResults({ tree: node(ROOT, {}, [node(name, {}, [file("scan.pdf", 300 * MiB)]), file("big.iso", 700 * MiB)]), rows: 2 });
    const page = win.page;
    app.answer("ai_insights", reply(insight(at(name), 300 * MiB)));
    await explain(page, shown);
    const section = page.getByRole("region", { name: `${ROOT}/${shown}` });
    await expect.poll(() => section.locator(".explanation-what").textContent()).toBe(`About ${at(name)}`);
    expect(app.callsOf("ai_insights")[0].args.request).toMatchObject({ path: at(name) });
    // The title is the name (whole on hover, cut in its middle where long); the folder is the one holding it.
    expect(await section.locator(".explanation-name .name-text").getAttribute("title")).toBe(shown);
    expect(await section.locator(".explanation-folder").getAttribute("title")).toBe(`${ROOT}/`);
    await page.screenshot({ path: artifactPath(`ai-explanation-name-${tag}.png`) });
    expect(await win.problems()).toEqual([]);
  });

  it("shows the answer as text, one request per open path, and an empty answer once hidden", async () => {
    const win = await openResults();
    const page = win.page;
    app.hold("ai_insights");
    await explain(page, "big.iso");
    const call = await app.nextHeld("ai_insights");
    expect(call.args).toEqual({ request: { path: at("big.iso"), lang: "en", consent: true, review_ai: false } });
    const section = page.getByRole("region", { name: at("big.iso") });
    expect(await section.getAttribute("aria-busy")).toBe("true");
    expect(await panelOf(page).getAttribute("aria-busy")).toBe("true");
    call.resolve(reply(insight(at("big.iso"), 700 * MiB, {
      answer: { what: "<script>alert(1)</script>An ISO image", remove_in: "" },
      remover: { app: "Tool", installed: true, guide: "file:///etc/passwd" },
    })));
    await expect.poll(() => section.locator(".explanation-what").textContent()).toBe("<script>alert(1)</script>An ISO image");
    expect(await section.locator("script").count()).toBe(0);
    expect(await section.locator(".explanation-size").textContent()).toBe("700 MB");
    expect(await panelOf(page).getAttribute("aria-busy")).toBe("false");

    // A guide that is not an https address is never handed to open_path.
    await section.getByRole("button", { name: "How to remove" }).click();
    await expect.poll(() => section.getByRole("alert").textContent()).toBe("Tessarine couldn’t open the link.");
    expect(app.callsOf("open_path")).toHaveLength(0);

    // "What AI sees" opens its dialog over the panel; Escape closes only the dialog.
    await panelOf(page).getByRole("button", { name: "What AI sees" }).click();
    const sees = page.getByRole("dialog", { name: "What AI sees" });
    await expect.poll(() => sees.count()).toBe(1);
    expect(await sees.getByRole("listitem").count()).toBe(8);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Done");
    await page.keyboard.press("Escape");
    await expect.poll(() => sees.count()).toBe(0);
    expect(await panelOf(page).count()).toBe(1);

    // The same path again asks nothing; closed and opened again, it asks again.
    await explain(page, "big.iso");
    await expect.poll(() => section.evaluate((s) => s === document.activeElement)).toBe(true);
    expect(app.callsOf("ai_insights")).toHaveLength(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => panelOf(page).count()).toBe(0);
    app.release("ai_insights");
    app.answer("ai_insights", reply(insight(at("big.iso"), 700 * MiB)));
    await explain(page, "big.iso");

    // Hidden while open: the section shows the empty text.
    await expect.poll(() => section.locator(".explanation-what").textContent()).toBe("About " + at("big.iso"));
    await page.evaluate(() => localStorage.setItem("tessarine.hideNoticeDismissed", "true"));
    app.handle("ai_set_excluded", () => [at("big.iso")]);
    await row(page, "big.iso").click({ modifiers: ["Control"] });
    await expect.poll(() => section.locator(".explanation-what").textContent()).toBe("No large items found in this scan.");
    expect(await win.problems()).toEqual([]);
  });

  it("drags within the window, clears the marked items' bar and moves by keys", async () => {
    const win = await openResults();
    const page = win.page;
    app.answer("ai_insights", reply(insight(at("big.iso"), 700 * MiB)));
    await explain(page, "big.iso");
    const panel = panelOf(page);
    await expect.poll(() => panel.count()).toBe(1);
    const header = await box(headerOf(page));

    const drag = async (toX: number, toY: number) => {
      const h = await box(headerOf(page));
      await page.mouse.move(h.x + 40, h.y + h.height / 2);
      await page.mouse.down();
      await page.mouse.move(toX, toY, { steps: 4 });
      await page.mouse.up();
    };
    await drag(1199, header.y + header.height / 2);
    let b = await box(panel);
    expect(b.x + b.width).toBeCloseTo(1200 - 12, 0);
    await drag(0, 0);
    b = await box(panel);
    expect([b.x, b.y]).toEqual([12, 12]);
    await drag(600, 799);
    b = await box(panel);
    expect(b.y + b.height).toBeCloseTo(800 - 12, 0);

    // With the marked items' bar the panel's bottom stays above it.
    await tab(page, "Contents").click();
    await row(page, "cache").hover();
    await row(page, "cache").getByRole("button", { name: "Mark for deletion" }).click();
    const bar = page.getByRole("region", { name: "Marked for deletion" });
    await expect.poll(() => bar.count()).toBe(1);
    const barHeight = (await box(bar)).height;
    await drag(600, 799);
    b = await box(panel);
    expect(b.y + b.height).toBeCloseTo(800 - barHeight - 12, 0);

    // Keys on the focused header: Shift+Left is 40 px, Down 10 px; not from a button inside it.
    await drag(600, 300);
    const before = await box(panel);
    await headerOf(page).focus();
    await page.keyboard.press("Shift+ArrowLeft");
    await page.keyboard.press("ArrowUp");
    b = await box(panel);
    expect([b.x, b.y]).toEqual([before.x - 40, before.y - 10]);
    await headerOf(page).getByRole("button", { name: "Close" }).focus();
    await page.keyboard.press("ArrowLeft");
    expect((await box(panel)).x).toBe(before.x - 40);
    await page.screenshot({ path: artifactPath("ai-explanation-panel.png") });
    expect(await win.problems()).toEqual([]);
  });

  it("closes by Escape section by section, asks again in a new language and closes for a scan", async () => {
    const win = await openResults();
    const page = win.page;
    app.handle("ai_insights", (args) => {
      const path = (args.request as { path: string }).path;
      return reply(insight(path, MiB));
    });
    for (const name of ["big.iso", "cache", "Docs"]) await explain(page, name);
    const sections = page.locator(".explanation-section");
    await expect.poll(() => sections.count()).toBe(3);
    await expect.poll(() => app.callsOf("ai_insights").length).toBe(3);

    // Escape in the second closes it; Escape on the header closes the last opened.
    await page.getByRole("region", { name: at("cache") }).focus();
    await page.keyboard.press("Escape");
    await expect.poll(() => sections.evaluateAll((s) => s.map((e) => e.getAttribute("data-insight-path")))).toEqual([
      at("big.iso"),
      at("Docs"),
    ]);
    await headerOf(page).focus();
    await page.keyboard.press("Escape");
    await expect.poll(() => sections.count()).toBe(1);
    await explain(page, "Docs");
    await expect.poll(() => sections.count()).toBe(2);
    // The section shows before its request goes out; count from after it.
    await expect.poll(() => app.callsOf("ai_insights").length).toBe(4);

    // A language switch asks both sections again, in the new language; a late old answer is dropped.
    const before = app.callsOf("ai_insights").length;
    await app.emit("preferences-changed", { language: "de" });
    await expect.poll(() => app.callsOf("ai_insights").length).toBe(before + 2);
    expect(app.callsOf("ai_insights").slice(-2).map((c) => c.args.request)).toEqual([
      { path: at("big.iso"), lang: "de", consent: true, review_ai: false },
      { path: at("Docs"), lang: "de", consent: true, review_ai: false },
    ]);

    // A scan that starts closes the panel and gives the focus back to where it was when it opened.
    await app.emit("preferences-changed", { language: "en" });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await expect.poll(() => panelOf(page).count()).toBe(0);
    await explain(page, "big.iso");
    await expect.poll(() => panelOf(page).count()).toBe(1);
    app.hold("tree_rescan_subtree");
    await page.evaluate(() => {
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Rescan")!;
      button.click();
    });
    const rescan: PendingCall = await app.nextHeld("tree_rescan_subtree");
    await expect.poll(() => panelOf(page).count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/^big\.iso,/);
    rescan.resolve(null);
    expect(await win.problems()).toEqual([]);
  });
});
