import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";

import type { Blocker, ItemActions, TreeNode } from "../app/types";
import { t } from "../i18n";
import { markedAtom, rootAtom } from "../state/atoms";
import type { Store } from "../state/scan-control";
import { blockerReason, blockerReasonText, createTrashStateOf } from "./trash-state";

function tn(name: string, fields: Partial<TreeNode> = {}, children: TreeNode[] = []): TreeNode {
  return { name, self_size: 0, total_size: 0, unreadable_count: 0, unreadable: false, privacy_protected: false, is_file: false, file_count: 0, children, ...fields };
}

describe("blockerReasonText", () => {
  it.each<[Blocker, string]>([
    [{ code: "scan_root" }, "it's the folder you scanned"],
    [{ code: "changed" }, "it changed since the scan; scan again"],
    [{ code: "managed_app", manager: "Steam" }, "managed by Steam"],
    [{ code: "holds_mount" }, "another disk is mounted inside it"],
    [{ code: "holds_trash" }, "it holds the Trash"],
    [{ code: "program_data" }, "Tessarine keeps its own data there"],
    [{ code: "cross_device" }, "the Trash is on another subvolume or mount, and moving it there would mean copying it"],
    [{ code: "subvolume" }, "it's a subvolume of its own, which can't be moved to the Trash whole"],
    [
      { code: "no_trash" },
      "the disk it's on has no Trash you can use, and only an administrator can make one: delete it permanently in your file manager instead (Shift+Delete), or ask an administrator to create a .Trash folder at the top of that disk with mode 1777",
    ],
    [{ code: "error", message: "trash.reason.system {{app}}", kind: "other" }, "the system couldn't move it; try again, or delete it permanently in your file manager (trash.reason.system {{app}})"],
    [
      { code: "error", message: "Permission denied (os error 13)", kind: "permission_denied" },
      "you don't have permission to move it (Permission denied (os error 13))",
    ],
  ])("%j reads %j", (blocker, text) => {
    expect(blockerReasonText(blocker, t)).toBe(text);
  });

  it.each<[Blocker, { text: string; detail: string | null }]>([
    [
      { code: "error", message: "Read-only file system (os error 30)", kind: "read_only" },
      { text: "it's on a disk that can only be read", detail: "Read-only file system (os error 30)" },
    ],
    [
      { code: "error", message: "No space left on device (os error 28)", kind: "no_space" },
      { text: "the disk is full; free up some space and try again", detail: "No space left on device (os error 28)" },
    ],
    [
      { code: "error", message: "Stale file handle (os error 116)", kind: "other" },
      { text: "the system couldn't move it; try again, or delete it permanently in your file manager", detail: "Stale file handle (os error 116)" },
    ],
    [{ code: "folder_move_unsafe" }, { text: "on the disk it's on, moving a folder could lose what's inside it, so folders there aren't moved to the Trash: move the files inside it instead, or delete the folder permanently in your file manager", detail: null }],
    [{ code: "missing" }, { text: "it no longer exists", detail: null }],
  ])("%j: the kind in the page's words, the system's text as the detail", (blocker, reason) => {
    expect(blockerReason(blocker, t)).toEqual(reason);
  });
});

describe("trashStateOf", () => {
  let store: Store;
  let checks: string[];
  let check: (path: string) => Promise<Blocker | null>;
  let actions: (path: string) => Promise<ItemActions>;
  let stateOf: ReturnType<typeof createTrashStateOf>;

  beforeEach(() => {
    store = createStore();
    checks = [];
    check = () => Promise.resolve(null);
    actions = () => Promise.resolve({ can_preview: false, managed_by: null });
    stateOf = createTrashStateOf({
      store,
      api: {
        trashCheck: (p) => {
          checks.push(p);
          return check(p);
        },
        itemActions: (p) => actions(p),
      },
      t,
    });
    store.set(
      rootAtom,
      tn("/", {}, [
        tn("home", { self_size: 10, files_size: 10, file_count: 2 }, [tn("docs", {}, [tn("a.txt", { is_file: true, self_size: 1 })])]),
        tn("b.bin", { is_file: true, self_size: 5 }),
        tn("lost+found", { unreadable: true, unreadable_count: 1 }),
      ]),
    );
  });

  it("answers from the page alone for unknown paths, group children and marks", async () => {
    store.set(markedAtom, ["/home"]);
    expect(await stateOf("/nowhere")).toEqual({ state: "none" });
    expect(await stateOf("/home\u0000other-files")).toEqual({ state: "none" });
    expect(await stateOf("/home")).toEqual({ state: "marked" });
    expect(await stateOf("/home/docs/a.txt")).toEqual({ state: "inside-marked" });
    // A folder that could not be read: its size, and what a move would free, is unknown.
    expect(await stateOf("/lost+found")).toEqual({ state: "blocked", reason: "its size is unknown: it couldn't be read" });
    expect(checks).toEqual([]);
  });

  it("asks the native check for everything else", async () => {
    expect(await stateOf("/b.bin")).toEqual({ state: "can-mark" });
    check = () => Promise.resolve({ code: "user_folder" });
    expect(await stateOf("/home")).toEqual({ state: "blocked", reason: "it's a home folder or one of its standard folders" });
    expect(checks).toEqual(["/b.bin", "/home"]);
  });

  it("turns a failed check into a block with the failure's own text after the page's words", async () => {
    check = () => Promise.reject("No such file or directory");
    expect(await stateOf("/b.bin")).toEqual({ state: "blocked", reason: "the system couldn't move it; try again, or delete it permanently in your file manager (No such file or directory)" });
    check = () => Promise.reject(new Error("bridge gone"));
    expect(await stateOf("/b.bin")).toEqual({ state: "blocked", reason: "the system couldn't move it; try again, or delete it permanently in your file manager (bridge gone)" });
  });

  it("offers nothing for a managed item, and ignores a failed item_actions", async () => {
    actions = () => Promise.resolve({ can_preview: false, managed_by: "Steam" });
    check = () => Promise.resolve({ code: "managed_app", manager: "Steam" });
    expect(await stateOf("/home/docs")).toEqual({ state: "none" });
    actions = () => Promise.reject("unknown command item_actions");
    expect(await stateOf("/home/docs")).toEqual({ state: "blocked", reason: "managed by Steam" });
    check = () => Promise.resolve(null);
    expect(await stateOf("/home/docs")).toEqual({ state: "can-mark" });
  });

  it("compares marks by exact text", async () => {
    store.set(markedAtom, ["/home/"]);
    expect(await stateOf("/home")).toEqual({ state: "can-mark" });
  });
});
