// The panel of an unreadable folder and the administrator re-measure, with
// the scripted bridge standing in for the elevated measurement.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, fail, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import { scanPickedFolder } from "./harness/steps";
import type { TreeNode } from "../src/app/types";

const MiB = 1024 ** 2;
const ROOT = "/srv/data";

function tree(locked: TreeNode = node("Locked", { unreadable: true, unreadable_count: 1 })): TreeNode {
  return node(ROOT, { unreadable_count: locked.unreadable ? 1 : 0 }, [node("Open", {}, [file("a.bin", 30 * MiB)]), locked]);
}

// The tree as the native side sends it: each folder its own reason, the
// root the counts of the reasons below it.
const REASONS_TREE: TreeNode = node(
  ROOT,
  { unreadable_count: 5, changed_unreadable_count: 1, no_descriptor_count: 1, changed_count: 2, loop_count: 1, partly_read_count: 1 },
  [
    node("Open", {}, [file("a.bin", 30 * MiB)]),
    node("Moving", { reason: "changed_during_scan", changed_count: 1 }, [file("b.bin", 20 * MiB)]),
    node("Gone", { unreadable: true, unreadable_count: 1, reason: "changed_during_scan", changed_unreadable_count: 1, changed_count: 1 }),
    node("Crowded", { unreadable: true, unreadable_count: 1, reason: "out_of_descriptors", no_descriptor_count: 1 }),
    node("Locked", { unreadable: true, unreadable_count: 1 }),
    node("Failing", { unreadable: true, unreadable_count: 1, reason: "read_error" }),
    node("Partial", { reason: "read_error", partly_read_count: 1 }, [file("c.bin", 10 * MiB)]),
    node("z:", { unreadable: true, unreadable_count: 1, reason: "loop_of_links", loop_count: 1 }),
  ],
);

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function openLocked(locale?: string): Promise<TestWindow> {
  app = await TestApp.start({ reducedMotion: "reduce", locale });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("tree_initialize", null);
  app.answer("tree_get", treeReply({ tree: tree(), storage: storage({ volume_name: "/" }) }));
  const win = await app.open();
  const page = win.page;
  page.setDefaultTimeout(15_000);
  await scanPickedFolder(page, ROOT);
  return win;
}

const row = (page: Page, name: string) => page.getByRole("listitem", { name: new RegExp(`^${name},`) });
const panel = (page: Page) => page.getByRole("region", { name: "Folders that couldn't be read" });
const adminButton = (page: Page) => panel(page).getByRole("button", { name: "Scan as administrator" });
const finishedEvents = () =>
  app.analyticsEvents().filter((e) => e.name === "scan_finished" && e.properties.kind === "rescan").map((e) => e.properties);

/** The window after a scan whose tree is REASONS_TREE, each reason's folder in it. */
async function openReasons(): Promise<TestWindow> {
  app = await TestApp.start({ reducedMotion: "reduce" });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("tree_initialize", null);
  app.answer("tree_rescan_subtree", null);
  app.answer("tree_get", treeReply({ tree: REASONS_TREE, storage: storage({ volume_name: "/" }) }));
  const win = await app.open();
  win.page.setDefaultTimeout(15_000);
  await scanPickedFolder(win.page, ROOT);
  return win;
}

async function openFolder(page: Page, name: string) {
  await row(page, name).click();
  await page.mouse.move(1, 1);
  await expect.poll(() => page.locator(".item-name").textContent()).toBe(name);
}

