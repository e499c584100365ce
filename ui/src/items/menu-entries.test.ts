import { describe, expect, it } from "vitest";

import { t } from "../i18n";
import { itemMenuEntries, type ItemKind, type ItemMenuHandlers } from "./menu-entries";
import type { TrashState } from "./trash-state";

function build(kind: ItemKind, state: TrashState, extra: Partial<ItemMenuHandlers> = {}) {
  const calls: string[] = [];
  const tracked: Record<string, unknown>[] = [];
  const handler = (name: string) => (p: string) => void calls.push(`${name} ${p}`);
  const handlers: ItemMenuHandlers = {
    explain: handler("explain"),
    exclude: handler("exclude"),
    openFinder: handler("openFinder"),
    mark: handler("mark"),
    unmark: handler("unmark"),
    ...extra,
  };
  const entries = itemMenuEntries("/data/games", kind, state, handlers, {
    t,
    fileManagerLabelKey: "fileManager.other",
    track: (_name, properties) => void tracked.push(properties),
    copyText: (text) => void calls.push(`copy ${text}`),
  });
  const shown = entries.map((e) => `${e.enabled ? "" : "(off) "}${e.text}${e.destructive ? " [red]" : ""}${e.ai ? " [ai]" : ""}${e.separatorAfter ? " ---" : ""}`);
  return { entries, shown, calls, tracked };
}

describe("the item menu's entries", () => {
  it.each<[string, ItemKind, TrashState, string[]]>([
    ["a folder that may be marked", "folder", { state: "can-mark" }, ["Mark for deletion [red] ---", "What is this? [ai] ---", "Hide", "Show in file manager", "Copy path"]],
    ["a marked item", "file", { state: "marked" }, ["Unmark ---", "What is this? [ai] ---", "Hide", "Show in file manager", "Copy path"]],
    ["an item inside a marked folder", "file", { state: "inside-marked" }, ["(off) Marked with its folder ---", "What is this? [ai] ---", "Hide", "Show in file manager", "Copy path"]],
    ["a blocked folder", "folder", { state: "blocked", reason: "it's a whole disk" }, ["(off) Can't be deleted: it's a whole disk ---", "What is this? [ai] ---", "Hide", "Show in file manager", "Copy path"]],
    ["a group child", "files", { state: "none" }, ["Show in file manager", "Copy path"]],
  ])("%s", (_name, kind, state, shown) => {
    expect(build(kind, state).shown).toEqual(shown);
  });

  it("offers Preview only for files and Open in Steam whenever managed", () => {
    const preview = () => {};
    const manage = () => {};
    expect(build("file", { state: "can-mark" }, { preview }).shown.slice(0, 3)).toEqual(["Mark for deletion [red] ---", "Preview", "What is this? [ai] ---"]);
    expect(build("folder", { state: "can-mark" }, { preview }).shown).not.toContain("Preview");
    expect(build("folder", { state: "none" }, { manage }).shown.slice(0, 2)).toEqual(["Open in Steam", "What is this? [ai] ---"]);
  });

  it("acts on the target, reports file-manager and copy choices, and does nothing for disabled entries", () => {
    const { entries, calls, tracked } = build("files", { state: "none" });
    entries.forEach((e) => e.action());
    expect(calls).toEqual(["openFinder /data/games", "copy /data/games"]);
    expect(tracked).toEqual([
      { screen: "results", action: "show_in_file_manager", source: "context_menu", item_kind: "files" },
      { screen: "results", action: "copy_path", source: "context_menu", item_kind: "files" },
    ]);
    const marked = build("folder", { state: "inside-marked" });
    marked.entries[0].action();
    expect(marked.calls).toEqual([]);
    const markable = build("folder", { state: "can-mark" });
    markable.entries[0].action();
    markable.entries[1].action();
    expect(markable.calls).toEqual(["mark /data/games", "explain /data/games"]);
  });
});
