// Runs in Chromium, loaded by chart-smoothness.mjs: times the chart's layout
// on a 20,000-node tree and the frames of a zoom over about 1,500 visible
// arcs, drawn by the real controller into a real SVG. Publishes the figures
// on `window.__chartBench`.

import { SunburstController } from "../src/chart/controller";
import { arcPath, bandWidth } from "../src/chart/geometry";
import { layoutChart } from "../src/chart/layout";
import type { ChartNode } from "../src/chart/types";

interface BenchNode extends ChartNode {
  parent: BenchNode | null;
  children: BenchNode[];
}

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

// A small deterministic generator, so every run lays out the same tree.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let x = Math.imul(s ^ (s >>> 15), 1 | s);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A folder tree of exactly `count` nodes: folders with 1 to 40 children down
 * to a depth of 8, files of sizes spread over five orders of magnitude, a few
 * group children, hidden and unreadable entries.
 */
function makeTree(count: number, seed: number): BenchNode {
  const rnd = random(seed);
  const make = (name: string, parent: BenchNode | null, isFile: boolean): BenchNode => {
    const node: Mutable<BenchNode> = {
      name,
      fullPath: parent ? `${parent.fullPath === "/" ? "" : parent.fullPath}/${name}` : name,
      parent,
      children: [],
      self_size: isFile ? Math.floor(10 ** (3 + rnd() * 5)) : Math.floor(rnd() * 4096),
      displaySize: 0,
      ignored: (parent?.ignored ?? false) || rnd() < 0.002,
      marked: (parent?.marked ?? false) || rnd() < 0.002,
      unreadable: !isFile && rnd() < 0.003,
      unreadable_count: 0,
      is_file: isFile,
      file_count: 0,
    };
    return node;
  };
  const root = make("/", null, false);
  const folders: BenchNode[] = [root];
  const depth = new Map<BenchNode, number>([[root, 0]]);
  let made = 1;
  for (let i = 0; made < count && i < folders.length; i++) {
    const folder = folders[i];
    if (folder.unreadable) continue;
    const d = depth.get(folder)!;
    const n = Math.min(count - made, 1 + Math.floor(rnd() * 40));
    for (let k = 0; k < n; k++) {
      const isFile = d >= 7 || rnd() < 0.55;
      const child = make(`${isFile ? "file" : "dir"}-${k.toString(36)}-${Math.floor(rnd() * 1e6).toString(36)}`, folder, isFile);
      folder.children.push(child);
      made++;
      if (!isFile) {
        folders.push(child);
        depth.set(child, d + 1);
      }
    }
  }
  // The processed tree keeps every node in a map by full path, as here.
  const byPath = new Map<string, BenchNode>();
  const index = (n: BenchNode): void => {
    byPath.set(n.fullPath, n);
    n.children.forEach(index);
  };
  index(root);
  const fill = (n: Mutable<BenchNode>): void => {
    for (const c of n.children) fill(c);
    n.displaySize = n.ignored ? 0 : n.self_size + n.children.reduce((s, c) => s + c.displaySize, 0);
    n.unreadable_count = n.children.reduce((s, c) => s + c.unreadable_count + (c.unreadable ? 1 : 0), 0);
  };
  fill(root);
  return root;
}

function countNodes(n: ChartNode): number {
  return 1 + n.children.reduce((s, c) => s + countNodes(c), 0);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function benchLayout() {
  const RUNS = 40;
  const RADIUS = 450;
  const cold: number[] = [];
  const warm: number[] = [];
  let nodes = 0;
  let arcs = 0;
  for (let run = 0; run < RUNS; run++) {
    // A new processed tree each time, as after every poll answer: no cached sort.
    const tree = makeTree(20_000, 1234 + run);
    nodes = countNodes(tree);
    let t0 = performance.now();
    arcs = layoutChart(tree, RADIUS).length;
    cold.push(performance.now() - t0);
    // The same tree again, as on a resize: sibling order cached.
    t0 = performance.now();
    layoutChart(tree, RADIUS + 1);
    warm.push(performance.now() - t0);
  }
  return { nodes, arcs, runs: RUNS, coldMedianMs: median(cold), warmMedianMs: median(warm), coldP90Ms: percentile(cold, 90) };
}

/** A tree whose chart shows about `target` arcs at the radius, most of them inside one top folder. */
function zoomTree(): BenchNode {
  const rnd = random(99);
  const build = (name: string, parent: BenchNode | null, fanout: number[], size: () => number): BenchNode => {
    const node: Mutable<BenchNode> = {
      name,
      fullPath: parent ? `${parent.fullPath === "/" ? "" : parent.fullPath}/${name}` : name,
      parent,
      children: [],
      self_size: 0,
      displaySize: 0,
      ignored: false,
      marked: false,
      unreadable: false,
      unreadable_count: 0,
      is_file: fanout.length === 0,
      file_count: 0,
    };
    if (fanout.length === 0) node.self_size = size();
    for (let i = 0; i < (fanout[0] ?? 0); i++) node.children.push(build(`n${i}`, node, fanout.slice(1), size));
    node.displaySize = node.self_size + node.children.reduce((s, c) => s + c.displaySize, 0);
    return node;
  };
  const root = build("/", null, [], () => 0);
  const r = root as Mutable<BenchNode>;
  r.is_file = false;
  // One large folder (zoomed into) and a few smaller ones around it.
  const big = build("big", root, [12, 10, 12], () => 5_000 + Math.floor(rnd() * 5_000));
  root.children.push(big);
  for (let i = 0; i < 6; i++) root.children.push(build(`side${i}`, root, [6, 8], () => 4_000 + Math.floor(rnd() * 4_000)));
  r.displaySize = root.children.reduce((s, c) => s + c.displaySize, 0);
  return root;
}

async function nextFrame(): Promise<number> {
  return new Promise((resolve) => requestAnimationFrame((t) => resolve(t)));
}

/** Resolves after the current frame's rendering steps: a message posted from a frame callback arrives after them. */
const channel = new MessageChannel();
const afterRender: (() => void)[] = [];
channel.port1.onmessage = () => afterRender.shift()?.();
function afterFrameRendered(): Promise<number> {
  return new Promise((resolve) => {
    afterRender.push(() => resolve(performance.now()));
    channel.port2.postMessage(null);
  });
}

// Time spent in animation-frame callbacks, summed until read: the chart's own work per frame.
let frameScriptMs = 0;
const rawRequestFrame = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) =>
  rawRequestFrame((time) => {
    const start = performance.now();
    callback(time);
    frameScriptMs += performance.now() - start;
  });

