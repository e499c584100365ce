// The built page (ui/dist) in Chromium as the benchmarks load it: served
// from the root of a fake origin under the application's content security
// policy, with a scripted bridge in place of the native side. Shared by
// chart-zoom.mjs and tree-answers.mjs.
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";

export const ORIGIN = "http://tessarine.test";
const MIME = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

/** Serves the files of `dist` to every page of the browser context. */
export async function servePage(context, dist) {
  await context.route(`${ORIGIN}/**`, (route) => {
    const pathname = new URL(route.request().url()).pathname;
    const file = join(dist, normalize(pathname === "/" ? "/index.html" : pathname));
    if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404, body: "not found" });
    return route.fulfill({
      status: 200,
      headers: {
        "content-type": MIME[extname(file)] ?? "application/octet-stream",
        "content-security-policy": "default-src 'self'",
      },
      body: readFileSync(file),
    });
  });
}

/**
 * Runs in the page before its scripts (`context.addInitScript(installBridge,
 * answers)`): the scripted native side. `tree_get` hands out `answers` in
 * order and then keeps giving the last; the last is followed by
 * `scan-finished`, as the native side sends it. Each answer marks
 * "bench:answer" once the page has it: what follows, until the next, is the
 * page's work on it. The few other commands the start screen and the results
 * view ask for answer as on a machine without volumes.
 */
export function installBridge(answers) {
  let next = 0;
  const listeners = new Set();
  const known = {
    tree_initialize: () => null,
    volumes_list: () => [],
    is_sandboxed: () => false,
    analytics_track: () => null,
    scan_progress_bytes: () => 0,
    ai_exclusions: () => [],
    tree_get: () => {
      const index = next++;
      setTimeout(() => performance.mark("bench:answer", { detail: index }), 0);
      if (index === answers.length - 1) {
        setTimeout(() => {
          for (const entry of listeners) {
            if (entry.event === "scan-finished") entry.handler({ event: "scan-finished", payload: null });
          }
        }, 0);
      }
      return answers[Math.min(index, answers.length - 1)];
    },
  };
  class Channel {
    static next = 1;
    constructor() {
      this.id = Channel.next++;
      this.onmessage = () => {};
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }
  window.__TESSARINE__ = {
    label: "main",
    // Answers arrive as the native side delivers them: as new objects.
    invoke: (command, args = {}) =>
      Object.hasOwn(known, command)
        ? Promise.resolve(structuredClone(known[command](args)))
        : Promise.reject(`unknown command ${command}`),
    listen: (event, handler) => {
      const entry = { event, handler };
      listeners.add(entry);
      return Promise.resolve(() => listeners.delete(entry));
    },
    emit: () => Promise.resolve(),
    emitTo: () => Promise.resolve(),
    Channel,
  };
}
