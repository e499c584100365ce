// The page's work per tree answer, in the built page (ui/dist) in Debian's
// Chromium: a scripted bridge answers `tree_get` with answers recorded from a
// real scan (bench/window_bench.py --answers-out), one after another as the
// page polls, and the page starts the scan from its start screen as a user
// does. A trace of the page's main thread gives every task (script, style,
// layout, paint) with its duration; the page's own steps come from its work
// log (src/lib/work-count.ts), the frames from an animation-frame recorder.
//
// Usage, inside ui/ after `npx vite build`:
//   python3 ../bench/window_bench.py TREE --parts answers --answers-out /tmp/answers.json
//   node bench/tree-answers.mjs /tmp/answers.json [--runs N] [--cpu-slowdown X]
//                              [--width W --height H] [--dist DIR]
// Prints one JSON line: per run, from the click on Scan to the first answer
// ("start") and for each answer until the next, the main thread's busy time
// and longest task, in wall time and in processor time (a loaded machine
// makes wall times long); the processor time of the answer's own processing
// (its slices); the tasks over 16 and 50 ms; the page's own steps by name;
// the long tasks the browser reports; and the frames.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";

import { installBridge, ORIGIN, servePage } from "./built-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// The frame and long-task recorder the real window's benchmark uses too.
const RECORD_FRAMES = readFileSync(join(here, "..", "..", "bench", "record_frames.js"), "utf8");

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    runs: { type: "string", default: "3" },
    // CPU throttling of the page (Chromium's emulation), to stand for a slower machine.
    "cpu-slowdown": { type: "string", default: "1" },
    // The real window's page size (its default window less the menu bar).
    width: { type: "string", default: "900" },
    height: { type: "string", default: "610" },
    dist: { type: "string", default: join(here, "..", "dist") },
  },
});
const DIST = resolve(values.dist);
if (positionals.length !== 1) throw new Error("usage: node bench/tree-answers.mjs ANSWERS.json [--runs N]");
const answers = JSON.parse(readFileSync(positionals[0], "utf8"));
if (!Array.isArray(answers) || answers.length === 0) throw new Error("the file holds no answers");

// The page's own steps that run in animation frames.
const ANIMATION_STEPS = new Set(["chart-frame", "chart-tweens"]);

const round = (v) => Math.round(v * 10) / 10;
const median = (list) => {
  if (list.length === 0) return null;
  const s = [...list].sort((a, b) => a - b);
  const m = s.length >> 1;
  return round(s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2);
};
const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? round(s[Math.floor(q * (s.length - 1))]) : null;
};

/** The renderer main thread's top-level tasks from a trace: [{start, dur}] in ms on the page's clock. */
function mainThreadTasks(events, timeOrigin) {
  const named = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") named.set(`${e.pid}:${e.tid}`, e.args.name);
  // The page's own marks tie the trace's clock to the page's.
  const anchor = events.find((e) => e.name === "bench:anchor" && e.ph !== "M");
  const tasks = [];
  for (const e of events) {
    if (e.ph !== "X" || (e.name !== "ThreadControllerImpl::RunTask" && e.name !== "RunTask")) continue;
    if (named.get(`${e.pid}:${e.tid}`) !== "CrRendererMain") continue;
    tasks.push({ start: e.ts / 1000, dur: (e.dur ?? 0) / 1000, cpu: (e.tdur ?? e.dur ?? 0) / 1000 });
  }
  return { tasks, anchorTs: anchor ? anchor.ts / 1000 : null, timeOrigin };
}

async function readTrace(cdp, stream) {
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  return JSON.parse(text).traceEvents ?? JSON.parse(text);
}

