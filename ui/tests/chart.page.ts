import { afterEach, describe, expect, it } from "vitest";

import { THEME_TABLES, chartColors } from "../src/chart/colors";
import { arcLabel, arcPath, geometryOf, labelFits, sectorPath } from "../src/chart/geometry";
import { chartRadius } from "../src/chart/highlight";
import { layoutChart } from "../src/chart/layout";
import type { ChartArc, Theme } from "../src/chart/types";
import { formatSize } from "../src/i18n/format";
import { buildProcessedTree, type DisplayNode } from "../src/state/processed-tree";
import { TestApp, artifactPath, type TestWindow } from "./harness/app";
import { file, node, treeReply } from "./harness/fixtures";
import type { TreeNode } from "../src/app/types";

const MiB = 1024 ** 2;
// The default viewport is 1100 × 760 and the fixture's chart fills it.
const VIEW = { width: 1100, height: 760 };
const RADIUS = chartRadius(VIEW.width, VIEW.height);

const tree = node("/", { self_size: 0 }, [
  node("home", {}, [
    node("alice", {}, [file("video.mkv", 900 * MiB), node("Documents", { self_size: 300 * MiB }), node("Pictures", { self_size: 500 * MiB })]),
    node("bob", { self_size: 400 * MiB }),
  ]),
  node("usr", {}, [node("lib", { self_size: 600 * MiB }), node("share", { self_size: 300 * MiB })]),
  node("var", { self_size: 250 * MiB }),
  file("big.iso", 700 * MiB),
]);

const processed = buildProcessedTree(tree, [], [], { files: "Other files", items: "Smaller items" }, "/")!;
const nodeAt = (path: string): DisplayNode => processed.nodesByFullPath.get(path)!;
const arcsOf = (path: string): ChartArc[] => layoutChart(nodeAt(path), RADIUS);
const recordOf = (list: ChartArc[], path: string): ChartArc => list.find((a) => a.data.fullPath === path)!;

/** A point on the arc's middle radius at its middle angle, in page coordinates. */
function pointOn(record: ChartArc): { x: number; y: number } {
  // The centre's band starts half a pixel out: aim a little off the middle.
  if (record.depth === 0) return { x: VIEW.width / 2 + 10, y: VIEW.height / 2 };
  const r = (record.innerRadius + record.outerRadius) / 2;
  const a = (record.startAngle + record.endAngle) / 2 - Math.PI / 2;
  return { x: VIEW.width / 2 + r * Math.cos(a), y: VIEW.height / 2 + r * Math.sin(a) };
}

interface Fixture {
  menus: { path: string; x: number; y: number }[];
  hideRequest(): string | null;
  stack(): string[];
  hoveredPath(): string | null;
  setRowHovered(path: string | null): void;
}

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function open(options: { colorScheme?: Theme; tree?: TreeNode; storage?: Record<string, string> } = {}): Promise<TestWindow> {
  app = await TestApp.start({ viewport: VIEW, colorScheme: options.colorScheme });
  app.answer("set_app_theme", null);
  app.handle("tree_get", () => treeReply({ tree: options.tree ?? tree }));
  // The chart's motion (lift, zoom, fades) runs on animation frames and
  // timers: it moves only when a test lets the fake clock run (`settle`).
  const win = await app.open({ path: "/fixtures/chart.html", fakeClock: true, storage: options.storage });
  if (options.tree) await expect.poll(() => win.page.locator("path.arc").count()).toBeGreaterThan(1);
  else await expect.poll(() => win.page.locator("path.arc").count()).toBe(arcsOf("/").length);
  await settle(win);
  return win;
}

/** Lets every animation the last action started run to its end on the fake clock. */
const settle = (win: TestWindow) => win.page.clock.runFor(1_000);

const fixture = <T>(win: TestWindow, read: (f: Fixture) => T): Promise<T> =>
  win.page.evaluate(`(${read.toString()})(window.__chartFixture)`) as Promise<T>;

/** Every drawn arc, by path: its "d" and stroke colour. Arcs keep the document order they were made in. */
async function drawnArcs(win: TestWindow) {
  const arcs = await win.page.evaluate(() =>
    [...document.querySelectorAll("path.arc")].map((p) => ({
      path: p.getAttribute("data-path")!,
      d: p.getAttribute("d"),
      stroke: p.getAttribute("stroke"),
    })),
  );
  return arcs.sort((a, b) => (a.path > b.path ? 1 : -1));
}

const byPath = (list: ChartArc[]) => [...list].sort((a, b) => (a.data.fullPath > b.data.fullPath ? 1 : -1));

const highlighted = (win: TestWindow) =>
  win.page.evaluate(() => document.querySelector("[data-highlighted-path]")?.getAttribute("data-highlighted-path") ?? null);

