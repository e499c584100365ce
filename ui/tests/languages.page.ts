// The main screens in each of the 14 languages: every text comes from the
// language's table (no raw key shows), Arabic lays out right to left, and one
// screenshot per language is kept as a test artefact.
import { afterEach, describe, expect, it } from "vitest";

import en from "../locales/en/translation.json";
import { LANGUAGE_CODES } from "../src/i18n/languages";
import { TestApp, artifactPath } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

// Every key of the catalogue without its context and plural suffixes: the
// text a view would show if a lookup found nothing.
const KEYS = (() => {
  const out = new Set<string>();
  const walk = (o: Record<string, unknown>, prefix: string) => {
    for (const [k, v] of Object.entries(o)) {
      if (v !== null && typeof v === "object" && !Array.isArray(v)) walk(v as Record<string, unknown>, `${prefix}${k}.`);
      else out.add((prefix + k).replace(/(_(windows|mac))?(_(zero|one|two|few|many|other))?$/, ""));
    }
  };
  walk(en, "");
  return [...out];
})();

const tree = () =>
  node("/home/ann/Projects", { self_size: 300 * 2 * MiB, files_size: 300 * 2 * MiB, file_count: 100_000 }, [
    node("video", {}, [file("holiday.mp4", 3 * GiB), file("wedding.mov", 2 * GiB)]),
    node("node_modules", {}, [file("bundle.js", 400 * MiB)]),
    file("backup.tar", 1.5 * GiB),
  ]);

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

describe("the main screens in every language", { timeout: 60_000 }, () => {
  it.each(LANGUAGE_CODES)("%s", async (code) => {
    app = await TestApp.start({ viewport: { width: 1200, height: 760 }, reducedMotion: "reduce" });
    app.answer("volumes_list", [{ name: "/", path: "/", total_bytes: 512 * GiB, free_bytes: 200 * GiB }]);
    app.answer("is_sandboxed", false);
    app.answer("plugin:app|version", "1.0.2");
    app.answer("tree_initialize", null);
    app.answer("open_path", null);
    app.answer("tree_get", treeReply({ tree: tree(), storage: storage({ volume_name: "/" }) }));
    const win = await app.open({ storage: { i18nextLng: code } });
    const page = win.page;
    page.setDefaultTimeout(8_000);

    const rawKeys = () =>
      page.evaluate((keys) => {
        const shown = [document.body.innerText];
        for (const el of document.querySelectorAll("[aria-label],[title],[placeholder]")) {
          for (const a of ["aria-label", "title", "placeholder"]) shown.push(el.getAttribute(a) ?? "");
        }
        const text = shown.join("\n");
        return keys.filter((k) => text.includes(k));
      }, KEYS);

    expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual([
      code,
      code === "ar" ? "rtl" : "ltr",
    ]);
    await expect.poll(() => page.locator(".target-row").count()).toBeGreaterThan(0);
    expect(await rawKeys()).toEqual([]);
    await page.screenshot({ path: artifactPath(`language-start-${code}.png`) });

    await page.locator(".start-scan").click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    await page.mouse.move(1, 1);
    await expect.poll(() => page.locator(".child-list > li").count()).toBeGreaterThan(0);
    await win.finishAnimations();
    expect(await rawKeys()).toEqual([]);
    if (code === "ar") {
      // The sidebar stands on the right and its rows read from the right.
      const sidebar = (await page.locator(".results-sidebar-box").boundingBox())!;
      expect(Math.round(sidebar.x + sidebar.width)).toBe(1200);
      expect(await page.locator(".child-list").evaluate((e) => getComputedStyle(e).direction)).toBe("rtl");
      // Paths still read left to right: the leading "/" stands left of the rest.
      const slashFirst = (selector: string) =>
        page.locator(selector).first().evaluate((el) => {
          const range = document.createRange();
          const text = el.firstChild!;
          const at = (i: number) => (range.setStart(text, i), range.setEnd(text, i + 1), range.getBoundingClientRect().x);
          return at(0) < at(1);
        });
      expect(await slashFirst(".chart-crumb-root .path-text")).toBe(true);
      expect(await slashFirst(".sunburst-centre-name")).toBe(true);
    }
    await page.screenshot({ path: artifactPath(`language-results-${code}.png`) });

    // Counts are written as the language writes numbers: "100,000 files" in
    // English, "100.000 Dateien" in German.
    const grouped = await page.evaluate((c) => new Intl.NumberFormat(c).format(100_000), code);
    expect(grouped).not.toBe("100000");
    expect(await page.locator(".group-count").textContent()).toContain(grouped);
    if (code === "en") expect(await page.locator(".group-count").textContent()).toBe(" · 100,000 files");
    if (code === "de") expect(await page.locator(".group-count").textContent()).toBe(" · 100.000 Dateien");

    // The hiding hint names the key as the language's keyboards label it.
    await page.locator(".sidebar-tab").nth(2).click();
    const hint = await page.locator(".hidden-methods li").first().textContent();
    expect(hint).toMatch(code === "de" ? /^Strg \+ / : /^Ctrl /);
    expect(await win.problems()).toEqual([]);
  });
});