async function benchZoom() {
  const size = Math.min(window.innerWidth, window.innerHeight);
  const radius = size / 2;
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  const body = document.createElementNS("http://www.w3.org/2000/svg", "g");
  body.setAttribute("transform", `translate(${radius},${radius})`);
  const layer = document.createElementNS("http://www.w3.org/2000/svg", "g");
  body.appendChild(layer);
  svg.appendChild(body);
  document.body.appendChild(svg);

  const ignore = () => undefined;
  const controller = new SunburstController(layer, {
    zoomIn: ignore,
    handleContextMenu: ignore,
    ignore,
    setHoveredPath: ignore,
    ensureTooltip: ignore,
  });
  const root = zoomTree();
  const big = root.children[0];
  const top = layoutChart(root, radius);
  const zoomed = layoutChart(big, radius);
  controller.setChildren(top);
  for (let i = 0; i < 10; i++) await nextFrame();

  const intervals: number[] = [];
  const work: number[] = [];
  const script: number[] = [];
  const scriptTimes: number[] = [];
  // Measures frames for `ms` after a list change, wrapping the frame callbacks to time their script work.
  const measure = async (list: typeof top, ms: number) => {
    const t0 = performance.now();
    controller.setChildren(list);
    frameScriptMs = 0;
    scriptTimes.push(performance.now() - t0);
    let last = await nextFrame();
    const end = last + ms;
    while (last < end) {
      const now = await nextFrame();
      const rendered = await afterFrameRendered();
      work.push(rendered - now);
      script.push(frameScriptMs);
      frameScriptMs = 0;
      intervals.push(now - last);
      last = now;
    }
  };
  const ZOOMS = 6;
  for (let i = 0; i < ZOOMS; i++) {
    await measure(zoomed, 320);
    await measure(top, 320);
  }
  const drawn = layer.childElementCount;
  controller.destroy();
  svg.remove();
  return {
    arcsBefore: top.length,
    arcsAfter: zoomed.length,
    arcsDrawnAtEnd: drawn,
    zooms: ZOOMS * 2,
    frames: intervals.length,
    medianFrameScriptMs: median(script),
    medianFrameWorkMs: median(work),
    p90FrameWorkMs: percentile(work, 90),
    medianFrameMs: median(intervals),
    p90FrameMs: percentile(intervals, 90),
    maxFrameMs: Math.max(...intervals),
    medianSetChildrenMs: median(scriptTimes),
  };
}

/**
 * The floor under the zoom figure: the same number of bare stroked paths,
 * each given a new path and stroke width every frame by a plain loop, with no
 * controller, labels or easing. What the zoom costs above this is the chart's.
 */
async function benchFloor(count: number) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("width", "1000");
  svg.setAttribute("height", "1000");
  const body = document.createElementNS("http://www.w3.org/2000/svg", "g");
  body.setAttribute("transform", "translate(500,500)");
  svg.appendChild(body);
  document.body.appendChild(svg);
  const paths: SVGPathElement[] = [];
  for (let i = 0; i < count; i++) {
    const p = document.createElementNS("http://www.w3.org/2000/svg", "path");
    p.setAttribute("fill", "none");
    p.setAttribute("stroke", `hsl(${i % 360} 60% 60%)`);
    body.appendChild(p);
    paths.push(p);
  }
  const draw = (t: number) => {
    for (let i = 0; i < count; i++) {
      const ring = 1 + (i % 5);
      const g = {
        startAngle: (i / count) * 2 * Math.PI * (0.5 + 0.5 * t),
        endAngle: ((i + 1) / count) * 2 * Math.PI * (0.5 + 0.5 * t),
        innerRadius: ring * 80 * (0.8 + 0.2 * t),
        outerRadius: (ring + 1) * 80 * (0.8 + 0.2 * t),
      };
      paths[i].setAttribute("d", arcPath(g));
      paths[i].setAttribute("stroke-width", bandWidth(g));
    }
  };
  draw(0);
  for (let i = 0; i < 5; i++) await nextFrame();
  const work: number[] = [];
  const intervals: number[] = [];
  let last = await nextFrame();
  for (let f = 0; f < 60; f++) {
    const now = await nextFrame();
    draw((f % 18) / 18);
    work.push((await afterFrameRendered()) - now);
    intervals.push(now - last);
    last = now;
  }
  svg.remove();
  return { paths: count, medianFrameWorkMs: median(work), medianFrameMs: median(intervals) };
}

async function main() {
  const layout = benchLayout();
  const zoom = await benchZoom();
  const floor = await benchFloor(zoom.arcsBefore);
  (window as unknown as { __chartBench: unknown }).__chartBench = { layout, zoom, floor };
}

main().catch((error: unknown) => {
  (window as unknown as { __chartBench: unknown }).__chartBench = { error: String(error) };
});
