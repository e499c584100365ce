import { afterEach, describe, expect, it } from "vitest";

import { TestApp, artifactPath, fail, type TestWindow } from "./harness/app";
import { file, node, treeReply } from "./harness/fixtures";

const GiB = 1024 ** 3;
const VOLUMES = [
  { name: "Root", path: "/", total_bytes: 500 * GiB, free_bytes: 200 * GiB },
  { name: "Backup", path: "/media/ann/Backup", total_bytes: null, free_bytes: null },
  { name: "Data", path: "/srv/data", total_bytes: 100 * GiB, free_bytes: 60 * GiB },
];

let app: TestApp;

afterEach(async () => {
  await app?.close();
});

/** Makes the folder picker answer `answer` (or throw it when it is an Error text), recording the start folders. */
async function pickerAnswers(win: TestWindow, answer: string | null, throws = false) {
  await win.page.evaluate(
    ([value, doThrow]) => {
      const w = window as unknown as { __pickerStarts: string[]; __TESSARINE_E2E_PICK_FOLDER__: unknown };
      w.__pickerStarts = [];
      w.__TESSARINE_E2E_PICK_FOLDER__ = (start: string) => {
        w.__pickerStarts.push(start);
        if (doThrow) throw new Error(String(value));
        return Promise.resolve(value);
      };
    },
    [answer, throws] as const,
  );
}
const pickerStarts = (win: TestWindow) =>
  win.page.evaluate(() => (window as unknown as { __pickerStarts: string[] }).__pickerStarts);

const screen = (win: TestWindow) => win.page.locator(".start-screen");
const row = (win: TestWindow, name: string | RegExp) => screen(win).getByRole("button", { name });
const pressed = (win: TestWindow, name: string | RegExp) => row(win, name).getAttribute("aria-pressed");
const startEvents = (a: TestApp) =>
  a.analyticsEvents().filter((e) => e.name === "action_clicked" && e.properties.screen === "start").map((e) => e.properties);

