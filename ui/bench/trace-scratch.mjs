import { mkdtempSync, readFileSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
const benchDir = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), "tcb-"));
await build({ configFile: false, root: benchDir, logLevel: "warn", build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(benchDir, "chart-smoothness.html") } } });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-dev-shm-usage"] });
const page = await browser.newPage({ viewport: { width: 1000, height: 1000 } });
await page.route(`http://x.test/**`, (route) => {
  const rel = normalize(new URL(route.request().url()).pathname).replace(/^\/+/, "");
  const file = join(out, rel);
  if (!existsSync(file)) return route.fulfill({ status: 404, body: "" });
  const type = { ".html": "text/html", ".js": "text/javascript" }[extname(file)] ?? "application/octet-stream";
  return route.fulfill({ status: 200, headers: { "content-type": type }, body: readFileSync(file) });
});
await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "blink.user_timing"] });
await page.goto(`http://x.test/chart-smoothness.html${process.env.BENCH_Q ?? ""}`);
await page.waitForFunction(() => window.__chartBench !== undefined, null, { timeout: 120000 });
const buf = await browser.stopTracing();
const trace = JSON.parse(buf.toString());
const sums = new Map();
for (const e of trace.traceEvents) {
  if (e.ph === "X" && e.dur) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
}
console.log([...sums].sort((a, b) => b[1] - a[1]).slice(0, 30).map(([n, d]) => `${d.toFixed(0).padStart(8)} ${n}`).join("\n"));
await browser.close();
rmSync(out, { recursive: true, force: true });
