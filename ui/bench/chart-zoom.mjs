// Zoom frames of the chart in the built page (ui/dist) in Debian's Chromium,
// with the same tree and the same measurement (bench/chart_zoom.js) as the
// real window's `zoom` part of bench/window_bench.py, so the two browsers
// can be set side by side.
//
// Usage, inside ui/ after `npx vite build`:
//   python3 ../bench/window_bench.py TREE --parts zoom --reply-out /tmp/zoom.json
//   node bench/chart-zoom.mjs /tmp/zoom.json [--rounds R] [--width W --height H]
//                             [--dist DIR]   (another build of the page)
// The file holds the tree's `tree_get` answer and the folder to zoom into.
// A bridge in the page answers `tree_get` with it and the few other commands
// the results view needs; the page starts a scan from its start screen as a
// user does. Prints one JSON line.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";

import { installBridge, ORIGIN, servePage } from "./built-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ZOOM_SCRIPT = join(here, "..", "..", "bench", "chart_zoom.js");

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    rounds: { type: "string", default: "5" },
    // The real window's page size (its default window less the menu bar).
    width: { type: "string", default: "900" },
    height: { type: "string", default: "610" },
    dist: { type: "string", default: join(here, "..", "dist") },
  },
});
const DIST = resolve(values.dist);
if (positionals.length !== 1) throw new Error("usage: node bench/chart-zoom.mjs REPLY.json [--rounds R]");
const { reply, target } = JSON.parse(readFileSync(positionals[0], "utf8"));

const browser = await chromium.launch({
  executablePath: process.env.TESSARINE_CHROMIUM ?? "/usr/bin/chromium",
  // As the page tests launch it.
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
try {
  const context = await browser.newContext({ viewport: { width: Number(values.width), height: Number(values.height) } });
  await servePage(context, DIST);
  await context.addInitScript(installBridge, [reply]);
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/index.html`);
  await page.locator(".start-scan").click();
  await page.locator(".start-screen").waitFor({ state: "detached" });
  await page.waitForFunction((n) => document.querySelectorAll("path.arc").length >= n, reply.tree ? 10 : 0);
  // Off the chart: an arc under the pointer would be lifted.
  await page.mouse.move(1, 1);
  await page.waitForTimeout(1500);
  const body = readFileSync(ZOOM_SCRIPT, "utf8");
  const result = await page.evaluate(
    `new Promise((done) => (function () {\n${body}\n})(${JSON.stringify(target)}, ${Number(values.rounds)}, done))`,
  );
  if (result && result.error) throw new Error(result.error);
  console.log(JSON.stringify({ chromium: browser.version(), zoom: result }));
} finally {
  await browser.close();
}
