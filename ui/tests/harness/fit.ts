// The survey of every screen in one language at one window size, shared by
// tests/fit.page.ts (700 × 560) and tests/fit-large.page.ts (1920 × 1200):
// the start screen, the results with a long name, an Arabic name and a
// marked item (so the marked-items bar shows), the confirmation of a move,
// its result (with a refused item) and the settings page. On each: no control is cut by the window
// or by the box that holds it, no text runs out of its element (unless the
// element shortens it with an ellipsis and carries the whole text in its
// title), and no button's label breaks onto a second line. Screenshots of
// every screen are kept as artefacts.
import { expect } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, type TestWindow } from "./app";
import { file, node, storage, treeReply } from "./fixtures";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
// A folder deep enough that its path, the sidebar header's name when no
// volume is named, takes more than two lines in the narrow sidebar.
const ROOT = "/home/ann/Documents/Projects/2024/clients/north-east-region/quarterly-reports/archive";
const LONG_NAME = "A_really_long_file_name_that_keeps_going_and_going_2024_final_FINAL_v3_copy.bin";
const ARABIC_NAME = "مستندات عربية";

function tree() {
  return node(ROOT, { self_size: 900 * MiB, files_size: 900 * MiB, file_count: 100_000 }, [
    node(ARABIC_NAME, {}, [file("تقرير.pdf", 6 * GiB), file("صور.zip", 3 * GiB)]),
    node("Videos", {}, [file("holiday.mp4", 5 * GiB), file("wedding.mov", 3 * GiB)]),
    file(LONG_NAME, 4 * GiB),
    node("Projects", {}, [node("node_modules", {}, [file("bundle.js", 2 * GiB)])]),
    file("backup.tar", 1.5 * GiB),
  ]);
}

/**
 * What is wrong with the layout of the page as it stands: controls cut by the
 * window or by a box that clips them, text that runs out of its element
 * without an ellipsis and a title, kit buttons whose label wraps.
 */