describe("start screen", () => {
  it("lists the volumes with their hints and icons, selects by click and scans the selection", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", VOLUMES);
    app.answer("is_sandboxed", false);
    app.answer("plugin:app|version", "1.0.2");
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ tree: node("/srv/data", {}, [file("a.bin", 10)]) }));
    const win = await app.open();
    const page = win.page;

    await expect.poll(() => page.getByText("Version 1.0.2").isVisible()).toBe(true);
    await expect.poll(() => row(win, /Root/).isVisible()).toBe(true);
    expect(await row(win, /Root/).textContent()).toContain("200 GB free of 500 GB");
    expect(await row(win, /Backup/).textContent()).toContain("/media/ann/Backup");
    expect(await row(win, /Data/).textContent()).toContain("60 GB free of 100 GB");
    // The system disk and the external drives are told apart by their icons.
    expect(await page.getByRole("img", { name: "System disk" }).count()).toBe(2);
    expect(await page.getByRole("img", { name: "External drive" }).count()).toBe(1);
    // "/" is the default selection; the folder row offers to browse.
    expect(await pressed(win, /Root/)).toBe("true");
    expect(await row(win, /Another folder/).textContent()).toContain("Browse for a folder");

    await row(win, /Data/).click();
    expect(await pressed(win, /Data/)).toBe("true");
    expect(await pressed(win, /Root/)).toBe("false");
    expect(app.callsOf("tree_initialize")).toHaveLength(0);

    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await app.waitForCall("tree_initialize");
    expect(app.callsOf("tree_initialize")[0].args).toEqual({ path: "/srv/data" });
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    expect(startEvents(app)).toEqual([
      { screen: "start", action: "select_volume", target_kind: "volume" },
      { screen: "start", action: "start_scan", target_kind: "volume" },
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("falls back to the whole disk after two silent volume lists and scans it as a volume", async () => {
    app = await TestApp.start();
    app.hold("volumes_list");
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply());
    const win = await app.open({ fakeClock: true });
    const page = win.page;

    await app.waitForCall("volumes_list", 1);
    await expect.poll(() => screen(win).getByText("Loading...").isVisible()).toBe(true);
    await page.clock.runFor(6_000);
    await app.waitForCall("volumes_list", 2);
    expect(await screen(win).getByText("Loading...").isVisible()).toBe(true);
    await page.clock.runFor(6_000);
    await expect.poll(() => row(win, /Whole disk/).isVisible()).toBe(true);
    expect(await row(win, /Whole disk/).textContent()).toContain("Everything on this computer");
    expect(await pressed(win, /Whole disk/)).toBe("true");
    expect(await page.locator(".target-row").count()).toBe(2);

    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await app.waitForCall("tree_initialize");
    expect(app.callsOf("tree_initialize")[0].args).toEqual({ path: "/" });
    expect(startEvents(app)).toEqual([{ screen: "start", action: "start_scan", target_kind: "volume" }]);
    expect(app.callsOf("volumes_list")).toHaveLength(2);
  });

  it("treats the default root as a folder when no listed volume has it", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", [VOLUMES[2]]);
    app.answer("is_sandboxed", false);
    const win = await app.open();
    await expect.poll(() => row(win, /Another folder/).getAttribute("aria-pressed")).toBe("true");
    expect(await row(win, /Another folder/).textContent()).toContain("/");
    app.handle("tree_initialize", () => fail("a scan is already running"));
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => win.page.getByRole("alert").textContent()).toBe("Error: a scan is already running");
    expect(startEvents(app)).toEqual([{ screen: "start", action: "start_scan", target_kind: "folder" }]);
  });

  it("picks a folder through the hook, shows it as the selection, and a volume click takes over again", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", VOLUMES);
    app.answer("is_sandboxed", false);
    const win = await app.open();
    await expect.poll(() => row(win, /Another folder/).isVisible()).toBe(true);

    await pickerAnswers(win, "/home/ann/Videos");
    await row(win, /Another folder/).click();
    await expect.poll(() => pressed(win, /Another folder/)).toBe("true");
    expect(await row(win, /Another folder/).textContent()).toContain("/home/ann/Videos");
    expect(await pickerStarts(win)).toEqual(["/"]);

    // A cancelled dialog changes nothing; the picker starts at the selection.
    await pickerAnswers(win, null);
    await row(win, /Another folder/).click();
    await expect.poll(() => pickerStarts(win)).toEqual(["/home/ann/Videos"]);
    expect(await row(win, /Another folder/).textContent()).toContain("/home/ann/Videos");

    await row(win, /Data/).click();
    expect(await pressed(win, /Another folder/)).toBe("false");
    expect(await row(win, /Another folder/).textContent()).toContain("Browse for a folder");

    // A picker that throws shows its error until it is opened again.
    await pickerAnswers(win, "portal went away", true);
    await row(win, /Another folder/).click();
    await expect.poll(() => win.page.getByRole("alert").textContent()).toBe(
      "Couldn't open the folder picker: portal went away",
    );
    expect(await pressed(win, /Data/)).toBe("true");
    await pickerAnswers(win, null);
    await row(win, /Another folder/).click();
    await expect.poll(() => win.page.getByRole("alert").count()).toBe(0);
    expect(startEvents(app).map((e) => e.action)).toEqual([
      "choose_folder",
      "choose_folder",
      "select_volume",
      "choose_folder",
      "choose_folder",
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("shows a failed start translated and keeps the screen open", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", VOLUMES);
    app.answer("is_sandboxed", false);
    app.handle("tree_initialize", () => fail("  path doesn't exist\n"));
    const win = await app.open();
    await expect.poll(() => row(win, /Another folder/).isVisible()).toBe(true);
    await pickerAnswers(win, "/home/ann/removed");
    await row(win, /Another folder/).click();
    await expect.poll(() => pressed(win, /Another folder/)).toBe("true");
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => win.page.getByRole("alert").textContent()).toBe("Error: This folder doesn't exist.");
    expect(await win.page.getByRole("heading", { name: "What's using your disk?" }).isVisible()).toBe(true);
    expect(await win.page.getByRole("button", { name: "Scan", exact: true }).isEnabled()).toBe(true);
    expect(await win.problems()).toEqual([]);
  });

  it("drops a failed start's message when another target is picked, and does not bring it back", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", VOLUMES);
    app.answer("is_sandboxed", false);
    app.handle("tree_initialize", () => fail("path doesn't exist"));
    const win = await app.open();
    await expect.poll(() => row(win, /Another folder/).isVisible()).toBe(true);
    const alert = win.page.getByRole("alert");

    // Picked, then failed: the message is about that folder.
    await pickerAnswers(win, "/home/ann/removed");
    await row(win, /Another folder/).click();
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => alert.textContent()).toBe("Error: This folder doesn't exist.");

    // Another folder picked: the message goes with the folder it was about.
    await pickerAnswers(win, "/home/ann/Videos");
    await row(win, /Another folder/).click();
    await expect.poll(() => row(win, /Another folder/).textContent()).toContain("/home/ann/Videos");
    expect(await alert.count()).toBe(0);

    // Failed again, then a volume: gone again; picking the first folder once
    // more does not bring back a message that was about an earlier try.
    await win.page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => alert.count()).toBe(1);
    await row(win, /Data/).click();
    expect(await alert.count()).toBe(0);
    await pickerAnswers(win, "/home/ann/Videos");
    await row(win, /Another folder/).click();
    await expect.poll(() => pressed(win, /Another folder/)).toBe("true");
    expect(await alert.count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it.each([
    { width: 700, height: 560 },
    { width: 900, height: 637 },
    { width: 1920, height: 1200 },
  ])("keeps every target row clear of the others with many volumes at $width × $height", async (size) => {
    app = await TestApp.start({ viewport: size });
    const many = Array.from({ length: 12 }, (_, i) => ({
      name: i === 0 ? "Root" : `Disk ${i} with a label long enough to be cut`,
      path: i === 0 ? "/" : `/media/ann/disk-${i}`,
      total_bytes: 1000 * GiB,
      free_bytes: (100 + i) * GiB,
    }));
    app.answer("volumes_list", many);
    app.answer("is_sandboxed", false);
    const win = await app.open();
    const page = win.page;
    await expect.poll(() => page.locator(".target-row").count()).toBe(13);

    // Scrolled to the middle and to the end of the volumes: no row ever
    // stands over another, and each row's visible part is its own to click.
    for (const at of ["start", "middle", "end"] as const) {
      await page.locator(".start-volumes").evaluate((list, where) => {
        const end = list.scrollHeight - list.clientHeight;
        list.scrollTop = where === "start" ? 0 : where === "middle" ? end / 2 : end;
      }, at);
      const overlaps = await page.evaluate(() => {
        const rows = [...document.querySelectorAll<HTMLElement>(".target-row")];
        const list = document.querySelector<HTMLElement>(".start-volumes")!.getBoundingClientRect();
        // What shows of each row: a volume only inside its scrolling list.
        const visible = rows.map((row) => {
          const r = row.getBoundingClientRect();
          const clip = row.closest(".start-volumes") ? list : { top: -Infinity, bottom: Infinity };
          return { row, left: r.left, right: r.right, top: Math.max(r.top, clip.top), bottom: Math.min(r.bottom, clip.bottom) };
        });
        const out: string[] = [];
        const label = (row: HTMLElement) => (row.textContent ?? "").slice(0, 24);
        for (const [i, a] of visible.entries()) {
          if (a.bottom - a.top < 1) continue;
          for (const b of visible.slice(i + 1)) {
            if (b.bottom - b.top < 1) continue;
            if (a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5 && a.left < b.right && b.left < a.right) {
              out.push(`${label(a.row)} over ${label(b.row)}`);
            }
          }
          // Every pixel row of the visible part belongs to this row: no other
          // row, and nothing of one, lies on top of it.
          for (let y = Math.ceil(a.top) + 1; y < a.bottom - 1; y += 3) {
            for (const x of [a.left + 12, (a.left + a.right) / 2, a.right - 12]) {
              const hit = document.elementFromPoint(x, y);
              if (!hit || !a.row.contains(hit)) out.push(`${label(a.row)} at ${Math.round(x)},${y}: ${hit?.className}`);
            }
          }
        }
        return [...new Set(out)].slice(0, 10);
      });
      expect(overlaps, `scrolled to the ${at}`).toEqual([]);
    }
    // "Another folder…" and Scan stay whole in the window, outside the scrolling list.
    for (const selector of [".target-other", ".start-scan"]) {
      const box = (await page.locator(selector).boundingBox())!;
      expect(box.y >= 0 && box.y + box.height <= size.height, `${selector} ${JSON.stringify(box)}`).toBe(true);
    }
    expect(await page.locator(".start-volumes .target-other").count()).toBe(0);
    await page.screenshot({ path: artifactPath(`start-many-volumes-${size.width}x${size.height}.png`) });
    expect(await win.problems()).toEqual([]);
  });

  it("starts a scan with Enter before the rows have appeared", async () => {
    app = await TestApp.start();
    app.hold("volumes_list");
    app.hold("is_sandboxed");
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply());
    const win = await app.open();
    await expect.poll(() => screen(win).getByText("Loading...").isVisible()).toBe(true);
    await win.page.keyboard.press("Enter");
    await app.waitForCall("tree_initialize");
    expect(app.callsOf("tree_initialize")[0].args).toEqual({ path: "/" });
    // Escape with no result to go back to does nothing, and there is no Cancel.
    await win.page.keyboard.press("Escape");
    expect(await win.page.getByRole("button", { name: "Cancel" }).count()).toBe(0);
  });

  it("goes straight back to the result when the same root is scanned again, and Escape cancels", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", VOLUMES);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ tree: node("/", {}, [file("a.bin", 2048)]) }));
    const win = await app.open();
    const page = win.page;
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.getByRole("button", { name: "New scan" }).isEnabled()).toBe(true);
    await expect.poll(() => page.getByText(/^Scan finished in/).isVisible()).toBe(true);
    const startedBefore = app.analyticsEvents().filter((e) => e.name === "scan_started").length;

    await page.getByRole("button", { name: "New scan" }).click();
    await expect.poll(() => pressed(win, /Root/)).toBe("true");
    // Escape goes back to the result; so does Cancel.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    await page.getByRole("button", { name: "New scan" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);

    // Scanning the root on display again starts nothing new on the page.
    await page.getByRole("button", { name: "New scan" }).click();
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
    expect(app.analyticsEvents().filter((e) => e.name === "scan_started")).toHaveLength(startedBefore);
    // The screen view is tracked once the results render again, after the start screen is gone.
    const screens = () => app.analyticsEvents().filter((e) => e.name === "screen_viewed").map((e) => e.properties.screen);
    await expect.poll(() => screens().slice(-2)).toEqual(["start", "results"]);
    expect(await win.problems()).toEqual([]);
  });

  it("takes the focus to Scan when it opens and keeps the results beneath out of the Tab order", async () => {
    app = await TestApp.start();
    app.answer("volumes_list", VOLUMES);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ tree: node("/", {}, [file("a.bin", 2048)]) }));
    const win = await app.open();
    const page = win.page;
    const focusedName = () => page.evaluate(() => document.activeElement?.textContent ?? null);
    await expect.poll(focusedName).toBe("Scan");
    await page.keyboard.press("Enter");
    // The scan's notice stays up, with its Dismiss button, while the screen opens again.
    await expect.poll(() => page.getByText(/^Scan finished in/).isVisible()).toBe(true);
    await page.getByRole("button", { name: "New scan" }).click();
    await expect.poll(focusedName).toBe("Scan");
    // The notice stays, but beneath the screen: neither shown over it nor reachable.
    expect(await page.locator(".scan-toast .toast-dismiss").count()).toBe(1);
    expect(await page.locator(".scan-toast").isVisible()).toBe(false);
    // Tab goes round the screen's own controls only.
    const reached = new Set<string>();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      const where = await page.evaluate(() => {
        const el = document.activeElement;
        return el === null || el === document.body ? "page" : el.closest(".start-screen") ? "screen" : `beneath: ${el.outerHTML.slice(0, 80)}`;
      });
      reached.add(where);
    }
    expect([...reached].filter((w) => w !== "page" && w !== "screen")).toEqual([]);
    // Cancel returns the focus to the results, not to the page.
    await page.getByRole("button", { name: "Cancel" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest(".results-sidebar") !== null)).toBe(true);
    expect(await win.problems()).toEqual([]);
  });
});