describe("radial chart", () => {
  it("draws one arc per record with the centre's name and size, and labels where they fit", async () => {
    const win = await open();
    const expected = byPath(arcsOf("/"));
    const drawn = await drawnArcs(win);
    expect(drawn.map((a) => a.path)).toEqual(expected.map((a) => a.data.fullPath));
    for (const [i, record] of expected.entries()) {
      expect(drawn[i].d).toBe(arcPath(geometryOf(record)));
      expect(drawn[i].stroke).toBe(record.depth === 0 ? THEME_TABLES.light.background : chartColors(record.data, "light").fill);
    }
    await expect.poll(() => win.page.getByRole("img", { name: "Disk usage chart" }).isVisible()).toBe(true);
    const centre = await win.page.locator(".sunburst-centre-name, .sunburst-centre-size").allTextContents();
    expect(centre).toEqual(["/", formatSize(nodeAt("/").displaySize, "en")]);
    const labels = await win.page.locator("path.arc ~ text textPath").allTextContents();
    expect(labels.sort()).toEqual(expected.map(arcLabel).filter((l) => l !== null).sort());
    expect(await win.page.getByRole("button", { name: "/" }).getAttribute("aria-current")).toBe("location");
    await win.page.screenshot({ path: artifactPath("chart-light.png") });
    expect(await win.problems()).toEqual([]);
  });

  it("lifts the hovered arc, reports it and shows its tooltip; the centre highlights nothing", async () => {
    const win = await open();
    const record = recordOf(arcsOf("/"), "/usr");
    const at = pointOn(record);
    await win.page.mouse.move(at.x, at.y);
    await settle(win);
    await expect.poll(() => highlighted(win)).toBe("/usr");
    expect(await fixture(win, (f) => f.hoveredPath())).toBe("/usr");
    const title = await win.page.locator('path.arc[data-path="/usr"] > title').textContent();
    expect(title).toBe(`/usr\n\n${formatSize(nodeAt("/usr").displaySize, "en")}`);
    // The lift ends 7 px out.
    const lifted = sectorPath(geometryOf(record), 7);
    await expect.poll(() => win.page.locator("[data-highlighted-path] path").first().getAttribute("d")).toBe(lifted);

    const centre = pointOn(arcsOf("/")[0]);
    await win.page.mouse.move(centre.x, centre.y);
    await settle(win);
    await expect.poll(() => highlighted(win)).toBe(null);
    expect(await fixture(win, (f) => f.hoveredPath())).toBe("/");

    await win.page.mouse.move(3, 3);
    await settle(win);
    await expect.poll(() => fixture(win, (f) => f.hoveredPath())).toBe(null);
    // A hovered sidebar row highlights its arc too.
    await win.page.evaluate(() => (window as unknown as { __chartFixture: Fixture }).__chartFixture.setRowHovered("/home/bob"));
    await settle(win);
    await expect.poll(() => highlighted(win)).toBe("/home/bob");
    expect(await win.problems()).toEqual([]);
  });

  it("zooms into a clicked folder and back out through the breadcrumbs", async () => {
    const win = await open();
    const at = pointOn(recordOf(arcsOf("/"), "/home"));
    await win.page.mouse.click(at.x, at.y);
    await settle(win);
    await expect.poll(() => fixture(win, (f) => f.stack())).toEqual(["/home"]);
    expect(app.analyticsEvents().filter((e) => e.name === "action_clicked").map((e) => e.properties)).toEqual([
      { screen: "results", action: "zoom_in", source: "chart", item_kind: "folder" },
    ]);
    // The clicked arc grows into the centre disc; every arc settles where the new layout puts it.
    const zoomed = byPath(arcsOf("/home"));
    await expect
      .poll(async () => (await drawnArcs(win)).map((a) => [a.path, a.d]))
      .toEqual(zoomed.map((a) => [a.data.fullPath, arcPath(geometryOf(a))]));
    expect(await win.page.locator(".sunburst-centre-name").textContent()).toBe("home");
    expect(await win.page.locator('path.arc[data-path="/home"]').getAttribute("stroke")).toBe(THEME_TABLES.light.background);
    expect(await win.page.locator(".chart-crumb").allTextContents()).toEqual(["/", "home"]);

    await win.page.getByRole("button", { name: "/" }).click();
    await settle(win);
    await expect.poll(() => fixture(win, (f) => f.stack())).toEqual([]);
    await expect
      .poll(async () => (await drawnArcs(win)).map((a) => a.d))
      .toEqual(byPath(arcsOf("/")).map((a) => arcPath(geometryOf(a))));
    expect(await win.problems()).toEqual([]);
  });

  it("asks to hide on a modified click and opens the item menu for the centre, files and right clicks", async () => {
    const win = await open();
    const top = arcsOf("/");
    const usr = pointOn(recordOf(top, "/usr"));
    await win.page.keyboard.down("Control");
    await win.page.mouse.click(usr.x, usr.y);
    await win.page.keyboard.up("Control");
    await expect.poll(() => fixture(win, (f) => f.hideRequest())).toBe("/usr");
    expect(await fixture(win, (f) => f.stack())).toEqual([]);

    const centre = pointOn(top[0]);
    await win.page.mouse.click(centre.x, centre.y);
    const iso = pointOn(recordOf(top, "/big.iso"));
    await win.page.mouse.click(iso.x, iso.y);
    const varAt = pointOn(recordOf(top, "/var"));
    await win.page.mouse.click(varAt.x, varAt.y, { button: "right" });
    await expect.poll(() => fixture(win, (f) => f.menus.map((m) => m.path))).toEqual(["/", "/big.iso", "/var"]);
    const menus = await fixture(win, (f) => f.menus);
    // The menu opens where the pointer is.
    expect(Math.abs(menus[2].x - varAt.x)).toBeLessThan(1);
    expect(Math.abs(menus[2].y - varAt.y)).toBeLessThan(1);
    expect(await fixture(win, (f) => f.stack())).toEqual([]);
    expect(await win.problems()).toEqual([]);
  });

  it("repaints every arc and label when the theme changes", async () => {
    const win = await open();
    const top = byPath(arcsOf("/"));
    const labelled = top.find((a) => labelFits(a) && a.data.fullPath === "/home")!;
    expect(labelled).toBeDefined();
    await win.page.emulateMedia({ colorScheme: "dark" });
    await settle(win);
    await expect
      .poll(async () => (await drawnArcs(win)).map((a) => a.stroke))
      .toEqual(top.map((a) => (a.depth === 0 ? THEME_TABLES.dark.background : chartColors(a.data, "dark").fill)));
    const labelFill = await win.page.locator('path.arc[data-path="/home"] ~ text').getAttribute("fill");
    expect(labelFill).toBe(chartColors(nodeAt("/home"), "dark").text);
    await win.page.screenshot({ path: artifactPath("chart-dark.png") });
    expect(await win.problems()).toEqual([]);
  });

  it("lays every label out again on the window event chart-text-changed", async () => {
    const win = await open();
    const labelPath = win.page.locator('path.arc[data-path="/home"] ~ path[id$="-label"]');
    const laidOut = await labelPath.getAttribute("d");
    expect(laidOut).toBe(arcPath(geometryOf(recordOf(arcsOf("/"), "/home"))));
    await labelPath.evaluate((p) => p.setAttribute("d", "M 0 0"));
    await win.page.evaluate(() => window.dispatchEvent(new Event("chart-text-changed")));
    expect(await labelPath.getAttribute("d")).toBe(laidOut);
    expect(await win.page.locator('path.arc[data-path="/home"] ~ text').textContent()).toBe("home");
    expect(await win.problems()).toEqual([]);
  });

  it.each(["en", "ar"])("draws names in Arabic and Hebrew straight across their arcs, joined and in order, in an %s page", async (code) => {
    const names = { arabic: "مستندات عربية", hebrew: "מסמכים חשובים", latin: "Documents" };
    const win = await open({
      tree: node("/", {}, Object.values(names).map((name) => node(name, {}, [file("x.bin", 300 * MiB)]))),
      storage: { i18nextLng: code },
    });
    const label = (name: string) =>
      win.page.locator(`path.arc[data-path="/${name}"]`).evaluate((arc) => {
        const text = arc.parentElement!.querySelector("text")!;
        const box = text.getBoundingClientRect();
        // The arc's middle point: the end of the first of its two arcs, in page coordinates.
        const [xm, ym] = arc.getAttribute("d")!.split(" ").slice(9, 11).map(Number);
        const svg = (arc as SVGPathElement).ownerSVGElement!.getBoundingClientRect();
        return {
          onPath: text.querySelector("textPath") !== null,
          text: text.textContent,
          direction: getComputedStyle(text).direction,
          offMiddle: Math.hypot(box.left + box.width / 2 - (svg.left + svg.width / 2 + xm), box.top + box.height / 2 - (svg.top + svg.height / 2 + ym)),
        };
      });
    for (const name of [names.arabic, names.hebrew]) {
      const shown = await label(name);
      // Straight, so that the web view shapes and orders it as any other text; centred on its arc.
      expect(shown).toMatchObject({ onPath: false, text: name, direction: "rtl" });
      expect(shown.offMiddle).toBeLessThan(3);
    }
    expect(await label(names.latin)).toMatchObject({ onPath: true, text: names.latin, direction: "ltr" });
    await win.page.screenshot({ path: artifactPath(`chart-rtl-labels-${code}.png`) });
    expect(await win.problems()).toEqual([]);
  });
});