describe("the unreadable folder's panel", { timeout: 60_000 }, () => {
  it("offers no administrator scan under a sandbox, and shows only for the unreadable current folder", async () => {
    const win = await openLocked();
    const page = win.page;
    expect(await panel(page).count()).toBe(0);
    app.answer("is_sandboxed", true);
    await openFolder(page, "Locked");
    await expect.poll(() => panel(page).textContent()).toBe("Some system folders couldn't be read, so their size isn't included.");
    expect(await adminButton(page).count()).toBe(0);

    app.answer("is_sandboxed", false);
    await page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => panel(page).count()).toBe(0);
    await openFolder(page, "Locked");
    await expect.poll(() => adminButton(page).count()).toBe(1);
    expect(await panel(page).textContent()).toContain("This folder needs administrator access.");
    expect(await win.problems()).toEqual([]);
  });

  it("measures as administrator: declined shows nothing, a refusal shows its text, success replaces the tree", async () => {
    const win = await openLocked();
    const page = win.page;
    await openFolder(page, "Locked");
    app.hold("measure_admin_only");

    await adminButton(page).click();
    let call = await app.nextHeld("measure_admin_only");
    expect(await adminButton(page).isDisabled()).toBe(true);
    // While the password prompt is up, it waits; once root runs, it scans.
    const status = (text: string) => page.getByRole("status").filter({ hasText: text }).count();
    await expect.poll(() => status("Waiting for the administrator password…")).toBe(1);
    expect(await status("Scanning as administrator…")).toBe(0);
    await app.emit("admin-scan-running");
    await expect.poll(() => status("Scanning as administrator…")).toBe(1);
    expect(await status("Waiting for the administrator password…")).toBe(0);
    call.reject("cancelled");
    await expect.poll(() => adminButton(page).isDisabled()).toBe(false);
    expect(await panel(page).getByRole("alert").count()).toBe(0);
    expect(finishedEvents()).toEqual([expect.objectContaining({ status: "failed", failure_reason: "start_failed" })]);

    await adminButton(page).click();
    call = await app.nextHeld("measure_admin_only");
    // A new request waits for its password again.
    await expect.poll(() => status("Waiting for the administrator password…")).toBe(1);
    call.reject("a scan is already running");
    await expect.poll(() => panel(page).getByRole("alert").textContent()).toBe("a scan is already running");

    await adminButton(page).click();
    call = await app.nextHeld("measure_admin_only");
    expect(await panel(page).getByRole("alert").count()).toBe(0);
    app.answer("tree_get", treeReply({ tree: tree(node("Locked", {}, [file("secret.db", 80 * MiB), file("log.txt", MiB)])) }));
    call.resolve(null);
    await expect.poll(() => panel(page).count()).toBe(0);
    await expect.poll(() => page.locator(".child-list > li").count()).toBe(2);
    expect(await page.locator(".item-name").textContent()).toBe("Locked");
    await expect.poll(() => finishedEvents().map((e) => e.status)).toEqual(["failed", "failed", "success"]);
    expect(await win.problems()).toEqual([]);
  });

  it("offers Cancel while it waits for the password, which calls the request off", async () => {
    const win = await openLocked();
    const page = win.page;
    await openFolder(page, "Locked");
    const cancel = panel(page).getByRole("button", { name: "Cancel" });
    expect(await cancel.count()).toBe(0);
    app.hold("measure_admin_only");
    app.answer("admin_prompt_cancel", null);
    await adminButton(page).click();
    const call = await app.nextHeld("measure_admin_only");
    await cancel.click();
    await expect.poll(() => app.callsOf("admin_prompt_cancel").length).toBe(1);
    // The native side then answers the measurement as cancelled: nothing to say.
    call.reject("cancelled");
    await expect.poll(() => adminButton(page).isDisabled()).toBe(false);
    expect(await cancel.count()).toBe(0);
    expect(await panel(page).getByRole("alert").count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it.each([
    ["en-US", "Scan as administrator", [
      "This needs administrator rights, but pkexec, the program that asks for them, isn't installed. Install the pkexec package and try again.",
      "Administrator rights weren't granted: your account isn't allowed to do this, or authentication failed.",
      "No password prompt could be shown because no password agent (authentication agent) is running. Your desktop session normally starts one; sign in to a full desktop session, or start your desktop's agent, then try again.",
      "Administrator rights can't be requested because the system's authorization service (polkit) isn't running.",
      "Only the installed Tessarine can ask for administrator rights. Install Tessarine with its package and start it from there.",
      "Tessarine was updated after this window opened. Restart Tessarine, then try again.",
    ]],
    ["de-DE", "Als Administrator scannen", [
      "Dafür sind Administratorrechte nötig, aber pkexec, das Programm, das sie anfordert, ist nicht installiert. Installiere das Paket pkexec und versuche es erneut.",
      "Administratorrechte wurden nicht gewährt: Dein Konto darf das nicht, oder die Authentifizierung ist fehlgeschlagen.",
      "Es konnte keine Passwortabfrage angezeigt werden, weil kein Passwortagent (Authentifizierungsagent) läuft. Normalerweise startet ihn deine Desktop-Sitzung; melde dich an einer vollständigen Desktop-Sitzung an oder starte den Agenten deiner Arbeitsumgebung und versuche es erneut.",
      "Administratorrechte können nicht angefordert werden, weil der Autorisierungsdienst des Systems (polkit) nicht läuft.",
      "Nur das installierte Tessarine kann Administratorrechte anfordern. Installiere Tessarine aus seinem Paket und starte es von dort.",
      "Tessarine wurde aktualisiert, nachdem dieses Fenster geöffnet wurde. Starte Tessarine neu und versuche es erneut.",
    ]],
  ])("tells each reason the rights could not be asked for as a sentence in %s", async (locale, label, texts) => {
    const win = await openLocked(locale);
    const page = win.page;
    await openFolder(page, "Locked");
    // The panel is labelled in the page's language.
    const box = page.locator(".unreadable-panel");
    const codes = [
      "pkexec_missing",
      "pkexec_not_authorized",
      "pkexec_no_agent",
      "pkexec_no_polkit",
      "admin_needs_installed_program",
      "admin_program_changed",
    ];
    for (const [i, code] of codes.entries()) {
      app.handle("measure_admin_only", () => fail(code));
      await box.getByRole("button", { name: label }).click();
      await expect.poll(() => box.getByRole("alert").textContent()).toBe(texts[i]);
    }
    expect(await win.problems()).toEqual([]);
  });

  it.each([
    ["Gone", "This folder moved or was replaced while it was being scanned, so its size isn't included. Rescan to measure it.", ROOT],
    [
      "Moving",
      "Folders inside this one kept moving while it was being scanned, so its size is as found and may not be exact. Rescan to measure it again.",
      `${ROOT}/Moving`,
    ],
    [
      "Crowded",
      "This folder couldn't be opened because too many files were open at once, so its size isn't included. Rescan to measure it.",
      ROOT,
    ],
    [
      "Failing",
      "This folder couldn't be read because of an error, not for lack of permission, so its size isn't included. Rescan to try again.",
      ROOT,
    ],
    [
      "Partial",
      "Some items in this folder couldn't be read because of an error, so its size is as found and may be too small. Rescan to try again.",
      `${ROOT}/Partial`,
    ],
  ])("tells %s its own reason, with Rescan and no administrator scan", async (name, text, rescanned) => {
    const win = await openReasons();
    const page = win.page;
    await openFolder(page, name);
    const box = page.getByRole("region", { name: "Folder not measured exactly" });
    await expect.poll(() => box.textContent()).toBe(`${text}Rescan`);
    expect(await page.getByRole("button", { name: "Scan as administrator" }).count()).toBe(0);
    expect(await panel(page).count()).toBe(0);
    await box.getByRole("button", { name: "Rescan" }).click();
    await expect.poll(() => app.callsOf("tree_rescan_subtree").map((c) => c.args.path)).toEqual([rescanned]);
    expect(await win.problems()).toEqual([]);
  });
});

describe("a loop of links", { timeout: 60_000 }, () => {
  it("is told in its own words, in the finish notice and its panel, with no administrator scan and no Rescan", async () => {
    const win = await openReasons();
    const page = win.page;
    await page.locator(".toast-unreadable").click();
    const details = page.locator(".toast-details p");
    await expect.poll(() => details.allTextContents()).toEqual([
      "2 folders couldn't be read, so their size isn't included.",
      "2 folders changed while they were being scanned, so their sizes may not be exact. Rescan to measure them again.",
      "1 folder couldn't be opened because too many files were open at once, so its size isn't included. Rescan to measure it.",
      "1 folder could only be read in part because of an error, so its size may be too small. Rescan to try again.",
      "1 folder leads back to a folder above it through a loop of links, so it wasn't scanned twice. Nothing is missing.",
    ]);
    await openFolder(page, "z:");
    const box = page.getByRole("region", { name: "Folder not measured exactly" });
    await expect
      .poll(() => box.textContent())
      .toBe(
        "This folder leads back to a folder above it through a loop of links, so it wasn't scanned again. What it holds is counted in that folder.",
      );
    expect(await page.getByRole("button", { name: "Scan as administrator" }).count()).toBe(0);
    expect(await box.getByRole("button").count()).toBe(0);
    expect(await panel(page).count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });
});

// The reasons' sentences in the finish notice's details and in the panel,
// at the window's smallest size and a large one, in a left-to-right and a
// right-to-left language and two of long or wide text: the notice stays
// inside the chart area and every line of it shows whole. Screenshots:
// reasons-*.png.
describe("the reasons' sentences fit", { timeout: 60_000 }, () => {
  const CASES = [
    { width: 700, height: 560 },
    { width: 1920, height: 1200 },
  ].flatMap((size) => ["en", "de", "ja", "ar"].map((code) => ({ ...size, code })));

  it.each(CASES)("$code at $width × $height", async ({ width, height, code }) => {
    app = await TestApp.start({ viewport: { width, height }, reducedMotion: "reduce" });
    app.answer("volumes_list", []);
    app.answer("is_sandboxed", false);
    app.answer("tree_initialize", null);
    app.answer("tree_get", treeReply({ tree: REASONS_TREE, storage: storage({ volume_name: "" }) }));
    // The notice stays while its details are open.
    const win = await app.open({ storage: { i18nextLng: code } });
    const page = win.page;
    page.setDefaultTimeout(15_000);
    await scanPickedFolder(page, ROOT);
    await page.locator(".toast-unreadable").click();
    await expect.poll(() => page.locator(".toast-details p").count()).toBe(5);
    // Whole: inside the chart area, no line cut at either side.
    const clipped = () =>
      page.evaluate(() => {
        const area = document.querySelector(".results-chart-area")!.getBoundingClientRect();
        const out: string[] = [];
        for (const el of document.querySelectorAll<HTMLElement>(".scan-toast, .toast-details p, .unreadable-text")) {
          const r = el.getBoundingClientRect();
          if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className} cut`);
          if (el.closest(".scan-toast") && (r.left < area.left - 1 || r.right > area.right + 1 || r.bottom > area.bottom + 1)) {
            out.push(`${el.className} outside the chart area`);
          }
        }
        return out;
      });
    expect(await clipped()).toEqual([]);
    await page.screenshot({ path: artifactPath(`reasons-toast-${code}-${width}x${height}.png`) });

    await openFolder(page, "Gone");
    await page.locator(".unreadable-panel .kit-button").waitFor();
    expect(await clipped()).toEqual([]);
    await page.screenshot({ path: artifactPath(`reasons-panel-${code}-${width}x${height}.png`) });
    expect(await win.problems()).toEqual([]);
  });
});
