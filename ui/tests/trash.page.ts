// The road of a move: each item's deletion state in the list and the item
// menu, then the marked items' bar, the confirmation, the move and its
// result, with the scripted bridge standing in for the native safety check
// and the Trash.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { TestApp, artifactPath, fail, type TestWindow } from "./harness/app";
import { file, node, storage, treeReply } from "./harness/fixtures";
import type { Blocker, TrashReply, TreeNode } from "../src/app/types";
import ar from "../locales/ar/translation.json";
import de from "../locales/de/translation.json";
import en from "../locales/en/translation.json";
import ja from "../locales/ja/translation.json";

const MiB = 1024 ** 2;
const ROOT = "/home/ann/tmp";

/** The root's own files make an "Other files" group; Docs is blocked by the native check. */
function tree(children = [
  node("Old", { self_size: 30 * MiB, files_size: 30 * MiB, file_count: 3 }, [node("Inner", {}, [file("deep.bin", 40 * MiB)])]),
  file("big.iso", 500 * MiB),
  node("Docs", {}, [file("cv.pdf", 2 * MiB)]),
]): TreeNode {
  return node(ROOT, { self_size: 20 * MiB, files_size: 20 * MiB, file_count: 2 }, children);
}

const BLOCKED: Record<string, Blocker> = { [`${ROOT}/Docs`]: { code: "user_folder" } };

const SLOW = { timeout: 60_000 };

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

interface Shown {
  target: string;
  kind: string;
  entries: { text: string; enabled: boolean }[];
}

async function openResults(
  stored: Record<string, string> = {},
  fakeClock = false,
  viewport?: { width: number; height: number },
  root = tree(),
): Promise<TestWindow> {
  app = await TestApp.start({ reducedMotion: "reduce", viewport });
  app.answer("volumes_list", []);
  app.answer("is_sandboxed", false);
  app.answer("plugin:app|version", "1.0.2");
  app.answer("tree_initialize", null);
  app.answer("tree_get", treeReply({ tree: root, storage: storage({ volume_name: "/" }) }));
  app.handle("trash_check", (args) => BLOCKED[String(args.path)] ?? null);
  app.answer("item_actions", { can_preview: false, managed_by: null });
  app.answer("request_review", null);
  const win = await app.open({ storage: stored, fakeClock });
  const page = win.page;
  page.setDefaultTimeout(15_000);
  await page.evaluate((p) => {
    const w = window as unknown as Record<string, unknown>;
    w.__TESSARINE_E2E_PICK_FOLDER__ = () => p;
    w.__menus = [];
    w.__TESSARINE_E2E_MENU__ = (target: string, kind: string, entries: { text: string; enabled: boolean; action(): void }[]) => {
      (w.__menus as unknown[]).push({ target, kind, entries: entries.map((e) => ({ text: e.text, enabled: e.enabled })) });
      w.__entries = entries;
    };
  }, ROOT);
  await page.locator(".target-other").click();
  await page.locator(".start-scan").click();
  await expect.poll(() => page.locator(".start-screen").count()).toBe(0);
  await page.mouse.move(1, 1);
  await expect.poll(() => page.locator(".child-list > li").count()).toBe(root.children.length + (root.files_size ? 1 : 0));
  return win;
}

