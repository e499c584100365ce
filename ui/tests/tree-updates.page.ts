import { afterEach, expect, it } from "vitest";

import { chartRadius } from "../src/chart/highlight";
import { TestApp, type TestWindow } from "./harness/app";
import { file, node, treeReply } from "./harness/fixtures";

const GiB = 1024 ** 3;

let app: TestApp;

afterEach(async () => {
  await app?.close();
});

type Counts = Record<string, number>;

const counts = (win: TestWindow): Promise<Counts> =>
  win.page.evaluate(() => ({ ...(window as unknown as { __TESSARINE_WORK__: Counts }).__TESSARINE_WORK__ }));

it("an answer equal to the last one makes no chart work and no list render; a changed one does", async () => {
  let docs = 2 * GiB;
  const tree = () =>
    node("/", {}, [
      node("docs", { self_size: docs, files_size: docs, file_count: 3 }),
      node("media", {}, [file("a.mkv", 5 * GiB), file("b.mkv", 3 * GiB)]),
    ]);
  app = await TestApp.start();
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("scan_progress_bytes", 4 * GiB);
  // A scan still running: the page asks again every second, each answer a new object.
  app.handle("tree_get", () => treeReply({ completed: false, scan_measurements: null, tree: tree() }));
  await app.context.addInitScript(() => {
    (window as unknown as { __TESSARINE_WORK__: Counts }).__TESSARINE_WORK__ = {};
  });
  const win = await app.open();
  await win.page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => win.page.locator(".start-screen").count()).toBe(0);
  await win.page.mouse.move(1, 1);
  await expect.poll(() => win.page.locator(".child-list > li").count()).toBe(2);

  // The third call is made a second after the second answer was applied.
  await app.waitForCall("tree_get", 3);
  const before = await counts(win);
  expect(before["chart-update"]).toBeGreaterThan(0);
  expect(before["contents-render"]).toBeGreaterThan(0);
  expect(before["results-render"]).toBeGreaterThan(0);
  await app.waitForCall("tree_get", 5);
  expect(await counts(win)).toEqual(before);

  docs = 4 * GiB;
  await expect.poll(async () => (await counts(win))["chart-update"]).toBeGreaterThan(before["chart-update"]);
  const after = await counts(win);
  expect(after["chart-layout"]).toBeGreaterThan(before["chart-layout"]);
  expect(after["contents-render"]).toBeGreaterThan(before["contents-render"]);
  expect(after["results-render"]).toBeGreaterThan(before["results-render"]);
  expect(await win.problems()).toEqual([]);
});

it("a language switch renames the group rows in the list and the chart at once, without asking for the tree again", async () => {
  // The root's own files and its pruned items are the two group rows; both
  // are wide enough in the chart for their names to be drawn.
  const tree = node("/data", { self_size: 5 * GiB, files_size: 3 * GiB, file_count: 40, hidden_size: 2 * GiB, hidden_count: 900 }, [
    node("media", {}, [file("a.mkv", 4 * GiB)]),
  ]);
  app = await TestApp.start();
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("tree_get", treeReply({ tree }));
  const win = await app.open();
  await win.page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => win.page.locator(".start-screen").count()).toBe(0);
  await win.page.mouse.move(1, 1);

  const groupRows = () => win.page.locator(".child-list .item-label.group .name-head").allTextContents();
  const chartLabels = () => win.page.locator("svg textPath").allTextContents();
  await expect.poll(groupRows).toEqual(["Other files", "Smaller items"]);
  await expect.poll(chartLabels).toEqual(expect.arrayContaining(["Other files", "Smaller items"]));
  const asked = app.callsOf("tree_get").length;

  await app.emit("preferences-changed", { language: "de" });
  await expect.poll(groupRows).toEqual(["Andere Dateien", "Kleinere Objekte"]);
  await expect.poll(chartLabels).toEqual(expect.arrayContaining(["Andere Dateien", "Kleinere Objekte"]));
  const labels = await chartLabels();
  expect(labels).not.toContain("Other files");
  expect(labels).not.toContain("Smaller items");
  expect(app.callsOf("tree_get")).toHaveLength(asked);
  expect(await win.problems()).toEqual([]);
});

