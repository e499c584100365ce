import { arcPath } from "../src/chart/geometry";
const q = new URLSearchParams(location.search);
const N = Number(q.get("n") ?? 1500);
const mode = q.get("m") ?? "stroke";
const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
svg.setAttribute("width", "1000"); svg.setAttribute("height", "1000");
const g = document.createElementNS("http://www.w3.org/2000/svg", "g");
g.setAttribute("transform", "translate(500,500)");
svg.appendChild(g); document.body.appendChild(svg);
const paths: SVGPathElement[] = [];
for (let i = 0; i < N; i++) {
  const p = document.createElementNS("http://www.w3.org/2000/svg", "path");
  if (mode.includes("stylecolor")) { p.style.fill = "none"; p.style.stroke = `hsl(${i % 360} 60% 60%)`; }
  else { p.setAttribute("fill", "none"); p.setAttribute("stroke", `hsl(${i % 360} 60% 60%)`); }
  if (mode.includes("title") && i < Number(q.get("titles") ?? N)) p.appendChild(document.createElementNS("http://www.w3.org/2000/svg", "title"));
  g.appendChild(p); paths.push(p);
}
const ring = (i: number) => 1 + (i % 5);
function draw(t: number) {
  for (let i = 0; i < N; i++) {
    const r = ring(i);
    const a0 = (i / N) * 2 * Math.PI * (0.5 + 0.5 * t), a1 = ((i + 1) / N) * 2 * Math.PI * (0.5 + 0.5 * t);
    const geom = { startAngle: a0, endAngle: a1, innerRadius: r * 80 * (0.8 + 0.2 * t), outerRadius: (r + 1) * 80 * (0.8 + 0.2 * t) };
    if (mode === "transform") { paths[i].setAttribute("transform", `rotate(${t * 10})`); continue; }
    if (mode.includes("styled")) {
      paths[i].style.d = `path("${arcPath(geom)}")`;
      paths[i].style.strokeWidth = Math.max(0.5, geom.outerRadius - geom.innerRadius - 1).toFixed(2);
    } else {
      paths[i].setAttribute("d", arcPath(geom));
      if (!mode.includes("nowidth")) paths[i].setAttribute("stroke-width", String(Math.max(0.5, geom.outerRadius - geom.innerRadius - 1).toFixed(2)));
    }
  }
}
draw(0);
const work: number[] = []; const ints: number[] = [];
const ch = new MessageChannel(); let resolveMsg: (() => void) | null = null; ch.port1.onmessage = () => resolveMsg?.();
let last = 0; let frames = 0;
function frame(ts: number) {
  const t = (frames % 30) / 30;
  const s = performance.now();
  draw(t);
  const script = performance.now() - s;
  if (last) ints.push(ts - last); last = ts;
  resolveMsg = () => { work.push(performance.now() - ts); scripts.push(script); };
  ch.port2.postMessage(null);
  if (++frames < 90) requestAnimationFrame(frame); else setTimeout(done, 50);
}
const scripts: number[] = [];
const med = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
function done() { (window as any).__chartBench = { n: N, mode, medianWork: med(work), medianInterval: med(ints), medianScript: med(scripts) }; }
requestAnimationFrame(frame);
