// Names of any length and paths in sentences at the window's smallest size,
// in a left-to-right language, a long-worded one and a right-to-left one:
// the sidebar's header keeps to its two lines whatever the scanned folder's
// name, a path in a sentence stays whole and left to right, a subfolder
// removed since the scan is told once (also one whose parent and
// grandparent were removed, Back then going to the nearest folder that
// still exists), one item is spoken of as one, a folder that could not be
// read is not offered for the Trash, the folder picker says what it is for,
// and an administrator scan's time leaves out the password prompt.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import { inView, openScannedResults, scriptRescans } from "./harness/steps";
import type { TreeNode, TreeReply } from "../src/app/types";
import ar from "../locales/ar/translation.json";
import de from "../locales/de/translation.json";
import en from "../locales/en/translation.json";

const SIZE = { width: 700, height: 560 };
const MiB = 1024 ** 2;
const SLOW = { timeout: 60_000 };

const LANGUAGES = [
  { code: "en", locale: "en-US", catalogue: en },
  { code: "de", locale: "de-DE", catalogue: de },
  { code: "ar", locale: "ar", catalogue: ar },
] as const;

// The byte 0xFF of a name that is not valid text, as the native side sends it.
const RAW_FF = "\uEFFF";
const LONG_ROOT = `/media/ann/${RAW_FF.repeat(250)}`;
const LONG_ROOT_SHOWN = `/media/ann/${"\\xFF".repeat(250)}`;
const ROOT = "/data";

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function openResults(locale: string, reply: Partial<TreeReply>): Promise<TestWindow> {
  let win: TestWindow;
  ({ app, win } = await openScannedResults(SIZE, locale, reply));
  return win;
}

const rowNamed = (page: Page, name: string) => page.locator(".child-list > li").filter({ hasText: name });

/** Opens the row's folder and waits for its crumb. */
async function openFolder(page: Page, name: string): Promise<void> {
  await rowNamed(page, name).first().click();
  await expect.poll(() => page.locator(".chart-crumb").last().textContent()).toBe(name);
}

const rescannedPaths = () => app.callsOf("tree_rescan_subtree").map((c) => c.args.path);
const notFound = { error: "path doesn't exist", error_reason: "not_found" } as const;

/**
 * Scans ROOT, opens its folder "photos" and rescans it to an answer without
 * it, with `failure`'s fields (and, where the folder is found gone, the root
 * measured again after it); the window.
 */
async function rescanWithoutPhotos(locale: string, rescan: string, failure: Partial<TreeReply>): Promise<TestWindow> {
  const photos = node("photos", {}, [file("b.jpg", 3 * MiB)]);
  const win = await openResults(locale, { tree: node(ROOT, {}, [file("a.bin", 5 * MiB), photos]) });
  await openFolder(win.page, "photos");
  const without = node(ROOT, {}, [file("a.bin", 5 * MiB)]);
  scriptRescans(app, { [`${ROOT}/photos`]: { tree: without, ...failure }, [ROOT]: { tree: without } });
  await win.page.getByRole("button", { name: rescan, exact: true }).click();
  return win;
}

// ROOT/Projects/Old projects/2019/assets, as scanned and once "Old projects"
// is gone.
const OLD = `${ROOT}/Projects/Old projects`;
const oldProjects = () =>
  node("Old projects", {}, [node("2019", {}, [node("assets", {}, [file("big.psd", 120 * MiB)]), file("notes.txt", 440 * MiB)])]);
const projects = (...children: TreeNode[]) => node("Projects", {}, [file("keep.bin", 30 * MiB), ...children]);
const asScanned = () => node(ROOT, {}, [file("a.bin", 5 * MiB), projects(oldProjects())]);
const withoutOld = () => node(ROOT, {}, [file("a.bin", 5 * MiB), projects()]);

