import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

// Page-test workers: each drives one Chromium whose renderers want a core or
// more of their own while a page loads, so more workers than half the cores
// only make every test slower, and past four the run gets no shorter.
// TESSARINE_PAGE_WORKERS sets the count for a machine that needs another.
const PAGE_WORKERS =
  Number(process.env.TESSARINE_PAGE_WORKERS) || Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));

// The language tables travel in the script as JSON text (src/i18n/index.ts),
// without their files' indentation (a tenth of their size).
const compactLanguageTables: Plugin = {
  name: "compact-language-tables",
  enforce: "pre",
  load(id) {
    const [file, query] = id.split("?");
    if (query !== "raw" || !/[\\/]locales[\\/][^\\/]+[\\/]translation\.json$/.test(file)) return null;
    return `export default ${JSON.stringify(JSON.stringify(JSON.parse(readFileSync(file, "utf8"))))};`;
  },
};

// One page, one script, one stylesheet and the font files, all under /assets/
// with content-hashed names. The page is served from the root of the
// application's own scheme under a policy of `default-src 'self'`, so nothing
// may be inlined: no data: URLs for small assets, no inline script.
export default defineConfig({
  plugins: [react(), compactLanguageTables],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["src/**/*.test.{ts,tsx}"],
          environment: "node",
          // A guard against a hang: the largest cases (thousands of arcs) take
          // a second alone and several when every core is busy.
          testTimeout: 30_000,
        },
      },
      {
        extends: true,
        test: {
          name: "page",
          include: ["tests/**/*.page.ts"],
          environment: "node",
          maxWorkers: PAGE_WORKERS,
          // A worker runs its files one after another in one process, so the
          // harness keeps one browser for all of them (tests/harness/app.ts).
          isolate: false,
          // After the unit tests when both projects run in one `vitest run`.
          sequence: { groupOrder: 1 },
          // Guards against a hang, not speed limits: a test takes 1 to 5 s
          // alone, and over a minute with four browsers beside builds and
          // other suites on every core (load 70 on 8 cores). Waits inside
          // tests are on events and the fake clock.
          testTimeout: 180_000,
          hookTimeout: 180_000,
          // Passing polls return at once.
          expect: { poll: { timeout: 10_000 } },
        },
      },
    ],
  },
});