async function oneRun(browser) {
  const context = await browser.newContext({ viewport: { width: Number(values.width), height: Number(values.height) } });
  try {
    await servePage(context, DIST);
    await context.addInitScript(installBridge, answers);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    if (Number(values["cpu-slowdown"]) > 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: Number(values["cpu-slowdown"]) });
    await page.goto(`${ORIGIN}/index.html`);
    await page.locator(".start-scan").waitFor();
    await page.waitForTimeout(500);

    const traceDone = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
    await cdp.send("Tracing.start", {
      categories: process.env.BENCH_CATS ?? "toplevel,blink.user_timing",
      transferMode: "ReturnAsStream",
    });
    await page.evaluate(() => performance.mark("bench:anchor"));
    await page.evaluate(`(() => {\n${RECORD_FRAMES}\n})()`);
    await page.locator(".start-scan").click();
    await page.waitForFunction(
      (n) => performance.getEntriesByName("bench:answer").length >= n,
      answers.length,
      { timeout: 120_000 },
    );
    // The last answer's work, the chart's fill and its animation.
    await page.waitForTimeout(2000);
    const pageSide = await page.evaluate(() => {
      window.__benchStop = true;
      const anchor = performance.getEntriesByName("bench:anchor")[0].startTime;
      return {
        anchor,
        // The measured time ends here: reading the figures back is the
        // benchmark's own work.
        end: performance.now(),
        answers: performance.getEntriesByName("bench:answer").map((m) => m.startTime),
        frames: window.__benchFrames,
        work: window.__TESSARINE_WORK_LOG__ ?? [],
        longTasks: window.__benchLongTasks ?? null,
      };
    });
    await cdp.send("Tracing.end");
    const { stream } = await traceDone;
    const events = await readTrace(cdp, stream);
    if (process.env.BENCH_NAMES) { const c = {}; for (const e of events) if (e.ph === "X") c[e.name] = (c[e.name] ?? 0) + 1; console.error(JSON.stringify(c)); }
    const { tasks, anchorTs } = mainThreadTasks(events);
    if (anchorTs === null) throw new Error("the trace holds no anchor mark");
    // Trace times → page times.
    const shift = pageSide.anchor - anchorTs;
    const pageTasks = tasks
      .map((t) => ({ ...t, start: t.start + shift }))
      .filter((t) => t.start >= pageSide.anchor && t.start < pageSide.end);

    const bounds = [...pageSide.answers, pageSide.end];
    const perAnswer = pageSide.answers.map((from, i) => {
      const to = bounds[i + 1];
      const inside = pageTasks.filter((t) => t.start >= from - 1 && t.start < to);
      const own = pageSide.work.filter((w) => w.start >= from - 1 && w.start < to);
      // The processor time of the tasks the answer's processing ran in (its
      // slices are tasks of their own): on a loaded machine, wall times also
      // count the time the thread waited for a processor. Animation frames
      // are left out: their tasks hold the page's drawing too.
      const ownTasks = new Set(
        own
          .filter((w) => !ANIMATION_STEPS.has(w.name))
          .map((w) => pageTasks.find((t) => t.start <= w.start + 0.5 && w.start < t.start + t.dur))
          .filter(Boolean),
      );
      return {
        busy_ms: round(inside.reduce((s, t) => s + t.dur, 0)),
        busy_cpu_ms: round(inside.reduce((s, t) => s + t.cpu, 0)),
        longest_task_ms: round(Math.max(0, ...inside.map((t) => t.dur))),
        longest_task_cpu_ms: round(Math.max(0, ...inside.map((t) => t.cpu))),
        own_ms: round(own.reduce((s, w) => s + w.duration, 0)),
        own_longest_ms: round(Math.max(0, ...own.map((w) => w.duration))),
        own_tasks_cpu_ms: round([...ownTasks].reduce((s, t) => s + t.cpu, 0)),
        own_longest_task_cpu_ms: round(Math.max(0, ...[...ownTasks].map((t) => t.cpu))),
      };
    });
    // From the click on Scan to the first answer: the start screen leaves and the results view shows.
    const starting = pageTasks.filter((t) => t.start < pageSide.answers[0] - 1);
    const during = pageTasks.filter((t) => t.start >= pageSide.answers[0] - 1);
    const frames = pageSide.frames;
    const ownSteps = {};
    for (const w of pageSide.work) (ownSteps[w.name] ??= []).push(w.duration);
    return {
      start: {
        busy_ms: round(starting.reduce((s, t) => s + t.dur, 0)),
        busy_cpu_ms: round(starting.reduce((s, t) => s + t.cpu, 0)),
        longest_task_ms: round(Math.max(0, ...starting.map((t) => t.dur))),
        longest_task_cpu_ms: round(Math.max(0, ...starting.map((t) => t.cpu))),
      },
      answers: perAnswer,
      tasks: {
        longest_ms: round(Math.max(0, ...during.map((t) => t.dur))),
        longest_cpu_ms: round(Math.max(0, ...during.map((t) => t.cpu))),
        over_16ms: during.filter((t) => t.dur > 16).length,
        over_50ms: during.filter((t) => t.dur > 50).length,
        cpu_over_16ms: during.filter((t) => t.cpu > 16).length,
        cpu_over_50ms: during.filter((t) => t.cpu > 50).length,
      },
      own_steps: Object.fromEntries(
        Object.entries(ownSteps).map(([name, list]) => [name, { count: list.length, max_ms: round(Math.max(...list)), median_ms: median(list) }]),
      ),
      long_tasks: { source: "longtask", count: pageSide.longTasks.length, max_ms: round(Math.max(0, ...pageSide.longTasks)) },
      frames: {
        count: frames.length,
        median_ms: median(frames),
        p99_ms: quantile(frames, 0.99),
        max_ms: round(Math.max(0, ...frames)),
        over_100ms: frames.filter((f) => f > 100).length,
      },
    };
  } finally {
    await context.close();
  }
}

const browser = await chromium.launch({
  executablePath: process.env.TESSARINE_CHROMIUM ?? "/usr/bin/chromium",
  // As the page tests launch it.
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
try {
  const runs = [];
  for (let i = 0; i < Number(values.runs); i++) runs.push(await oneRun(browser));
  const nodes = (n) => 1 + (n?.children ?? []).reduce((s, c) => s + nodes(c), 0);
  console.log(
    JSON.stringify({
      chromium: browser.version(),
      answers: answers.length,
      nodes: answers.map((a) => (a?.tree ? nodes(a.tree) : 0)),
      cpu_slowdown: Number(values["cpu-slowdown"]),
      runs,
    }),
  );
} finally {
  await browser.close();
}