const row = (page: Page, name: string) => page.getByRole("listitem", { name: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")},`) });

/** Right-clicks a row and returns the menu the hook received. */
async function menuOf(page: Page, name: string): Promise<Shown> {
  const before = await page.evaluate(() => ((window as unknown as { __menus: unknown[] }).__menus).length);
  await row(page, name).click({ button: "right" });
  await expect.poll(() => page.evaluate(() => ((window as unknown as { __menus: unknown[] }).__menus).length)).toBe(before + 1);
  return page.evaluate(() => {
    const menus = (window as unknown as { __menus: Shown[] }).__menus;
    return menus[menus.length - 1];
  });
}

/** Chooses an entry of the last menu by its text. */
async function choose(page: Page, text: string) {
  await page.evaluate((wanted) => {
    const entries = (window as unknown as { __entries: { text: string; action(): void }[] }).__entries;
    entries.find((e) => e.text === wanted)!.action();
  }, text);
}

const texts = (menu: Shown) => menu.entries.map((e) => (e.enabled ? e.text : `(off) ${e.text}`));
const actions = (name: string) =>
  app.analyticsEvents().filter((e) => e.name === name).map((e) => e.properties);

describe("deletion states and the item menu", SLOW, () => {
  it("shows each kind of item's entries and acts on the right path", async () => {
    const win = await openResults();
    const page = win.page;

    const fileMenu = await menuOf(page, "big.iso");
    expect(fileMenu).toMatchObject({ target: `${ROOT}/big.iso`, kind: "file" });
    expect(texts(fileMenu)).toEqual(["Mark for deletion", "What is this?", "Hide", "Show in file manager", "Copy path"]);

    const blocked = await menuOf(page, "Docs");
    expect(texts(blocked)).toEqual([
      "(off) Can't be deleted: it's a home folder or one of its standard folders",
      "What is this?",
      "Hide",
      "Show in file manager",
      "Copy path",
    ]);

    const group = await menuOf(page, "Other files");
    expect(group).toMatchObject({ target: ROOT, kind: "files" });
    expect(texts(group)).toEqual(["Show in file manager", "Copy path"]);

    // Marking from the menu: the folder shows Unmark, its contents "Marked with its folder".
    await menuOf(page, "Old");
    await choose(page, "Mark for deletion");
    await expect.poll(() => page.getByRole("region", { name: "Marked for deletion" }).count()).toBe(1);
    expect(texts(await menuOf(page, "Old"))).toEqual(["Unmark", "What is this?", "Hide", "Show in file manager", "Copy path"]);
    await row(page, "Old").click();
    await page.mouse.move(1, 1);
    expect(texts(await menuOf(page, "Inner"))[0]).toBe("(off) Marked with its folder");

    // A failing check blocks in the page's words, with the failure's own text after them.
    app.handle("trash_check", () => fail("Permission denied"));
    await page.getByRole("button", { name: "Back" }).click();
    await page.mouse.move(1, 1);
    expect(texts(await menuOf(page, "big.iso"))[0]).toBe(
      "(off) Can't be deleted: the system couldn't move it; try again, or delete it permanently in your file manager (Permission denied)",
    );

    const menuEvents = actions("action_clicked").filter((p) => p.action === "open_item_menu").map((p) => p.item_kind);
    expect(menuEvents).toEqual(["file", "folder", "files", "folder", "folder", "folder", "file"]);
    expect(actions("action_clicked").filter((p) => p.action === "mark_for_deletion")).toEqual([
      { screen: "results", action: "mark_for_deletion", source: "context_menu" },
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("offers Preview and Open in Steam where the native side allows, with their failures in the alert box", async () => {
    const win = await openResults();
    const page = win.page;
    app.handle("item_actions", (args) => ({
      can_preview: args.path === `${ROOT}/big.iso`,
      managed_by: args.path === `${ROOT}/Old` ? "Steam" : null,
    }));
    app.handle("open_managed", () => fail("couldn't start steam"));
    app.handle("preview_path", () => fail("no previewer"));
    app.answer("plugin:clipboard-manager|write_text", null);
    const alerts: string[] = [];
    page.on("dialog", (d) => {
      alerts.push(d.message());
      void d.dismiss();
    });

    expect(texts(await menuOf(page, "Old"))).toEqual(["Open in Steam", "What is this?", "Hide", "Show in file manager", "Copy path"]);
    await choose(page, "Open in Steam");
    await expect.poll(() => alerts).toEqual(["Steam couldn’t be opened."]);
    await choose(page, "Copy path");
    await app.waitForCall("plugin:clipboard-manager|write_text");
    expect(app.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args)).toEqual([{ text: `${ROOT}/Old` }]);

    expect(texts(await menuOf(page, "big.iso")).slice(0, 2)).toEqual(["Mark for deletion", "Preview"]);
    await choose(page, "Preview");
    await expect.poll(() => alerts).toEqual(["Steam couldn’t be opened.", "This file couldn’t be previewed."]);
    expect(app.callsOf("preview_path").map((c) => c.args)).toEqual([{ path: `${ROOT}/big.iso` }]);
    expect(await win.problems()).toEqual([]);
  });

  it("marks from the list only on a fresh can-mark answer", async () => {
    const win = await openResults();
    const page = win.page;
    await row(page, "Docs").hover();
    const padlock = row(page, "Docs").getByRole("button", { name: /^Can't be deleted: it's a home folder/ });
    await expect.poll(() => padlock.count()).toBe(1);
    expect(await padlock.getAttribute("aria-label")).toMatch(/\. Open it to find things you can delete\.$/);

    await row(page, "big.iso").hover();
    const mark = row(page, "big.iso").getByRole("button", { name: "Mark for deletion" });
    await expect.poll(() => mark.getAttribute("class")).toContain("can-mark");
    // The file changed since the hover: the fresh check refuses, nothing is marked.
    app.handle("trash_check", () => ({ code: "changed" }));
    await mark.click();
    await expect.poll(() => row(page, "big.iso").getByRole("button", { name: /it changed since the scan/ }).count()).toBe(1);
    expect(await page.getByRole("region", { name: "Marked for deletion" }).count()).toBe(0);

    app.handle("trash_check", () => null);
    await row(page, "Old").hover();
    await row(page, "Old").getByRole("button", { name: "Mark for deletion" }).click();
    const unmark = row(page, "Old").getByRole("button", { name: "Unmark" });
    await expect.poll(() => unmark.getAttribute("aria-pressed")).toBe("true");
    await unmark.click();
    await expect.poll(() => page.getByRole("region", { name: "Marked for deletion" }).count()).toBe(0);
    expect(actions("action_clicked").filter((p) => p.source === "list").map((p) => p.action)).toEqual(["mark_for_deletion", "unmark"]);
    expect(await win.problems()).toEqual([]);
  });
});

/** Marks the items through the item menu. */
async function markAll(page: Page, names: string[]) {
  for (const name of names) {
    await menuOf(page, name);
    await choose(page, "Mark for deletion");
  }
  await expect.poll(() => page.locator(".trash-count").textContent()).toBe(`${names.length} item${names.length === 1 ? "" : "s"} marked for deletion`);
}

const dialog = (page: Page, title: string | RegExp) => page.getByRole("dialog", { name: title });
const storedSetting = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

describe("moving the marked items to the Trash", SLOW, () => {
  it("confirms, moves, lists the failures and keeps the failed item marked", async () => {
    const win = await openResults();
    const page = win.page;
    await markAll(page, ["big.iso", "Old"]);
    await page.getByRole("button", { name: "Show marked items" }).click();
    expect(await page.getByRole("list", { name: "Marked items" }).getByRole("listitem").allTextContents()).toEqual([
      expect.stringMatching(/^big\.iso\/home\/ann\/tmp\//),
      expect.stringMatching(/^Old\/home\/ann\/tmp\//),
    ]);

    await page.getByRole("button", { name: "Move to Trash" }).click();
    const confirm = dialog(page, "Move 2 items to the Trash?");
    await expect.poll(() => confirm.count()).toBe(1);
    expect(await confirm.textContent()).toContain("freed only when you empty the Trash");
    await page.screenshot({ path: artifactPath("trash-confirm.png") });
    await confirm.getByRole("checkbox").check();

    app.hold("trash_items");
    await confirm.getByRole("button", { name: "Move to Trash" }).click();
    const call = await app.nextHeld("trash_items");
    expect(call.args).toEqual({ paths: [`${ROOT}/big.iso`, `${ROOT}/Old`] });
    // While moving, Escape does nothing and the buttons wait.
    await page.keyboard.press("Escape");
    expect(await confirm.getByRole("button", { name: "Moving to Trash…" }).isDisabled()).toBe(true);
    expect(await confirm.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);

    const reply: TrashReply = {
      trashed: [`${ROOT}/big.iso`],
      trashed_bytes: 500 * MiB,
      failed: [{ path: `${ROOT}/Old`, reason: { code: "changed" } }],
    };
    call.resolve(reply);
    const result = dialog(page, "Moved 1 item to the Trash");
    await expect.poll(() => result.count()).toBe(1);
    expect(await result.textContent()).toContain(`${ROOT}/Old — it changed since the scan; scan again`);
    expect(await result.textContent()).toContain("1 item couldn't be moved and is still marked:");
    expect(await result.getByRole("checkbox").count()).toBe(0);
    // One moved item: told in the singular, and told once (the dialog; no toast beside it).
    expect(await result.locator(".trash-note").textContent()).toBe(
      "It still takes up 500 MB on the disk. To delete it for good and free up the space, empty the Trash.",
    );
    expect(await page.locator(".cleaned-up-toast").count()).toBe(0);
    expect(await storedSetting(page, "tessarine.skipTrashConfirmation")).toBe("true");
    await page.screenshot({ path: artifactPath("trash-result.png") });

    await result.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => result.count()).toBe(0);
    expect(await page.locator(".trash-count").textContent()).toBe("1 item marked for deletion");
    expect(app.callsOf("request_review")).toEqual([]);
    expect(actions("cleanup_finished")).toEqual([{ status: "partial", moved_count: 1, failed_count: 1, moved_bytes: 500 * MiB }]);
    expect(actions("action_clicked").map((p) => p.action).filter((a) => String(a).includes("cleanup"))).toEqual([
      "review_cleanup",
      "confirm_cleanup",
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("lists an item found gone from the disk and takes it off the marks, the list and the totals with the moved one", async () => {
    const win = await openResults({ "tessarine.skipTrashConfirmation": "true" });
    const page = win.page;
    await markAll(page, ["big.iso", "Old"]);
    app.handle("trash_items", () => {
      // The native side has taken both out of its tree.
      app.answer("tree_get", treeReply({ tree: tree([node("Docs", {}, [file("cv.pdf", 2 * MiB)])]) }));
      return { trashed: [`${ROOT}/Old`], trashed_bytes: 70 * MiB, failed: [{ path: `${ROOT}/big.iso`, reason: { code: "missing" } }] };
    });
    await page.getByRole("button", { name: "Move to Trash" }).click();
    const result = dialog(page, "Moved 1 item to the Trash");
    await expect.poll(() => result.count()).toBe(1);
    const text = await result.textContent();
    expect(text).toContain(`1 item no longer existed and is no longer marked:${ROOT}/big.iso`);
    expect(text).not.toContain("still marked");
    await page.screenshot({ path: artifactPath("trash-result-vanished.png") });

    await result.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => result.count()).toBe(0);
    expect(await page.getByRole("region", { name: "Marked for deletion" }).count()).toBe(0);
    await expect.poll(() => page.locator(".child-list > li").count()).toBe(2);
    expect(await row(page, "big.iso").count()).toBe(0);
    expect(actions("cleanup_finished")).toEqual([{ status: "partial", moved_count: 1, failed_count: 1, moved_bytes: 70 * MiB }]);
    expect(await win.problems()).toEqual([]);
  });

  it("moves at once with both settings on, cuts marks and zoom, and asks for a review", async () => {
    const win = await openResults({ "tessarine.skipTrashConfirmation": "true", "tessarine.skipTrashResult": "true" });
    const page = win.page;
    await markAll(page, ["Old"]);
    await row(page, "Old").click();
    await row(page, "Inner").click();
    await expect.poll(() => page.locator(".chart-crumb").count()).toBe(3);

    app.handle("trash_items", (args) => {
      app.answer("tree_get", treeReply({ tree: tree([file("big.iso", 500 * MiB), node("Docs", {}, [file("cv.pdf", 2 * MiB)])]) }));
      return { trashed: args.paths, trashed_bytes: 70 * MiB, failed: [] };
    });
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await app.waitForCall("request_review", 1);
    expect(await page.getByRole("dialog").count()).toBe(0);
    await expect.poll(() => page.getByRole("region", { name: "Marked for deletion" }).count()).toBe(0);
    expect(await page.getByRole("status").filter({ hasText: "Nice! 70 MB moved to Trash" }).count()).toBe(1);
    await expect.poll(() => page.locator(".chart-crumb").allTextContents()).toEqual([ROOT]);
    await expect.poll(() => page.locator(".child-list > li").count()).toBe(3);
    expect(actions("cleanup_finished")).toEqual([{ status: "success", moved_count: 1, failed_count: 0, moved_bytes: 70 * MiB }]);
    expect(await win.problems()).toEqual([]);
  });

  it.each(["en", "de", "ja", "ar"] as const)("tells each move once, in the number of items it moved (%s)", async (code) => {
    const win = await openResults({ i18nextLng: code, "tessarine.skipTrashConfirmation": "true" });
    const page = win.page;
    const forms = { en, de, ja, ar }[code].trash as unknown as Record<string, string>;
    app.handle("trash_items", (args) => ({ trashed: args.paths, trashed_bytes: 500 * MiB, failed: [] }));
    const move = async (names: string[]) => {
      for (const name of names) {
        await row(page, name).hover();
        await row(page, name).locator(".mark-button").click();
      }
      await page.locator(".trash-bar .kit-button-danger").click();
    };
    const result = page.getByRole("dialog");
    // The dialog's note in the form for `count`, whatever the size is written as.
    const told = async (count: number) => {
      const [before, after] = forms[`emptyToFree_${new Intl.PluralRules(code).select(count)}`].split("{{size}}");
      await expect.poll(async () => {
        const text = (await result.locator(".trash-note").textContent()) ?? "";
        return text.startsWith(before) && text.endsWith(after);
      }).toBe(true);
      expect(await page.locator(".cleaned-up-toast").count()).toBe(0);
    };

    await move(["big.iso"]);
    await told(1);
    await result.locator(".kit-button-primary").click();
    await expect.poll(() => result.count()).toBe(0);
    await move(["big.iso", "Old"]);
    await told(2);
    // Switched off for clean moves from here on: the toast alone tells them.
    await result.getByRole("checkbox").check();
    await result.locator(".kit-button-primary").click();
    await expect.poll(() => result.count()).toBe(0);
    expect(await page.locator(".cleaned-up-toast").count()).toBe(0);
    await move(["big.iso"]);
    await page.locator(".cleaned-up-toast").waitFor();
    expect(await result.count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });

  it("shows a refused move in the confirmation, or in its own dialog without one", async () => {
    const win = await openResults();
    const page = win.page;
    await markAll(page, ["big.iso"]);
    app.handle("trash_items", () => fail("already moving files to the Trash"));
    await page.getByRole("button", { name: "Move to Trash" }).click();
    const confirm = dialog(page, "Move 1 item to the Trash?");
    await confirm.getByRole("checkbox").check();
    await confirm.getByRole("button", { name: "Move to Trash" }).click();
    await expect.poll(() => confirm.getByRole("alert").textContent()).toBe("Files are already being moved. Wait until that finishes.");
    expect(await storedSetting(page, "tessarine.skipTrashConfirmation")).toBeNull();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => confirm.count()).toBe(0);

    await page.evaluate(() => localStorage.setItem("tessarine.skipTrashConfirmation", "true"));
    app.handle("trash_items", () => fail("nothing has been scanned yet"));
    await page.getByRole("button", { name: "Move to Trash" }).click();
    const error = dialog(page, "Error");
    await expect.poll(() => error.getByRole("alert").textContent()).toBe("nothing has been scanned yet");
    await error.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => error.count()).toBe(0);
    expect(await page.locator(".trash-count").textContent()).toBe("1 item marked for deletion");
    expect(actions("cleanup_finished").map((p) => p.status)).toEqual(["failed", "failed"]);
    expect(actions("action_clicked").map((p) => p.action).filter((a) => String(a).includes("cleanup"))).toEqual([
      "review_cleanup",
      "confirm_cleanup",
      "cancel_cleanup",
      "review_cleanup",
      "confirm_cleanup",
    ]);
    expect(await win.problems()).toEqual([]);
  });

  it("shows the moved size for 8 seconds after the latest move", async () => {
    const win = await openResults({ "tessarine.skipTrashConfirmation": "true", "tessarine.skipTrashResult": "true" }, true);
    const page = win.page;
    // From here on only runFor moves the page's clock.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    app.handle("trash_items", (args) => ({ trashed: args.paths, trashed_bytes: 500 * MiB, failed: [] }));
    const toast = page.locator(".cleaned-up-toast");

    await markAll(page, ["big.iso"]);
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await expect.poll(() => toast.textContent()).toBe("Nice! 500 MB moved to Trash");
    await page.clock.runFor(5_000);
    await markAll(page, ["Old"]);
    app.handle("trash_items", (args) => ({ trashed: args.paths, trashed_bytes: 70 * MiB, failed: [] }));
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await expect.poll(() => toast.textContent()).toBe("Nice! 70 MB moved to Trash");
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(7_000);
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(1_100);
    await expect.poll(() => toast.count()).toBe(0);
    expect(await win.problems()).toEqual([]);
  });
});

describe("names that are not valid text", SLOW, () => {
  // The native side's text form: bytes 0xFF 0xFE of a name as U+EFFF U+EFFE.
  const RAW = "bad\uEFFF\uEFFEname";
  const LOOK_ALIKE = "bad\uFFFD\uFFFDname";

  it("shows look-alike names apart and moves exactly the marked one", async () => {
    const win = await openResults({}, false, undefined, tree([
      node(RAW, {}, [file("a.bin", 3 * MiB)]),
      node(LOOK_ALIKE, {}, [file("b.bin", MiB)]),
    ]));
    const page = win.page;
    expect(await page.locator(".child-list > li").evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-label")?.split(", ")[0]))).toEqual([
      "Other files",
      "bad\\xFF\\xFEname",
      LOOK_ALIKE,
    ]);

    await row(page, "bad\\xFF\\xFEname").hover();
    await row(page, "bad\\xFF\\xFEname").getByRole("button", { name: "Mark for deletion" }).click();
    expect(app.callsOf("trash_check").map((c) => c.args).at(-1)).toEqual({ path: `${ROOT}/${RAW}` });
    await expect.poll(() => page.locator(".trash-count").textContent()).toBe("1 item marked for deletion");

    await page.getByRole("button", { name: "Move to Trash" }).click();
    const confirm = dialog(page, "Move 1 item to the Trash?");
    await expect.poll(() => confirm.count()).toBe(1);
    expect(await confirm.locator(".trash-dialog-list").textContent()).toMatch(/^\/home\/ann\/tmp\/bad\\xFF\\xFEname\s*not valid text/);
    app.hold("trash_items");
    await confirm.getByRole("button", { name: "Move to Trash" }).click();
    const call = await app.nextHeld("trash_items");
    expect(call.args).toEqual({ paths: [`${ROOT}/${RAW}`] });
    call.resolve({ trashed: [`${ROOT}/${RAW}`], trashed_bytes: 3 * MiB, failed: [] });
    await expect.poll(() => dialog(page, "Moved 1 item to the Trash").count()).toBe(1);
    expect(await win.problems()).toEqual([]);
  });
});

describe("names holding invisible formatting characters", SLOW, () => {
  // A right-to-left override: drawn as it stands, the name reads "exe.png".
  const RTL = "\u202Egnp.exe";
  const SHOWN = "\\u202Egnp.exe";

  it("shows the characters in the list, and them and a mark in the confirmation and the result", async () => {
    const win = await openResults({}, false, undefined, tree([
      node(RTL, {}, [file("a.bin", 3 * MiB)]),
      node("plain", {}, [file("b.bin", 2 * MiB)]),
    ]));
    const page = win.page;
    const labels = await page.locator(".child-list > li").evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-label")?.split(", ")[0]));
    expect(labels).toContain(SHOWN);
    expect(labels).not.toContain(RTL);
    expect(await row(page, SHOWN).textContent()).toContain(SHOWN);

    await markAll(page, [SHOWN, "plain"]);
    await page.getByRole("button", { name: "Move to Trash" }).click();
    const confirm = dialog(page, "Move 2 items to the Trash?");
    await expect.poll(() => confirm.count()).toBe(1);
    const listed = await confirm.locator(".trash-dialog-list > li").allTextContents();
    expect(listed.some((line) => line.startsWith(`${ROOT}/${SHOWN}holds invisible characters`))).toBe(true);
    app.hold("trash_items");
    await confirm.getByRole("button", { name: "Move to Trash" }).click();
    const call = await app.nextHeld("trash_items");
    // What is sent is the name itself.
    expect(call.args).toEqual({ paths: [`${ROOT}/${RTL}`, `${ROOT}/plain`] });
    call.resolve({ trashed: [`${ROOT}/plain`], trashed_bytes: 2 * MiB, failed: [{ path: `${ROOT}/${RTL}`, reason: { code: "changed" } }] });
    const result = dialog(page, "Moved 1 item to the Trash");
    await expect.poll(() => result.count()).toBe(1);
    expect(await result.locator(".trash-dialog-list").textContent()).toContain(`${ROOT}/${SHOWN}holds invisible characters`);
    expect(await result.textContent()).not.toContain(RTL);
    expect(await win.problems()).toEqual([]);
  });
});

describe("the marked-items bar in every window size", SLOW, () => {
  const tables = { en, de, ja, ar };

  /** Where the bar and its buttons stand, and whether their labels are whole and on one line. */
  const barLayout = (page: Page) =>
    page.locator(".trash-bar").evaluate((bar) => {
      const box = (el: Element) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      // The lines a button's text takes.
      const lines = (el: Element) => {
        const tops = new Set<number>();
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let text = walker.nextNode(); text; text = walker.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(text);
          for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
        }
        return tops.size;
      };
      const move = bar.querySelector(".kit-button-danger")!;
      const clear = bar.querySelector(".trash-clear")!;
      return {
        bar: box(bar),
        chartWidth: parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--chart-width")),
        move: box(move),
        moveWhole: move.scrollWidth <= move.clientWidth && lines(move) === 1,
        clear: box(clear),
      };
    });

  it.each(["en", "de", "ja", "ar"] as const)("keeps the move button whole and in the window at 700 × 560 (%s)", async (code) => {
    const win = await openResults({ i18nextLng: code }, false, { width: 700, height: 560 });
    const page = win.page;
    await row(page, "big.iso").hover();
    await row(page, "big.iso").locator(".mark-button").click();
    const bar = page.getByRole("region", { name: tables[code].trash.barLabel });
    await bar.waitFor();
    await page.mouse.move(1, 1);

    const small = await barLayout(page);
    expect(small.bar.right - small.bar.left).toBeLessThanOrEqual(small.chartWidth - 48 + 0.5);
    expect(small.moveWhole).toBe(true);
    expect(small.move.left).toBeGreaterThanOrEqual(small.bar.left);
    expect(small.move.right).toBeLessThanOrEqual(Math.min(small.bar.right, 700));
    expect(small.move.bottom).toBeLessThanOrEqual(560);
    // Unmark all is still there, by its name, inside the bar.
    const clear = bar.getByRole("button", { name: tables[code].trash.clear });
    expect(await clear.isVisible()).toBe(true);
    expect(small.clear.left).toBeGreaterThanOrEqual(small.bar.left);
    expect(small.clear.right).toBeLessThanOrEqual(small.bar.right);

    // In a wide window both buttons stand in one row with the count.
    await page.setViewportSize({ width: 1920, height: 1200 });
    await expect.poll(async () => {
      const wide = await barLayout(page);
      return wide.moveWhole && Math.abs(wide.move.top - wide.clear.top) < 1 && wide.clear.right - wide.clear.left > 40;
    }).toBe(true);
    // And back.
    await page.setViewportSize({ width: 700, height: 560 });
    await expect.poll(async () => (await barLayout(page)).move.right <= 700).toBe(true);
    await page.screenshot({ path: artifactPath(`trash-bar-${code}-700x560.png`) });
    expect(await win.problems()).toEqual([]);
  });
});

describe("focus after a move", SLOW, () => {
  it("goes back to the list row now standing where the moved item stood", async () => {
    const win = await openResults();
    const page = win.page;
    // big.iso is the list's first row; the keyboard is on it when the user marks it.
    await row(page, "big.iso").focus();
    await markAll(page, ["big.iso"]);
    app.handle("trash_items", (args) => {
      app.answer("tree_get", treeReply({ tree: tree(tree().children.filter((c) => c.name !== "big.iso")) }));
      return { trashed: args.paths, trashed_bytes: 500 * MiB, failed: [] };
    });
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await dialog(page, "Move 1 item to the Trash?").getByRole("button", { name: "Move to Trash" }).click();
    const result = dialog(page, "Moved 1 item to the Trash");
    await result.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => result.count()).toBe(0);
    // The first row is now Old, and the keyboard is there.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName)).toMatch(/^Old,/);
    expect(await win.problems()).toEqual([]);
  });

  it("goes to the last row when the moved item was the last, and to the list when none of its rows moved", async () => {
    const win = await openResults({ "tessarine.skipTrashConfirmation": "true", "tessarine.skipTrashResult": "true" });
    const page = win.page;
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.className);
    const moveOut = (name: string) =>
      app.handle("trash_items", (args) => {
        app.answer("tree_get", treeReply({ tree: tree(tree().children.filter((c) => c.name !== name)) }));
        return { trashed: args.paths, trashed_bytes: MiB, failed: [] };
      });

    // Rows: big.iso, Old, Other files, Docs. Inner is inside Old: not a row here.
    app.handle("trash_check", () => null);
    await markAll(page, ["Docs"]);
    moveOut("Docs");
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await expect.poll(focused).toMatch(/^Other files,/);

    await row(page, "Old").click();
    await markAll(page, ["Inner"]);
    await page.getByRole("button", { name: "Back" }).click();
    app.handle("trash_items", (args) => ({ trashed: args.paths, trashed_bytes: MiB, failed: [] }));
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await expect.poll(focused).toBe("contents-tab");
    expect(await win.problems()).toEqual([]);
  });
});

describe("a refused move in the page's language", SLOW, () => {
  const tables = { en, de, ja, ar };
  it.each(
    (["en", "de", "ja", "ar"] as const).flatMap((code) => [
      { code, width: 700, height: 560 },
      { code, width: 1920, height: 1200 },
    ]),
  )("reads the kind in $code and keeps the system's text under it ($width × $height)", async ({ code, width, height }) => {
    const win = await openResults({ i18nextLng: code }, false, { width, height });
    const page = win.page;
    for (const name of ["big.iso", "Old"]) {
      await row(page, name).hover();
      await row(page, name).locator(".mark-button").click();
    }
    await page.locator(".trash-bar").waitFor();
    await page.locator(".trash-bar .kit-button-danger").click();
    const failures = [
      // The kind as the native side names it; and only the system's number.
      { path: `${ROOT}/big.iso`, reason: { code: "error", message: "Permission denied (os error 13)", kind: "permission_denied" } },
      { path: `${ROOT}/Old`, reason: { code: "error", message: "Read-only file system (os error 30)", kind: "read_only" } },
    ] as const;
    app.answer("trash_items", { trashed: [], trashed_bytes: 0, failed: failures });
    await page.locator("[role=dialog] .dialog-buttons .kit-button-danger").click();
    await page.locator("#trash-result-title").waitFor();

    const shown = await page.locator(".trash-dialog-list.failures li").evaluateAll((items) =>
      items.map((li) => {
        const detail = li.querySelector(".trash-failure-detail");
        const reason = [...li.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("");
        return { reason, detail: detail?.textContent ?? null, detailBelow: detail ? detail.getBoundingClientRect().top >= li.querySelector(".path-pieces")!.getBoundingClientRect().bottom - 1 : false };
      }),
    );
    const failure = tables[code].trash.failure;
    expect(shown).toEqual([
      { reason: ` — ${failure.permission_denied}`, detail: "Permission denied (os error 13)", detailBelow: true },
      { reason: ` — ${failure.read_only}`, detail: "Read-only file system (os error 30)", detailBelow: true },
    ]);
    // The large window in the dark theme: the system's words stay muted but legible.
    const dark = width > 1000;
    if (dark) {
      await page.emulateMedia({ colorScheme: "dark" });
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    }
    await page.screenshot({ path: artifactPath(`trash-refused-${code}-${width}x${height}${dark ? "-dark" : ""}.png`) });
    expect(await win.problems()).toEqual([]);
  });
});
