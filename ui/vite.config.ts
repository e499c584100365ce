import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// One page, one script, one stylesheet and the font files, all under /assets/
// with content-hashed names. The page is served from the root of the
// application's own scheme under a policy of `default-src 'self'`, so nothing
// may be inlined: no data: URLs for small assets, no inline script.
export default defineConfig({
  plugins: [react()],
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
        },
      },
      {
        extends: true,
        test: {
          name: "page",
          include: ["tests/**/*.page.ts"],
          environment: "node",
          testTimeout: 20_000,
          hookTimeout: 30_000,
          // Generous for a loaded two-core machine; passing polls return at once.
          expect: { poll: { timeout: 5_000 } },
        },
      },
    ],
  },
});