export function fitProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const problems: string[] = [];
    const name = (el: Element) => {
      const label = el.getAttribute("aria-label") ?? (el.textContent ?? "").trim().slice(0, 40);
      return `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""} "${label}"`;
    };
    const shown = (el: Element) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      for (let e: Element | null = el; e; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
        // Text for assistive technology only: clipped away on purpose.
        if (s.position === "absolute" && s.clip !== "auto") return false;
      }
      return true;
    };
    const scrolls = (el: Element, axis: "x" | "y") => {
      const s = getComputedStyle(el);
      const overflow = axis === "x" ? s.overflowX : s.overflowY;
      if (overflow !== "auto" && overflow !== "scroll") return false;
      return axis === "x" ? el.scrollWidth > el.clientWidth + 1 : el.scrollHeight > el.clientHeight + 1;
    };
    const clips = (el: Element, axis: "x" | "y") => {
      const s = getComputedStyle(el);
      const overflow = axis === "x" ? s.overflowX : s.overflowY;
      return overflow !== "visible";
    };
    const root = document.scrollingElement ?? document.documentElement;
    const controls = document.querySelectorAll<HTMLElement>(
      "button, a[href], input, select, textarea, [role=button], [role=tab], [role=separator][tabindex], [tabindex='0']",
    );
    for (const el of controls) {
      if (!shown(el)) continue;
      const r = el.getBoundingClientRect();
      let reachableX = false;
      let reachableY = false;
      for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
        const box = a.getBoundingClientRect();
        // The box's inside: its client area (borders off, scroll bars off).
        const left = box.left + a.clientLeft;
        const top = box.top + a.clientTop;
        const inside = { left, top, right: left + a.clientWidth, bottom: top + a.clientHeight };
        for (const axis of ["x", "y"] as const) {
          if (!clips(a, axis)) continue;
          if (scrolls(a, axis)) {
            if (axis === "x") reachableX = true;
            else reachableY = true;
            continue;
          }
          const [lo, hi, min, max] = axis === "x" ? [r.left, r.right, inside.left, inside.right] : [r.top, r.bottom, inside.top, inside.bottom];
          if (lo < min - 1 || hi > max + 1) problems.push(`${name(el)} is cut by ${name(a)} (${axis})`);
        }
      }
      const pageScrollsX = root.scrollWidth > innerWidth + 1;
      const pageScrollsY = root.scrollHeight > innerHeight + 1;
      if (!reachableX && !pageScrollsX && (r.left < -1 || r.right > innerWidth + 1)) {
        problems.push(`${name(el)} runs out of the window: x ${Math.round(r.left)} to ${Math.round(r.right)} of ${innerWidth}`);
      }
      if (!reachableY && !pageScrollsY && (r.top < -1 || r.bottom > innerHeight + 1)) {
        problems.push(`${name(el)} runs out of the window: y ${Math.round(r.top)} to ${Math.round(r.bottom)} of ${innerHeight}`);
      }
    }
    // Text wider than its element, unless the element scrolls, or shortens
    // it with an ellipsis and carries the whole text in a title.
    for (const el of document.body.querySelectorAll<HTMLElement>("*")) {
      if (el instanceof SVGElement || el.clientWidth === 0 || !shown(el)) continue;
      if (el.scrollWidth <= el.clientWidth + 1) continue;
      if (scrolls(el, "x")) continue;
      const s = getComputedStyle(el);
      if (s.textOverflow === "ellipsis" && s.overflowX !== "visible") {
        const text = (el.textContent ?? "").trim();
        const tipped = el.closest("[title],[data-tip]");
        const titled = tipped?.getAttribute("title") ?? tipped?.getAttribute("data-tip") ?? "";
        if (text !== "" && titled.includes(text)) continue;
        problems.push(`${name(el)} shortens its text but has no title with all of it`);
        continue;
      }
      // A box that does not clip, with a child that stands out of it (the
      // sidebar's resize handle): nothing is cut, the child is judged itself.
      const box = el.getBoundingClientRect();
      const outside = (c: Element) => {
        const r = c.getBoundingClientRect();
        return r.right > box.right + 1 || r.left < box.left - 1;
      };
      if (s.overflowX === "visible" && [...el.children].some(outside)) continue;
      problems.push(`${name(el)}: its text is cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    // A path breaks onto a new line only at a separator: a component that
    // takes more than one line must be longer than the line on its own.
    for (const piece of document.querySelectorAll<HTMLElement>(".path-piece")) {
      if (!shown(piece) || !piece.parentElement) continue;
      // The lines it stands on: those of the path's box, or of the box around an inline path.
      let lineBox: HTMLElement = piece.parentElement;
      while (lineBox.parentElement && getComputedStyle(lineBox).display === "inline") lineBox = lineBox.parentElement;
      const s = getComputedStyle(piece);
      const line = parseFloat(s.lineHeight) || 1.5 * parseFloat(s.fontSize);
      if (piece.getBoundingClientRect().height < 1.5 * line) continue;
      const probe = document.createElement("span");
      probe.style.cssText = "position: fixed; left: 0; top: 0; visibility: hidden; white-space: nowrap";
      probe.style.font = s.font;
      probe.style.letterSpacing = s.letterSpacing;
      probe.textContent = (piece.textContent ?? "").replace(/\u00ad/g, "");
      document.body.append(probe);
      const width = probe.getBoundingClientRect().width;
      probe.remove();
      if (width <= lineBox.clientWidth + 1) problems.push(`${name(piece)} breaks inside a name that fits its line`);
    }
    // A kit button's label stays on one line.
    for (const el of document.querySelectorAll<HTMLElement>(".kit-button")) {
      if (!shown(el)) continue;
      const tops = new Set<number>();
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(t);
        for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
      }
      if (tops.size > 1) problems.push(`${name(el)}: its label breaks onto ${tops.size} lines`);
    }
    return [...new Set(problems)];
  });
}

/**
 * The start screen's actions, "Another folder…" and Scan (and Cancel when
 * there is a result to go back to), are whole inside the window as it
 * opens, without scrolling the screen: only the list of volumes scrolls.
 */
async function expectInWindow(page: Page, size: { width: number; height: number }, tag: string) {
  expect(await page.locator(".start-screen").evaluate((e) => e.scrollTop), `start screen scrolled at ${tag}`).toBe(0);
  for (const selector of [".target-other", ".start-scan", ".start-cancel"]) {
    const control = page.locator(selector);
    if ((await control.count()) === 0) continue;
    const box = (await control.boundingBox())!;
    const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height;
    expect(inside, `${selector} at ${tag}: ${JSON.stringify(box)}`).toBe(true);
  }
}

/**
 * The sidebar header names the scan root by its path on at most two lines,
 * shortened in the middle, the whole path in its title; the sidebar takes a
 * share of a wide window.
 */
async function expectHeaderPath(page: Page, size: { width: number; height: number }) {
  const header = await page.locator(".storage-name").evaluate((e) => {
    const s = getComputedStyle(e);
    const line = parseFloat(s.lineHeight) || 1.5 * parseFloat(s.fontSize);
    const lines = Math.round(e.getBoundingClientRect().height / line);
    // As read: without the soft hyphens the pieces are drawn with.
    const text = (e.textContent ?? "").replace(/\u00ad/g, "");
    // Each line ends at a separator: every piece stands whole on one line.
    const pieces = [...e.querySelectorAll(".path-piece")].map((p) => p.getBoundingClientRect().height);
    const whole = pieces.every((h) => h < 1.5 * line);
    return { lines, text, whole, title: e.getAttribute("title"), scrolls: e.scrollHeight > e.clientHeight + 1 };
  });
  expect(header.title).toBe(ROOT);
  expect(header.lines).toBeGreaterThan(0);
  expect(header.lines).toBeLessThanOrEqual(2);
  expect(header.whole, "a component broken inside").toBe(true);
  expect(header.scrolls, "lines beyond the second").toBe(false);
  expect(header.text.endsWith("archive"), header.text).toBe(true);
  const sidebar = await page.locator(".results-sidebar-box").evaluate((e) => e.getBoundingClientRect().width);
  expect(sidebar).toBe(Math.round(Math.min(Math.max(0.3 * size.width, 420), 640, size.width - 320)));
}

/**
 * The chart's breadcrumb shows the root's whole path where the chart area
 * has room for it, and otherwise uses the room it has; the chart's centre
 * draws nothing smaller than the page's smallest text (11 px).
 */
async function expectCrumbAndCentre(page: Page) {
  const crumb = await page.evaluate(() => {
    const text = document.querySelector<HTMLElement>(".chart-crumb-root .path-text")!;
    const area = document.querySelector<HTMLElement>(".results-chart-area")!;
    const s = getComputedStyle(area);
    // The breadcrumbs may take the area's content width less their 12 px margins.
    const room = area.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - 24;
    const probe = document.createElement("span");
    probe.style.cssText = "position: fixed; left: 0; top: 0; visibility: hidden; white-space: pre";
    probe.style.font = getComputedStyle(text).font;
    document.body.append(probe);
    const width = (t: string) => {
      probe.textContent = t;
      return probe.getBoundingClientRect().width;
    };
    const whole = width(text.title);
    const shownWidth = width(text.textContent ?? "");
    const oneChar = width("m");
    probe.remove();
    return { title: text.title, shown: text.textContent, room, whole, shownWidth, oneChar };
  });
  if (crumb.whole <= crumb.room - 4) expect(crumb.shown, JSON.stringify(crumb)).toBe(crumb.title);
  else expect(crumb.shownWidth, JSON.stringify(crumb)).toBeGreaterThan(crumb.room - 3 * crumb.oneChar);
  const centre = await page.evaluate(() =>
    [...document.querySelectorAll<SVGTextElement>(".sunburst-centre-name, .sunburst-centre-size")]
      .filter((t) => getComputedStyle(t).display !== "none")
      .map((t) => parseFloat(getComputedStyle(t).fontSize)),
  );
  expect(centre.length).toBeGreaterThan(0);
  for (const px of centre) expect(px).toBeGreaterThanOrEqual(11);
}

async function check(win: TestWindow, screen: string, tag: string) {
  await win.finishAnimations();
  await win.page.screenshot({ path: artifactPath(`fit-${screen}-${tag}.png`) });
  expect(await fitProblems(win.page), `${screen} at ${tag}`).toEqual([]);
}

/** Goes through every screen in `code` at `size`; the app it started is handed to `started` at once, for closing. */
export async function surveyScreens(code: string, size: { width: number; height: number }, started: (app: TestApp) => void) {
  const tag = `${code}-${size.width}x${size.height}`;
  const app = await TestApp.start({ viewport: size, reducedMotion: "reduce" });
  started(app);
  app.answer("volumes_list", [
    { name: "Root", path: "/", total_bytes: 512 * GiB, free_bytes: 200 * GiB },
    { name: "Backup drive with a long label", path: "/media/ann/Backup", total_bytes: 2000 * GiB, free_bytes: 1500 * GiB },
  ]);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("tree_initialize", null);
  app.answer("tree_get", treeReply({ tree: tree(), storage: storage({ volume_name: "" }) }));
  app.answer("trash_check", null);
  app.answer("item_actions", { can_preview: false, managed_by: null });
  app.answer("request_review", null);
  app.answer("set_app_theme", null);
  app.answer("update_settings_menu", null);
  app.answer("plugin:window|hide", null);
  const win = await app.open({ storage: { i18nextLng: code } });
  const page = win.page;
  page.setDefaultTimeout(15_000);

  // Start screen.
  await expect.poll(() => page.locator(".target-row").count()).toBeGreaterThan(0);
  await check(win, "start", tag);
  await expectInWindow(page, size, tag);

  // Results, with one item marked: the marked-items bar shows.
  await page.evaluate((p) => {
    (window as unknown as Record<string, unknown>).__TESSARINE_E2E_PICK_FOLDER__ = () => p;
  }, ROOT);
  await page.locator(".target-row").last().click();
  await page.locator(".start-scan").click();
  await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
  // Off the chart: the pointer left where Scan was could rest on an arc, and
  // the sidebar would describe that item instead of listing the folder.
  await page.mouse.move(1, 1);
  await expect.poll(() => page.locator(".child-list > li").count()).toBeGreaterThan(0);
  const longRow = page.locator(".child-row").filter({ hasText: "A_really" });
  await longRow.hover();
  await longRow.locator(".mark-button").click();
  const bar = page.locator(".trash-bar");
  await bar.waitFor();
  await page.mouse.move(size.width - 2, size.height - 2);
  await check(win, "results", tag);
  await expectHeaderPath(page, size);
  await expectCrumbAndCentre(page);

  // The main action of the bar is whole and inside the window.
  const move = bar.locator(".kit-button-danger");
  const box = (await move.boundingBox())!;
  expect(box.x >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height, `move button ${JSON.stringify(box)}`).toBe(true);

  // Confirmation.
  await move.click();
  await page.getByRole("dialog").waitFor();
  await check(win, "confirm", tag);

  // Result of the move.
  // One refused by the system: its kind in the page's language, the system's words under it;
  // the long name, which breaks inside with its mark.
  app.answer("trash_items", {
    trashed: [`${ROOT}/${ARABIC_NAME}`],
    trashed_bytes: 9 * GiB,
    failed: [{ path: `${ROOT}/${LONG_NAME}`, reason: { code: "error", message: "Permission denied (os error 13)", kind: "permission_denied" } }],
  });
  await page.getByRole("dialog").getByRole("button").last().click();
  await page.locator("#trash-result-title").waitFor();
  await check(win, "result", tag);

  // Settings page.
  const settings = await app.open({ label: "settings", path: "/index.html?settings" });
  await settings.page.locator(".settings-footer .kit-button").waitFor();
  await check(settings, "settings", tag);

  expect(await win.problems()).toEqual([]);
  expect(await settings.problems()).toEqual([]);
}
