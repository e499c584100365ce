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
// `stroke-width`, gliding from one end of the zoom to the other with a bare
// loop (new texts every frame: a browser may keep the parsed form of a path
// text it saw before); the idle figure is frames with nothing to draw. `script` is the time the
// page's own animation-frame callbacks take in each zoom frame (the chart's
// drawing in script), the rest of a frame being the browser's.
const done = arguments[arguments.length - 1];
const target = arguments[0];
const rounds = arguments[1];

const RECORD_MS = 400;
const FLOOR_MS = 1500;
const IDLE_MS = 1000;

// Every animation-frame callback of the page, timed; the recorder below
// registers through the unwrapped function, so only the page's own count.
const rawRequestFrame = window.requestAnimationFrame.bind(window);
let scriptMs = 0;
window.requestAnimationFrame = (callback) =>
  rawRequestFrame((time) => {
    const start = performance.now();
    try {
      callback(time);
    } finally {
      scriptMs += performance.now() - start;
    }
  });

function frames(ms, start, scripts) {
  return new Promise((resolve) => {
    const out = [];
    let last = null;
    let end = null;
    const step = (t) => {
      if (last !== null) {
        out.push(t - last);
        if (scripts) scripts.push(scriptMs);
      } else end = t + ms;
      scriptMs = 0;
      last = t;
      if (t < end) rawRequestFrame(step);
      else resolve(out);
    };
    rawRequestFrame(step);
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

async function zoomOnce(click, scripts) {
  const recorded = await frames(RECORD_MS, click, scripts);
  await pause(150);
  return recorded;
}

// A path text between text `a` and text `b` (the same commands) at `t` in
// [0, 1]: numbers interpolated, flags and other whole numbers that differ
// taken from `a`. Returns a function of t that writes the text.
function between(a, b) {
  const ta = a.split(" ");
  const tb = b.split(" ");
  const parts = ta.map((token, i) => {
    const x = Number(token);
    const y = Number(tb[i]);
    if (Number.isNaN(x) || Number.isNaN(y) || (Number.isInteger(x) && Number.isInteger(y) && x !== y)) return token;
    return [x, y - x];
  });
  return (t) => {
    let text = "";
    for (let i = 0; i < parts.length; i++) {
      const part = parts[i];
      if (i > 0) text += " ";
      text += typeof part === "string" ? part : String(Math.round((part[0] + part[1] * t) * 1e4) / 1e4);
    }
    return text;
  };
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
  const texts = kept.map((path) => ({
    d: between(before.get(path).d, after.get(path).d),
    width: between(before.get(path).width, after.get(path).width),
  }));
  // From one end to the other over the measurement: new texts every frame.
  let startTime = null;
  const step = () => {
    const now = performance.now();
    startTime ??= now;
    const t = Math.min(1, (now - startTime) / FLOOR_MS);
    for (let i = 0; i < kept.length; i++) {
      paths[i].setAttribute("d", texts[i].d(t));
      paths[i].setAttribute("stroke-width", texts[i].width(t));
    }
  };
  let running = true;
  const scripts = [];
  const loop = () => {
    if (!running) return;
    const start = performance.now();
    step();
    scripts.push(performance.now() - start);
    rawRequestFrame(loop);
  };
  await pause(100);
  const recorded = await frames(FLOOR_MS, () => rawRequestFrame(loop));
  running = false;
  svg.remove();
  chart.style.visibility = "";
  return { paths: kept.length, frames: summary(recorded), script: summary(scripts) };
}

(async () => {
  const chart = document.querySelector("svg.sunburst");
  if (!chart || !arcOf(target)) throw new Error("no arc for " + target);
  const idle = await frames(IDLE_MS);
  const before = arcs();
  const zoomIn = [];
  const zoomOut = [];
  const first = [];
  const script = [];
  let after = null;
  for (let round = 0; round < rounds; round++) {
    const inScript = [];
    const outScript = [];
    const inFrames = await zoomOnce(() => arcOf(target).dispatchEvent(new MouseEvent("click", { bubbles: true })), inScript);
    after ??= arcs();
    const outFrames = await zoomOnce(() => document.querySelector(".chart-crumb").click(), outScript);
    first.push(inFrames[0], outFrames[0]);
    zoomIn.push(...inFrames.slice(1));
    zoomOut.push(...outFrames.slice(1));
    script.push(...inScript.slice(1), ...outScript.slice(1));
  }
  const gliding = [...after.keys()].filter((path) => before.has(path)).length;
  return {
    viewport: [window.innerWidth, window.innerHeight],
    arcs_before: before.size,
    arcs_after: after.size,
    arcs_gliding: gliding,
    idle: summary(idle),
    first_frame: summary(first),
    zoom_in: summary(zoomIn),
    zoom_out: summary(zoomOut),
    zoom: summary([...zoomIn, ...zoomOut]),
    zoom_script: summary(script),
    floor: await floor(before, after, chart),
  };
})().then(done, (e) => done({ error: String(e && e.stack ? e.stack : e) }));
