// Page-test harness: the built page (ui/dist) in Debian's Chromium, served
// from the root of a fake origin under the application's content security
// policy, with a scripted bridge in place of the native side. See
// ui/tests/README.md for how to use it.
import { readFile } from "node:fs/promises";
import { existsSync, mkdirSync } from "node:fs";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

import { installScriptedBridge, installViolationRecorder } from "./bridge-script";

export const ORIGIN = "http://tessarine.test";
export const CONTENT_SECURITY_POLICY = "default-src 'self'";
const DIST = fileURLToPath(new URL("../../dist/", import.meta.url));
const FIXTURES = fileURLToPath(new URL("../../dist-fixtures/", import.meta.url));
const CHROMIUM = process.env.TESSARINE_CHROMIUM ?? "/usr/bin/chromium";

/**
 * Where the fake clock (`open({ fakeClock: true })`) stands when the page's
 * first script runs: a fixed instant, so that nothing a test sees depends on
 * the day or on how long the machine took to get there. Epoch milliseconds.
 */
export const FAKE_CLOCK_TIME = Date.UTC(2026, 2, 2, 9, 0, 0);
// The clock is installed this long before FAKE_CLOCK_TIME and paused at it
// before the page loads: the blank page the clock is installed in lets it run
// on its own meanwhile, and the pause must still lie ahead of it then.
const FAKE_CLOCK_LEAD_MS = 60 * 60 * 1000;

/**
 * One Chromium for every test of a worker process (a page-test worker runs
 * several files one after another; see vite.config.ts). Each `TestApp` gets a
 * browser context of its own on it. The browser ends with the worker:
 * Playwright kills what it launched when the process exits.
 */
let sharedBrowser: Promise<Browser> | undefined;
function workerBrowser(): Promise<Browser> {
  const launch = () =>
    chromium.launch({
      executablePath: CHROMIUM,
      // Tests run as root, where Chromium's sandbox cannot start.
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    });
  sharedBrowser = (sharedBrowser ?? launch()).then(
    (browser) => (browser.isConnected() ? browser : launch()),
    () => launch(),
  );
  return sharedBrowser;
}

const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

/** One recorded invoke of a window's bridge. */
export interface Call {
  label: string;
  command: string;
  args: Record<string, unknown>;
}

/** A failure answer: `throw fail("path doesn't exist")` inside a handler, or return it. */
export class Failure {
  constructor(readonly value: unknown) {}
}
export const fail = (value: unknown) => new Failure(value);

/** The answer of a handler: a JSON value, a `Failure`, or a promise of either. */
export type Handler = (args: Record<string, unknown>, call: Call) => unknown;

