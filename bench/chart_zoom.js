// Zoom frames of the chart, and the browser's floor for the same drawing, in
// the page as it is: the results view showing a tree whose arc for TARGET
// holds most of the chart. Shared by bench/window_bench.py (the real window,
// through WebDriver) and ui/bench/chart-zoom.mjs (Chromium); both run it as
// the body of an asynchronous script:
//
//   arguments[0]  the full path of the folder to zoom into
//   arguments[1]  rounds: each zooms in (a click on the arc) and out again
//                 (a click on the first breadcrumb)
//   last argument the callback that receives the result (or {error})
//
// Frame times are requestAnimationFrame intervals, ms. A zoom's frames run
// from the click to 120 ms past the end of the 280 ms glide; `first` is the
// frame that holds the click's own work (store, React, layout, reconcile).
// The floor draws as many paths as arcs glide, in an SVG of the chart's size
// with the chart hidden, each frame writing every path's `d` and
// `stroke-width` with the geometry of one end of the zoom or the other; the
// idle figure is frames with nothing to draw.
const done = arguments[arguments.length - 1];
const target = arguments[0];
const rounds = arguments[1];

const RECORD_MS = 400;
const FLOOR_MS = 1500;
const IDLE_MS = 1000;

function frames(ms, start) {
  return new Promise((resolve) => {
    const out = [];
    let last = null;
    let end = null;
    const step = (t) => {
      if (last !== null) out.push(t - last);
      else end = t + ms;
      last = t;
      if (t < end) requestAnimationFrame(step);
      else resolve(out);
    };
    requestAnimationFrame(step);
    if (start) start();
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function arcs() {
  const out = new Map();
  for (const path of document.querySelectorAll("path.arc")) {
    out.set(path.getAttribute("data-path"), {
      d: path.getAttribute("d"),
      width: path.getAttribute("stroke-width"),
      stroke: path.getAttribute("stroke"),
    });
  }
  return out;
}

function arcOf(path) {
  for (const element of document.querySelectorAll("path.arc")) {
    if (element.getAttribute("data-path") === path) return element;
  }
  return null;
}

function summary(values) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1)))];
  const round = (v) => Math.round(v * 10) / 10;
  return {
    count: sorted.length,
    median_ms: round(at(0.5)),
    p95_ms: round(at(0.95)),
    max_ms: round(sorted[sorted.length - 1]),
  };
}

async function zoomOnce(click) {
  const recorded = await frames(RECORD_MS, click);
  await pause(150);
  return recorded;
}

async function floor(before, after, chart) {
  const kept = [...after.keys()].filter((path) => before.has(path));
  const box = chart.getBoundingClientRect();
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("width", String(box.width));
  svg.setAttribute("height", String(box.height));
  svg.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;pointer-events:none`;
  const body = document.createElementNS(ns, "g");
  body.setAttribute("transform", `translate(${box.width / 2},${box.height / 2})`);
  svg.appendChild(body);
  const paths = kept.map((path) => {
    const element = document.createElementNS(ns, "path");
    element.setAttribute("fill", "none");
    element.setAttribute("stroke", after.get(path).stroke);
    body.appendChild(element);
    return element;
  });
  chart.style.visibility = "hidden";
  document.body.appendChild(svg);
  let odd = false;
  const step = () => {
    odd = !odd;
    const ends = odd ? before : after;
    for (let i = 0; i < kept.length; i++) {
      const geometry = ends.get(kept[i]);
      paths[i].setAttribute("d", geometry.d);
      paths[i].setAttribute("stroke-width", geometry.width);
    }
  };
  let running = true;
  const loop = () => {
    if (!running) return;
    step();
    requestAnimationFrame(loop);
  };
  await pause(100);
  const recorded = await frames(FLOOR_MS, () => requestAnimationFrame(loop));
  running = false;
  svg.remove();
  chart.style.visibility = "";
  return { paths: kept.length, frames: summary(recorded) };
}

(async () => {
  const chart = document.querySelector("svg.sunburst");
  if (!chart || !arcOf(target)) throw new Error("no arc for " + target);
  const idle = await frames(IDLE_MS);
  const before = arcs();
  const zoomIn = [];
  const zoomOut = [];
  const first = [];
  let after = null;
  for (let round = 0; round < rounds; round++) {
    const inFrames = await zoomOnce(() => arcOf(target).dispatchEvent(new MouseEvent("click", { bubbles: true })));
    after ??= arcs();
    const outFrames = await zoomOnce(() => document.querySelector(".chart-crumb").click());
    first.push(inFrames[0], outFrames[0]);
    zoomIn.push(...inFrames.slice(1));
    zoomOut.push(...outFrames.slice(1));
  }
  const gliding = [...after.keys()].filter((path) => before.has(path)).length;
  return {
    arcs_before: before.size,
    arcs_after: after.size,
    arcs_gliding: gliding,
    idle: summary(idle),
    first_frame: summary(first),
    zoom_in: summary(zoomIn),
    zoom_out: summary(zoomOut),
    zoom: summary([...zoomIn, ...zoomOut]),
    floor: await floor(before, after, chart),
  };
})().then(done, (e) => done({ error: String(e && e.stack ? e.stack : e) }));
