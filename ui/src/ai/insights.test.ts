import { describe, expect, it } from "vitest";

import type { InsightItem } from "../app/types";
import {
  aiErrorKey,
  clampPanelPosition,
  initialPanelPosition,
  isHttpsAddress,
  isMarkedOrInside,
  keyMove,
  suggestionEntries,
  suggestionHint,
  visibleSuggestions,
} from "./insights";

function item(path: string, size: number, fields: Partial<InsightItem> = {}): InsightItem {
  return {
    path,
    input: { i: size, kind: "folder", size },
    rule: null,
    can_mark: true,
    can_preview: false,
    last_opened: null,
    remover: null,
    answer: null,
    ...fields,
  };
}

describe("isMarkedOrInside", () => {
  it.each([
    ["/a/b", ["/a/b"], "/", true],
    ["/a/b/c", ["/a/b"], "/", true],
    ["/a/bc", ["/a/b"], "/", false],
    ["/a", ["/a/b"], "/", false],
    ["/a", [], "/", false],
    // A "\" is part of a name: a sibling, not a folder inside.
    ["/h/Archive/Taxes\\2024", ["/h/Archive/Taxes"], "/", false],
    ["/h/Archive/Taxes", ["/h/Archive/Taxes\\2024"], "/", false],
    ["C:\\a\\b", ["C:\\a"], "\\", true],
  ] as const)("%s in %j with %s: %s", (path, marks, sep, want) => {
    expect(isMarkedOrInside(path, marks, sep)).toBe(want);
  });
});

describe("the suggestion list", () => {
  const items = [item("/h/a", 5), item("/h/b", 9), item("/h/c", 5), item("/h/d/e", 7)];

  it("leaves out what overlaps a hidden path and what the tree no longer holds", () => {
    const nodes = new Map(["/h/a", "/h/b", "/h/c"].map((p) => [p, null]));
    // "/h/d" hidden takes "/h/d/e" away; "/h/c/x" hidden inside "/h/c" takes "/h/c" away.
    expect(visibleSuggestions(items, ["/h/d", "/h/c/x"], null).map((i) => i.path)).toEqual(["/h/a", "/h/b"]);
    expect(visibleSuggestions(items, [], nodes).map((i) => i.path)).toEqual(["/h/a", "/h/b", "/h/c"]);
  });

  it("sorts largest first, keeps answer order for equal sizes and sums the total", () => {
    const { entries, total } = suggestionEntries(items, null);
    expect(entries.map((e) => (e.kind === "item" ? e.item.path : e.kind))).toEqual(["/h/b", "/h/d/e", "/h/a", "/h/c"]);
    expect(total).toBe(26);
  });

  it.each([
    [1024 ** 3, true],
    [1024 ** 3 - 1, false],
  ])("a Trash of %d bytes gets a card: %s", (size, card) => {
    const { entries, total } = suggestionEntries([item("/h/a", 2 * 1024 ** 3)], ["/h/.Trash", size]);
    expect(entries.map((e) => e.kind)).toEqual(card ? ["item", "trash"] : ["item"]);
    expect(total).toBe(2 * 1024 ** 3 + (card ? size : 0));
  });
});

describe("suggestionHint", () => {
  const steam = { app: "Steam", installed: true, guide: null };
  it.each([
    ["Steam wins over a guide", item("/x", 1, { remover: steam, rule: "dockerDisk" }), { key: "ai.steamManaged" }],
    ["a guide wins over remove_in", item("/x", 1, { rule: "simulatorDevice", answer: { what: "w", remove_in: "Xcode" } }), { key: "ai.guides.simulator" }],
    ["remove_in", item("/x", 1, { rule: "npm", answer: { what: "w", remove_in: "Docker" } }), { key: "ai.removeIn", values: { where: "\u2068Docker\u2069" } }],
    [
      "remove_in with an override, shown and set apart",
      item("/x", 1, { answer: { what: "w", remove_in: "\u202Epaets" } }),
      { key: "ai.removeIn", values: { where: "\u2068\\u202Epaets\u2069" } },
    ],
    ["none", item("/x", 1, { answer: { what: "w", remove_in: "" } }), null],
  ])("%s", (_name, it, want) => {
    expect(suggestionHint(it)).toEqual(want);
  });
});

describe("aiErrorKey", () => {
  const known = new Set(["ai.errors.ai_busy", "ai.errors.ai_hidden"]);
  const has = (k: string) => known.has(k);
  it.each([
    ["ai_busy", "ai.errors.ai_busy"],
    [new Error("ai_hidden"), "ai.errors.ai_hidden"],
    ["ai_timeout", "ai.errors.ai_provider_failed"],
    ["unknown command ai_insights", "ai.errors.ai_provider_failed"],
    ["errors.ai_busy", "ai.errors.ai_provider_failed"],
    [null, "ai.errors.ai_provider_failed"],
  ])("%s", (failure, key) => {
    expect(aiErrorKey(failure, has)).toBe(key);
  });
});

it.each([
  ["https://docs.example.com/remove", true],
  ["http://docs.example.com/remove", false],
  ["file:///etc/passwd", false],
  ["/etc/passwd", false],
  ["javascript:alert(1)", false],
])("isHttpsAddress(%s) is %s", (address, want) => {
  expect(isHttpsAddress(address)).toBe(want);
});

describe("panel placement", () => {
  it("starts 16 px from the end edge, never closer than 16 px to the start", () => {
    expect(initialPanelPosition(1200)).toEqual({ x: 764, y: 64 });
    expect(initialPanelPosition(400)).toEqual({ x: 16, y: 64 });
  });

  const bounds = { windowWidth: 1200, windowHeight: 800, panelWidth: 420, panelHeight: 300, barHeight: 0 };
  it.each([
    ["inside", { x: 100, y: 100 }, 0, { x: 100, y: 100 }],
    ["beyond the end edge", { x: 5000, y: 100 }, 0, { x: 768, y: 100 }],
    ["beyond the start and top", { x: -50, y: -50 }, 0, { x: 12, y: 12 }],
    ["beyond the bottom", { x: 100, y: 5000 }, 0, { x: 100, y: 488 }],
    ["beyond the bottom with the bar", { x: 100, y: 5000 }, 80, { x: 100, y: 408 }],
  ])("%s", (_name, wanted, barHeight, want) => {
    expect(clampPanelPosition(wanted, { ...bounds, barHeight })).toEqual(want);
  });

  it("moves 10 px per arrow key, 40 px with Shift, and ignores other keys", () => {
    const at = { x: 100, y: 100 };
    expect(keyMove("ArrowLeft", true, at)).toEqual({ x: 60, y: 100 });
    expect(keyMove("ArrowRight", false, at)).toEqual({ x: 110, y: 100 });
    expect(keyMove("ArrowUp", false, at)).toEqual({ x: 100, y: 90 });
    expect(keyMove("ArrowDown", true, at)).toEqual({ x: 100, y: 140 });
    expect(keyMove("Enter", false, at)).toBeNull();
  });
});