/** The angle an arc's path spans, from its start through its middle to its end point (radians). */
function spanOf(d: string): number {
  const numbers = d.match(/-?[\d.]+/g)!.map(Number);
  // M x0 y0 A r r 0 0 s xm ym A r r 0 0 s x1 y1
  const [x0, y0, r, , , , , xm, ym] = numbers;
  const [x1, y1] = numbers.slice(-2);
  const between = (ax: number, ay: number, bx: number, by: number) => Math.acos(Math.min(1, (ax * bx + ay * by) / (r * r)));
  return between(x0, y0, xm, ym) + between(xm, ym, x1, y1);
}

it("ends the chart on the answer the list shows when answers come fast at the end of a scan", async () => {
  const GiB = 1024 ** 3;
  // /opt shrinks in the second answer; the last one changes only the inside of /usr/lib.
  const tree = (opt: number, a: number) =>
    node("/", {}, [
      node("opt", {}, [file("big.img", opt)]),
      node("usr", {}, [node("lib", {}, [file("a.so", a), file("b.so", 6 * GiB - a)])]),
      node("home", {}, [file("v.mkv", 4 * GiB)]),
    ]);
  app = await TestApp.start({ viewport: { width: 1200, height: 800 } });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("scan_progress_bytes", 4 * GiB);
  app.hold("tree_get");
  const win = await app.open({ fakeClock: true });
  const page = win.page;
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  await page.mouse.move(1, 1);
  const running = { completed: false, scan_measurements: null };
  (await app.nextHeld("tree_get")).resolve(treeReply({ ...running, tree: tree(40 * GiB, GiB) }));
  await expect.poll(() => win.page.locator(".child-list > li").count()).toBe(3);

  // The next answer: /opt shrinks and its arc sets off towards its new place.
  await page.clock.runFor(1_000);
  (await app.nextHeld("tree_get")).resolve(treeReply({ ...running, tree: tree(2 * GiB, GiB) }));
  await expect.poll(() => page.getByRole("listitem", { name: /^opt, 2 GB/ }).count()).toBe(1);
  await page.clock.runFor(100);

  // The scan ends before the glide does: the page asks at once and the last answer comes.
  await app.emit("scan-finished");
  (await app.nextHeld("tree_get")).resolve(treeReply({ tree: tree(2 * GiB, 2 * GiB) }));
  await expect.poll(() => page.getByText(/^Scan finished in/).count()).toBe(1);
  await page.clock.runFor(1_000);

  // /opt holds 2 of the 12 GiB, a sixth of the circle; /home and the file in
  // it 4, a third (less the 1 px gaps). The file's arc is the same in the
  // last two answers: it must not stay where the glide was when the last came.
  const span = async (path: string) => spanOf((await page.locator(`path.arc[data-path="${path}"]`).getAttribute("d"))!);
  expect(await span("/opt")).toBeCloseTo((2 * Math.PI) / 6, 1);
  expect(await span("/home")).toBeCloseTo((2 * Math.PI) / 3, 1);
  expect(await span("/home/v.mkv")).toBeCloseTo((2 * Math.PI) / 3, 1);
  expect(await win.problems()).toEqual([]);
});