/** An invoke held open by `hold`; answer it exactly once. */
export interface PendingCall extends Call {
  resolve(value?: unknown): void;
  reject(value: unknown): void;
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

interface Listener {
  window: TestWindow;
  event: string;
  handler: number;
}

export interface StartOptions {
  /** "light" (default) or "dark": the system colour scheme the page sees. */
  colorScheme?: "light" | "dark";
  /** The browser's preferred language, e.g. "de-DE" (default "en-US"). */
  locale?: string;
  /** Reduced motion as the system asks for it. */
  reducedMotion?: "reduce" | "no-preference";
  viewport?: { width: number; height: number };
}

export interface OpenOptions {
  /** The window's label in the bridge (default "main"). */
  label?: string;
  /** Path and query below the origin (default "/index.html"). */
  path?: string;
  /** false: no bridge at all, as in a plain browser (development mode). */
  bridge?: boolean;
  /**
   * Install Playwright's fake clock before the page loads, standing still at
   * `FAKE_CLOCK_TIME`: timers, animation frames, `Date` and `performance.now`
   * move only when the test calls `page.clock.runFor(ms)`. The clock belongs
   * to the app: every window of it shares it.
   */
  fakeClock?: boolean;
  /** Local storage entries written before the page's scripts run. */
  storage?: Record<string, string>;
}

/**
 * One browser context: the windows of one application run. Windows share
 * local storage and the event bus, like the application's two windows.
 * Storage, routes, bindings and the clock are the context's own, so nothing
 * passes from one test to the next although they share the worker's browser.
 */
export class TestApp {
  readonly windows: TestWindow[] = [];
  readonly calls: Call[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly holds = new Map<string, PendingCall[]>();
  private readonly holdWaiters = new Map<string, Deferred<void>[]>();
  private callWaiters: (() => void)[] = [];
  private listeners: Listener[] = [];
  private clockInstalled = false;

  private constructor(readonly context: BrowserContext) {
    this.handle("plugin:event|listen", (args, call) => {
      const window = this.windows.find((w) => w.label === call.label)!;
      this.listeners.push({ window, event: String(args.event), handler: Number(args.handler) });
      return Number(args.handler);
    });
    this.handle("plugin:event|unlisten", (args, call) => {
      this.listeners = this.listeners.filter(
        (l) => !(l.window.label === call.label && l.handler === Number(args.eventId)),
      );
      return null;
    });
    this.handle("plugin:event|emit", async (args) => {
      await this.emit(String(args.event), args.payload);
      return null;
    });
    this.handle("plugin:event|emit_to", async (args) => {
      await this.emitTo(String(args.target), String(args.event), args.payload);
      return null;
    });
    // Analytics is accepted and dropped unless a test scripts it.
    this.handle("analytics_track", () => null);
    // The main page reads the hidden paths at start: none unless a test scripts them.
    this.handle("ai_exclusions", () => []);
  }

  static async start(options: StartOptions = {}): Promise<TestApp> {
    if (!existsSync(join(DIST, "index.html"))) {
      throw new Error("ui/dist/index.html is missing: run `npm run build` (npm test builds first)");
    }
    const browser = await workerBrowser();
    const context = await browser.newContext({
      colorScheme: options.colorScheme ?? "light",
      locale: options.locale ?? "en-US",
      reducedMotion: options.reducedMotion ?? "no-preference",
      viewport: options.viewport ?? { width: 1100, height: 760 },
    });
    const app = new TestApp(context);
    await context.route(`${ORIGIN}/**`, (route) => app.serve(route.request().url()).then((r) => route.fulfill(r)));
    await context.exposeBinding(
      "__tessarineHarnessInvoke",
      (_source, label: string, command: string, argsJson: string) => app.dispatch(label, command, argsJson),
    );
    return app;
  }

  /** Opens a window on the built page and waits until it has loaded. */
  async open(options: OpenOptions = {}): Promise<TestWindow> {
    const label = options.label ?? "main";
    const page = await this.context.newPage();
    const window = new TestWindow(this, page, label);
    this.windows.push(window);
    await page.addInitScript(installViolationRecorder);
    if (options.bridge !== false) await page.addInitScript(installScriptedBridge, label);
    if (options.storage) {
      await page.addInitScript((entries: Record<string, string>) => {
        if (sessionStorage.getItem("__harness_seeded")) return;
        sessionStorage.setItem("__harness_seeded", "1");
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, options.storage);
    }
    if (options.fakeClock && !this.clockInstalled) {
      this.clockInstalled = true;
      await this.context.clock.install({ time: FAKE_CLOCK_TIME - FAKE_CLOCK_LEAD_MS });
      await this.context.clock.pauseAt(FAKE_CLOCK_TIME);
    }
    await page.goto(`${ORIGIN}${options.path ?? "/index.html"}`);
    return window;
  }

  /**
   * Scripts the answer of a command for every window (replacing an earlier
   * one). The handler's value is the answer; a `Failure` (returned or thrown)
   * is the failure value the page's promise rejects with.
   */
  handle(command: string, handler: Handler): void {
    this.handlers.set(command, handler);
  }

  /** Shorthand for a fixed answer. */
  answer(command: string, value: unknown): void {
    this.handle(command, () => value);
  }

  /**
   * Holds every later call of the command open until the test answers it
   * through `nextHeld`. `release` ends holding (calls already held stay held).
   */
  hold(command: string): void {
    if (!this.holds.has(command)) this.holds.set(command, []);
  }
  release(command: string): void {
    const queue = this.holds.get(command);
    this.holds.delete(command);
    for (const call of queue ?? []) call.reject("released");
  }

  /** Waits for the next held call of the command and takes it from the queue. */
  async nextHeld(command: string, timeoutMs = 10_000): Promise<PendingCall> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const queue = this.holds.get(command);
      if (!queue) throw new Error(`${command} is not held`);
      const call = queue.shift();
      if (call) return call;
      const waiter = deferred<void>();
      const waiters = this.holdWaiters.get(command) ?? [];
      waiters.push(waiter);
      this.holdWaiters.set(command, waiters);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no call of ${command} within ${timeoutMs} ms`);
      await Promise.race([waiter.promise, new Promise((r) => setTimeout(r, left))]);
    }
  }

  /** The recorded calls of a command (all commands when none is given). */
  callsOf(command?: string): Call[] {
    return command === undefined ? [...this.calls] : this.calls.filter((c) => c.command === command);
  }

  /** The analytics events sent through `analytics_track`, oldest first. */
  analyticsEvents(): { name: string; properties: Record<string, unknown> }[] {
    return this.callsOf("analytics_track").map(
      (c) => c.args.event as { name: string; properties: Record<string, unknown> },
    );
  }

  /**
   * Waits until `predicate` holds for the recorded calls: checked now and
   * again on every new call. The time-out only turns a call that never comes
   * into a failure that names what was seen.
   */
  async waitForCalls(predicate: (calls: Call[]) => boolean, what = "calls", timeoutMs = 10_000): Promise<void> {
    if (predicate(this.calls)) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let onCall: (() => void) | undefined;
    try {
      await new Promise<void>((resolve, reject) => {
        onCall = () => {
          if (predicate(this.calls)) resolve();
        };
        this.callWaiters.push(onCall);
        timer = setTimeout(() => {
          const seen = this.calls.map((c) => c.command).join(", ");
          reject(new Error(`timed out waiting for ${what}; calls so far: ${seen}`));
        }, timeoutMs);
      });
    } finally {
      clearTimeout(timer);
      this.callWaiters = this.callWaiters.filter((w) => w !== onCall);
    }
  }

  /** Waits for the n-th call (1-based, counting all so far) of a command. */
  waitForCall(command: string, count = 1, timeoutMs?: number): Promise<void> {
    return this.waitForCalls((calls) => calls.filter((c) => c.command === command).length >= count, `${count} × ${command}`, timeoutMs);
  }

  /** Emits an event to every window's listeners, as the native side does. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    await Promise.all(
      this.listeners.filter((l) => l.event === event).map((l) => l.window.deliver(l.handler, event, payload)),
    );
  }

  /** Emits an event to the listeners of one window. */
  async emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
    await Promise.all(
      this.listeners
        .filter((l) => l.event === event && l.window.label === label)
        .map((l) => l.window.deliver(l.handler, event, payload)),
    );
  }

  /** Number of listeners registered for an event across all windows. */
  listenerCount(event: string): number {
    return this.listeners.filter((l) => l.event === event).length;
  }

  /** Closes every window of the app with its context; the worker's browser stays for the next test. */
  async close(): Promise<void> {
    await this.context.close();
  }

  private async dispatch(label: string, command: string, argsJson: string): Promise<{ ok: boolean; value: unknown }> {
    const call: Call = { label, command, args: JSON.parse(argsJson) as Record<string, unknown> };
    this.calls.push(call);
    for (const waiter of [...this.callWaiters]) waiter();
    const held = this.holds.get(command);
    if (held) {
      const answer = deferred<{ ok: boolean; value: unknown }>();
      held.push({
        ...call,
        resolve: (value: unknown = null) => answer.resolve({ ok: true, value }),
        reject: (value: unknown) => answer.resolve({ ok: false, value }),
      });
      for (const w of this.holdWaiters.get(command)?.splice(0) ?? []) w.resolve();
      return answer.promise;
    }
    const handler = this.handlers.get(command);
    if (!handler) return { ok: false, value: `unknown command ${command}` };
    try {
      const value = await handler(call.args, call);
      return value instanceof Failure ? { ok: false, value: value.value } : { ok: true, value: value ?? null };
    } catch (e) {
      if (e instanceof Failure) return { ok: false, value: e.value };
      return { ok: false, value: `test handler of ${command} threw: ${String(e)}` };
    }
  }

  private async serve(url: string) {
    let path = decodeURIComponent(new URL(url).pathname);
    if (path === "/") path = "/index.html";
    // Fixture pages (tests/fixtures) are served from their own build.
    const fixture = path.startsWith("/fixtures/");
    const base = fixture ? FIXTURES : DIST;
    const relative = normalize(fixture ? path.slice("/fixtures/".length) : path).replace(/^[/\\]+/, "");
    const file = join(base, relative);
    if (!file.startsWith(base) || relative.split(sep).includes("..") || !existsSync(file)) {
      return { status: 404, body: "not found" };
    }
    return {
      status: 200,
      headers: {
        "content-type": MIME[extname(file)] ?? "application/octet-stream",
        "content-security-policy": CONTENT_SECURITY_POLICY,
      },
      body: await readFile(file),
    };
  }
}

/** One window: a page of the built front end with its own bridge label. */
export class TestWindow {
  /** Console errors, uncaught page errors and failed requests, in order. */
  readonly errors: string[] = [];

  constructor(
    readonly app: TestApp,
    readonly page: Page,
    readonly label: string,
  ) {
    page.on("console", (m) => {
      if (m.type() === "error") this.errors.push(`console: ${m.text()}`);
    });
    page.on("pageerror", (e) => this.errors.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => this.errors.push(`request failed: ${r.url()}`));
  }

  /** Errors plus content-security-policy violations seen so far. */
  async problems(): Promise<string[]> {
    const violations = await this.page.evaluate(
      () => (window as unknown as { __tessarineViolations?: string[] }).__tessarineViolations ?? [],
    );
    return [...this.errors, ...violations.map((v) => `csp: ${v}`)];
  }

  /**
   * Stops the page's CSS transitions and animations where they are: ones that
   * start later stand at their beginning. For a test that must see a state
   * that lasts only while an animation runs; `finishAnimations` ends them.
   */
  async freezeAnimations(): Promise<void> {
    const session = await this.page.context().newCDPSession(this.page);
    await session.send("Animation.enable");
    await session.send("Animation.setPlaybackRate", { playbackRate: 0 });
  }

  /**
   * Brings every CSS transition and animation running on the page to its end
   * state at once, with its end events. They run on the browser's own clock,
   * which the fake clock does not move: a test that checks where one ends
   * calls this instead of waiting for it. Endless ones are left running.
   */
  async finishAnimations(): Promise<void> {
    await this.page.evaluate(() => {
      for (const animation of document.getAnimations()) {
        if (animation.effect?.getComputedTiming().endTime !== Infinity) animation.finish();
      }
    });
  }

  /** Delivers a channel message to the page (before the command's answer, as natively). */
  async sendChannel(channelId: number, message: unknown): Promise<void> {
    await this.page.evaluate(
      ([id, m]) => (window as unknown as { __tessarineHarness: { deliverChannel(i: number, m: unknown): void } }).__tessarineHarness.deliverChannel(id as number, m),
      [channelId, message] as const,
    );
  }

  /** @internal used by TestApp to deliver events. */
  async deliver(handler: number, event: string, payload: unknown): Promise<void> {
    if (this.page.isClosed()) return;
    await this.page.evaluate(
      ([h, e, p]) =>
        (window as unknown as { __tessarineHarness: { deliverEvent(h: number, e: string, p: unknown): void } }).__tessarineHarness.deliverEvent(
          h as number,
          e as string,
          p,
        ),
      [handler, event, payload] as const,
    );
  }
}

/**
 * Where a page test keeps a screenshot or other artefact: under
 * $TESSARINE_ARTIFACTS when set, else the test build's build-ci/test-artifacts
 * at the repository root, in the folder `ui`. The folder is created.
 */
export function artifactPath(name: string): string {
  const root = process.env.TESSARINE_ARTIFACTS ?? fileURLToPath(new URL("../../../build-ci/test-artifacts/", import.meta.url));
  const dir = join(root, "ui");
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}
