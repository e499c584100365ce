// Starts recording, in the page as it is, what a benchmark reads back after a
// run: frame times (requestAnimationFrame intervals, ms) in
// window.__benchFrames, and the time each frame began (page clock, ms) in
// window.__benchFrameStarts, until window.__benchStop is set; the engine's long
// tasks in window.__benchLongTasks (durations, ms; null where the engine has
// no "longtask" entries, as WebKit); and the page's own timed steps in
// window.__TESSARINE_WORK_LOG__ (ui/src/lib/work-count.ts). Shared by
// bench/window_bench.py (the real window, through WebDriver) and
// ui/bench/tree-answers.mjs (Chromium); both run it as a script body.
window.__TESSARINE_WORK_LOG__ = [];
window.__benchLongTasks = null;
if ((PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
  window.__benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__benchLongTasks.push(e.duration);
  }).observe({ type: "longtask" });
}
window.__benchFrames = [];
window.__benchFrameStarts = [];
let last = null;
const step = (t) => {
  if (last !== null) {
    window.__benchFrames.push(t - last);
    window.__benchFrameStarts.push(last);
  }
  last = t;
  if (!window.__benchStop) requestAnimationFrame(step);
};
requestAnimationFrame(step);
