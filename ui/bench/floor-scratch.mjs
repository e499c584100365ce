// Smoothness of the radial chart, measured in Debian's Chromium:
//   - layout of a 20,000-node tree (goal: median at most 10 ms);
//   - frame times while zooming a chart of about 1,500 visible arcs
//     (goal: median at most 16 ms).
// Usage, inside ui/: node bench/chart-smoothness.mjs
// Builds bench/floor-scratch.html with Vite into a temporary folder,
// serves it to Chromium on a fake origin and prints the figures as JSON.
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const benchDir = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), "tessarine-chart-bench-"));
const ORIGIN = "http://chart-bench.test";
const headed = process.argv.includes("--headed");

try {
  await build({
    configFile: false,
    root: benchDir,
    logLevel: "warn",
    build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(benchDir, "floor-scratch.html") } },
  });

  const browser = await chromium.launch({
    executablePath: process.env.TESSARINE_CHROMIUM ?? "/usr/bin/chromium",
    headless: !headed,
    args: ["--no-sandbox", "--disable-dev-shm-usage", ...(process.env.EXTRA_ARGS ? process.env.EXTRA_ARGS.split(" ") : [])],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 1000 } });
    await page.route(`${ORIGIN}/**`, (route) => {
      const rel = normalize(new URL(route.request().url()).pathname).replace(/^\/+/, "");
      const file = join(out, rel);
      if (!file.startsWith(out) || !existsSync(file)) return route.fulfill({ status: 404, body: "not found" });
      const type = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" }[extname(file)] ?? "application/octet-stream";
      return route.fulfill({ status: 200, headers: { "content-type": type }, body: readFileSync(file) });
    });
    await page.goto(`${ORIGIN}/floor-scratch.html${process.env.BENCH_Q ?? ""}`);
    await page.waitForFunction(() => window.__chartBench !== undefined, null, { timeout: 120_000 });
    const result = await page.evaluate(() => window.__chartBench);
    const chromiumVersion = browser.version();
    console.log(JSON.stringify({ chromium: chromiumVersion, ...result }, null, 2));
    if (result.error) process.exitCode = 1;
  } finally {
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