describe.each(LANGUAGES)("at 700 × 560 in $code", SLOW, ({ code, locale, catalogue }) => {
  it("keeps a 250-byte name of bytes that are not text to the header's two lines, the list in view", async () => {
    const tree = node(LONG_ROOT, {}, [file("a.bin", 5 * MiB), node("photos", {}, [file("b.jpg", 3 * MiB)])]);
    const win = await openResults(locale, { tree, storage: storage({ volume_name: "" }) });
    const page = win.page;
    const name = page.locator(".storage-header .storage-name");
    // As read: without the soft hyphens a piece longer than a line is drawn with.
    const shown = async () => ((await name.textContent()) ?? "").replaceAll("\u00ad", "");
    // The shortened form keeps the start and the end of the name, and cuts no "\xFF" apart.
    await expect.poll(shown).toMatch(/^\/…\/(\\xFF){4,}…(\\xFF){4,}$/);
    // Whole on hover.
    expect(await name.getAttribute("title")).toBe(LONG_ROOT_SHOWN);
    const lines = await name.evaluate((e) => e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));
    expect(lines).toBeLessThanOrEqual(2.5);
    expect(await inView(page, ".child-list > li")).toBe(true);
    expect(await inView(page, ".results-chart-area")).toBe(true);
    await page.screenshot({ path: artifactPath(`long-name-header-${code}.png`) });
    expect(await win.problems()).toEqual([]);
  });

  it("isolates the path of the sentence for a folder no longer in the tree, left to right on one line", async () => {
    // Rescanned, the folder leaves the tree (deleted, or too small to be in the answer).
    const win = await rescanWithoutPhotos(locale, catalogue.actions.rescan, {});
    const page = win.page;
    const path = page.locator(".chart-message-text .path-pieces");
    await expect.poll(() => path.count()).toBe(1);
    expect(await path.evaluate((e) => (e as HTMLElement).innerText.replace(/\s/g, ""))).toBe(`${ROOT}/photos`);
    const facts = await path.evaluate((e) => {
      const style = getComputedStyle(e);
      const pieces = [...e.querySelectorAll(".path-piece")].map((p) => p.getBoundingClientRect());
      return {
        direction: style.direction,
        bidi: style.unicodeBidi,
        oneLine: pieces.every((p) => p.top === pieces[0].top),
        inOrder: pieces.every((p, i) => i === 0 || p.left >= pieces[i - 1].right - 0.5),
      };
    });
    expect(facts).toEqual({ direction: "ltr", bidi: "isolate", oneLine: true, inOrder: true });
    await page.screenshot({ path: artifactPath(`missing-folder-sentence-${code}.png`) });
    expect(await win.problems()).toEqual([]);
  });

  it("tells a subfolder removed since the scan once, with Back and no Retry", async () => {
    // Rescanned after it was removed: the walk finds it gone and leaves it out.
    const win = await rescanWithoutPhotos(locale, catalogue.actions.rescan, { error: "path doesn't exist", error_reason: "not_found" });
    const page = win.page;
    const message = page.locator(".chart-message");
    await expect.poll(() => message.textContent()).toContain(catalogue.errors.pathNotFound);
    // One message: nothing in a toast, no sentence of a folder merely missing, no Retry.
    expect(await page.locator(".scan-toast [role=alert]").count()).toBe(0);
    expect(await page.getByRole("button", { name: catalogue.toast.retry }).count()).toBe(0);
    expect(await page.getByText(catalogue.app.scanFailed).count()).toBe(0);
    expect(await message.locator(".link-button").count()).toBe(0);
    expect(await inView(page, ".chart-message")).toBe(true);
    await page.screenshot({ path: artifactPath(`removed-subfolder-${code}.png`) });
    await message.getByRole("button", { name: catalogue.actions.back }).click();
    await expect.poll(() => page.locator(".chart-crumb").allTextContents()).toEqual([ROOT]);
    // Gone back, nothing tells the failure again, nor offers to try it again.
    expect(await page.getByText(catalogue.app.scanFailed).count()).toBe(0);
    expect(await page.getByRole("button", { name: catalogue.toast.retry }).count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it.each([
    { start: "at the folder", back: 0, shown: `${OLD}/2019/assets`, rescans: [`${OLD}/2019/assets`, `${OLD}/2019`, OLD] },
    { start: "gone back to its parent", back: 1, shown: `${OLD}/2019`, rescans: [`${OLD}/2019`, OLD] },
  ])("tells a folder whose parent and grandparent are gone once, rescanned $start, and goes back to the nearest that exists", async ({ back, shown, rescans }) => {
    const win = await openResults(locale, { tree: asScanned() });
    const page = win.page;
    for (const name of ["Projects", "Old projects", "2019", "assets"]) await openFolder(page, name);
    const nav = page.locator(".results-nav");
    for (let i = 0; i < back; i++) await nav.getByRole("button", { name: catalogue.actions.back }).click();
    // The native side cannot pass the gone folders above the one rescanned
    // and leaves the tree as it was; "Old projects" it finds gone and takes
    // out; "Projects" it measures again.
    scriptRescans(app, {
      [`${OLD}/2019/assets`]: { tree: asScanned(), ...notFound },
      [`${OLD}/2019`]: { tree: asScanned(), ...notFound },
      [OLD]: { tree: withoutOld(), ...notFound },
      [`${ROOT}/Projects`]: { tree: withoutOld() },
    });
    await nav.getByRole("button", { name: catalogue.actions.rescan, exact: true }).click();

    const message = page.locator(".chart-message");
    await expect.poll(() => message.textContent()).toContain(catalogue.errors.pathNotFound);
    expect(rescannedPaths()).toEqual([...rescans, `${ROOT}/Projects`]);
    expect(await message.locator(".chart-message-path").getAttribute("title")).toBe(shown);
    // One message: no notice of a failure (nor Retry) or of a finish, no Rescan of a folder that is gone.
    expect(await page.locator(".scan-toast").count()).toBe(0);
    expect(await page.getByText(catalogue.app.scanFailed).count()).toBe(0);
    expect(await page.getByRole("button", { name: catalogue.toast.retry }).count()).toBe(0);
    expect(await nav.getByRole("button", { name: catalogue.actions.rescan, exact: true }).count()).toBe(0);
    await page.screenshot({ path: artifactPath(`ancestor-gone-${back}-${code}.png`) });

    // Back: to "Projects", measured again, past the folders gone.
    await message.getByRole("button", { name: catalogue.actions.back }).click();
    await expect.poll(() => page.locator(".chart-crumb").allTextContents()).toEqual([ROOT, "Projects"]);
    await expect.poll(() => page.locator(".chart-block").getAttribute("aria-busy")).toBe("false");
    expect(await rowNamed(page, "Old projects").count()).toBe(0);
    expect(await page.getByText(catalogue.app.scanFailed).count()).toBe(0);
    expect(await page.getByRole("button", { name: catalogue.toast.retry }).count()).toBe(0);
    expect(await nav.getByRole("button", { name: catalogue.actions.rescan, exact: true }).count()).toBe(1);

    // "What is this?" asks as for any folder, and shows the answer.
    const item = {
      path: `${ROOT}/Projects/keep.bin`,
      input: { i: 0, kind: "file", size: 30 * MiB },
      rule: null,
      can_mark: true,
      can_preview: false,
      last_opened: null,
      remover: null,
      answer: { what: "A kept file", remove_in: "" },
    };
    app.answer("ai_insights", { items: [item], available: true });
    await rowNamed(page, "keep.bin").focus();
    await page.keyboard.press("?");
    await expect.poll(() => page.locator(".explanation-what").textContent()).toBe("A kept file");
    expect(await win.problems()).toEqual([]);
  });

  it("speaks of one marked item in the singular, of two in the plural, and offers no unreadable folder", async () => {
    const tree = node(ROOT, {}, [
      file("big.iso", 50 * MiB),
      file("small.iso", 20 * MiB),
      node("lost+found", { unreadable: true, unreadable_count: 1 }),
    ]);
    const win = await openResults(locale, { tree });
    const page = win.page;
    const mark = (name: string) => rowNamed(page, name).locator(".mark-button");
    const trash = catalogue.trash;

    // The folder that could not be read: not offered, and told why.
    const unreadable = mark("lost+found");
    await rowNamed(page, "lost+found").hover();
    await expect.poll(() => unreadable.getAttribute("class")).not.toContain("can-mark");
    expect(await unreadable.getAttribute("class")).toContain("blocked");

    const confirmText = async (marked: string[]) => {
      for (const name of marked) {
        await rowNamed(page, name).hover();
        await expect.poll(() => mark(name).getAttribute("class")).toContain("can-mark");
        await mark(name).click();
      }
      await page.locator(".trash-bar").getByRole("button", { name: trash.moveButton }).click();
      const dialog = page.getByRole("dialog");
      await expect.poll(() => dialog.count()).toBe(1);
      const text = (await dialog.textContent()) ?? "";
      await page.keyboard.press("Escape");
      await expect.poll(() => dialog.count()).toBe(0);
      return text;
    };
    const one = await confirmText(["big.iso"]);
    await page.screenshot({ path: artifactPath(`confirm-one-${code}.png`) });
    expect(one).toContain(trash.confirmWhat_one);
    expect(one).toContain(trash.confirmSpace_one.slice(0, trash.confirmSpace_one.indexOf("{{size}}")));
    const two = await confirmText(["small.iso"]);
    const plural = "confirmWhat_two" in trash ? trash.confirmWhat_two : trash.confirmWhat_other;
    expect(two).toContain(plural);
    expect(two).not.toContain(trash.confirmWhat_one);
    expect(await win.problems()).toEqual([]);
  });

  it("titles the folder picker with what it is for", async () => {
    app = await TestApp.start({ viewport: SIZE, locale, reducedMotion: "reduce" });
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("plugin:dialog|open", null);
    const win = await app.open();
    await win.page.locator(".target-other").click();
    await app.waitForCall("plugin:dialog|open", 1);
    expect(app.callsOf("plugin:dialog|open")[0].args).toMatchObject({ options: { directory: true, title: catalogue.start.pickerTitle } });
    expect(await win.problems()).toEqual([]);
  });

  it("times an administrator scan from when root runs, not from the password prompt", async () => {
    const locked = node("Locked", { unreadable: true, unreadable_count: 1 });
    app = await TestApp.start({ viewport: SIZE, locale, reducedMotion: "reduce" });
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ tree: node(ROOT, { unreadable_count: 1 }, [file("a.bin", 5 * MiB), locked]) }));
    const win = await app.open({ fakeClock: true });
    const page = win.page;
    page.setDefaultTimeout(15_000);
    await page.locator(".start-scan").click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    await openFolder(page, "Locked");
    app.hold("measure_admin_only");
    await page.getByRole("button", { name: catalogue.unreadable.scanAsAdmin }).click();
    const call = await app.nextHeld("measure_admin_only");
    // Four seconds at the password prompt, then 1.4 s of measuring.
    await page.clock.runFor(4_000);
    await app.emit("admin-scan-running");
    await page.clock.runFor(1_400);
    app.answer("tree_get", treeReply({ tree: node(ROOT, {}, [file("a.bin", 5 * MiB), node("Locked", {}, [file("s.db", MiB)])]) }));
    call.resolve(null);
    const rescans = () =>
      app.analyticsEvents().filter((e) => e.name === "scan_finished" && e.properties.kind === "rescan").map((e) => e.properties.duration_ms);
    await expect.poll(rescans).toEqual([1_400]);
    expect(await win.problems()).toEqual([]);
  });
});