it("keeps the chart at its box's size when the window is dragged smaller and larger while answers arrive", async () => {
  // Enough arcs that each answer's layout and drawing run in several slices.
  const tree = (grow: number) =>
    node("/", {}, [
      node("home", {}, [file("a.mkv", 5 * GiB + grow), file("b.iso", 3 * GiB)]),
      ...Array.from({ length: 40 }, (_, i) =>
        node(`d${i}`, {}, Array.from({ length: 40 }, (_, j) => file(`f${j}`, (1 + ((i * j + grow) % 7)) * 30 * 1024 ** 2))),
      ),
    ]);
  app = await TestApp.start({ viewport: { width: 1400, height: 900 } });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("scan_progress_bytes", 4 * GiB);
  let grow = 0;
  app.handle("tree_get", () => treeReply({ completed: false, scan_measurements: null, tree: tree(++grow) }));
  const win = await app.open();
  const page = win.page;
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
  await page.mouse.move(1, 1);
  await expect.poll(() => page.locator("path.arc").count()).toBeGreaterThan(100);

  // The box, the drawing and the arcs' outer edge (each arc is a band
  // stroked along its middle radius, "M x y A r r ...").
  const sizes = () =>
    page.evaluate(() => {
      const block = document.querySelector(".chart-box")!;
      const svg = document.querySelector<SVGSVGElement>("svg.sunburst")!;
      let outer = 0;
      for (const arc of svg.querySelectorAll("path.arc")) {
        const r = Number(arc.getAttribute("d")!.split(" ")[4]);
        outer = Math.max(outer, r + Number(arc.getAttribute("stroke-width")) / 2);
      }
      return { box: [block.clientWidth, block.clientHeight], svg: [svg.width.baseVal.value, svg.height.baseVal.value], diameter: 2 * outer };
    });
  // Dragged in steps, as a window edge is, to the smallest window, then out again.
  for (const end of [{ width: 700, height: 560 }, { width: 1100, height: 760 }]) {
    const start = page.viewportSize()!;
    for (let step = 1; step <= 8; step++) {
      await page.setViewportSize({
        width: Math.round(start.width + ((end.width - start.width) * step) / 8),
        height: Math.round(start.height + ((end.height - start.height) * step) / 8),
      });
    }
    // Answers go on arriving after the last step. The page waits twice as
    // long as an answer took before it asks again (up to 5 s), and on a
    // loaded machine an answer of this size takes seconds.
    await app.waitForCall("tree_get", app.callsOf("tree_get").length + 2, 30_000);
    await expect
      .poll(async () => {
        const { box, svg, diameter } = await sizes();
        // The rings leave room inside the box for a lifted outer arc.
        return { svg, round: Math.abs(diameter - 2 * chartRadius(box[0], box[1])) <= 2 };
      })
      .toEqual({ svg: (await sizes()).box, round: true });
  }
  expect(await win.problems()).toEqual([]);
}, 240_000); // a guard against a hang, with room for the two waits of up to 30 s

it("names the grey arcs of each kind once: every folder's own files are grouped, one label says so", async () => {
  // Each folder has its files folded into "Other files", each group wide enough for its name.
  const tree = node("/data", { self_size: 3 * GiB, files_size: 3 * GiB, file_count: 40 }, [
    node("media", { self_size: 4 * GiB, files_size: 4 * GiB, file_count: 30 }, [file("a.mkv", 2 * GiB)]),
    node("photos", { self_size: 3 * GiB, files_size: 3 * GiB, file_count: 900 }, [
      node("2024", { self_size: 2 * GiB, files_size: 2 * GiB, file_count: 500 }),
    ]),
  ]);
  app = await TestApp.start({ viewport: { width: 1400, height: 900 } });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("tree_initialize", null);
  app.answer("plugin:window|set_progress_bar", null);
  app.answer("tree_get", treeReply({ tree }));
  const win = await app.open();
  await win.page.getByRole("button", { name: "Scan", exact: true }).click();
  await expect.poll(() => win.page.locator(".start-screen").count()).toBe(0);
  await win.page.mouse.move(1, 1);

  const groupArcs = () =>
    win.page.evaluate(() => [...document.querySelectorAll("path.arc")].filter((a) => a.getAttribute("data-path")!.includes("\u0000")).length);
  await expect.poll(groupArcs).toBe(4);
  // The longest one, "media"'s on the second ring, carries the name. Only
  // the arcs' own labels count (a hover's highlight names its arc too).
  const shown = () =>
    win.page.evaluate(() =>
      [...document.querySelectorAll("svg text")]
        .filter((t) => (t as SVGElement).style.display !== "none" && /^Other/.test(t.textContent ?? ""))
        .flatMap((t) => t.closest("g")?.querySelector(":scope > path.arc")?.getAttribute("data-path")?.split("\u0000")[0] ?? []),
    );
  await expect.poll(shown).toEqual(["/data/media"]);
  expect(await win.problems()).toEqual([]);
});
