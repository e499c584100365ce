// The pure rules behind the AI views: which suggestions are shown and in what
// order, which text a failure shows, where the explanation panel may stand.
// No React, no bridge.
import type { InsightItem } from "../app/types";
import { pathSeparator } from "../app/platform";
import { isDescendantPath, overlapsAnyPath } from "../state/processed-tree";
import { displayText, isolatedName } from "../lib/path-text";

/** True when the path is marked itself or lies inside a marked path. */
export function isMarkedOrInside(path: string, marked: readonly string[], separator = pathSeparator): boolean {
  return marked.some((entry) => path === entry || isDescendantPath(path, entry, separator));
}

/**
 * The answer items the page may show: none that overlaps a hidden path and,
 * once a tree exists, only those still in it (a moved or rescanned-away item
 * leaves at once).
 */
export function visibleSuggestions(
  items: readonly InsightItem[],
  hidden: readonly string[],
  nodes: ReadonlyMap<string, unknown> | null | undefined,
): InsightItem[] {
  return items.filter((item) => !overlapsAnyPath(item.path, hidden) && (!nodes || nodes.has(item.path)));
}

/** A Trash of at least this many bytes gets its card among the suggestions. */
export const TRASH_CARD_MIN_BYTES = 1024 ** 3;

export type SuggestionEntry =
  | { kind: "item"; size: number; item: InsightItem }
  | { kind: "trash"; size: number; path: string };

/** The rows of the list, largest first (equal sizes keep answer order), and their total in bytes. */
export function suggestionEntries(
  items: readonly InsightItem[],
  trash: readonly [string, number] | null,
): { entries: SuggestionEntry[]; total: number } {
  const entries: SuggestionEntry[] = items.map((item) => ({ kind: "item", size: item.input.size, item }));
  if (trash && trash[1] >= TRASH_CARD_MIN_BYTES) entries.push({ kind: "trash", size: trash[1], path: trash[0] });
  // Array.prototype.sort is stable.
  entries.sort((a, b) => b.size - a.size);
  return { entries, total: entries.reduce((sum, e) => sum + e.size, 0) };
}

/** Rules whose items are better removed in the application that owns them, and the text that says how. */
export const guideKeyByRule: Readonly<Record<string, string>> = {
  dockerDisk: "ai.guides.docker",
  archives: "ai.guides.archives",
  simulator: "ai.guides.simulator",
  simulatorDevice: "ai.guides.simulator",
  androidEmulatorData: "ai.guides.android",
};

/** The one hint of a suggestion: the key and its values, or null when none applies. */
export function suggestionHint(item: InsightItem): { key: string; values?: Record<string, string> } | null {
  if (item.remover?.app === "Steam") return { key: "ai.steamManaged" };
  const guide = item.rule === null ? undefined : guideKeyByRule[item.rule];
  if (guide) return { key: guide };
  const where = item.answer?.remove_in ?? "";
  if (where !== "") return { key: "ai.removeIn", values: { where: removeInWhere(where) } };
  return null;
}

/**
 * The app an answer says to remove an item in, for the "Remove it in
 * {{where}}" sentence: the backend's text as shown (its invisible
 * formatting characters written out) and set apart in its own direction,
 * so that it neither reorders the sentence around it nor is reordered.
 */
export function removeInWhere(removeIn: string): string {
  return isolatedName(displayText(removeIn));
}

const FALLBACK_ERROR_KEY = "ai.errors.ai_provider_failed";

/**
 * The catalogue key of an AI failure: `ai.errors.<code>` when the catalogue
 * has it, else the general "couldn't be loaded" text. Only a plain code is
 * looked up; a framework message or any other text is never read as a key.
 */
export function aiErrorKey(failure: unknown, hasKey: (key: string) => boolean): string {
  const code = failure instanceof Error ? failure.message : String(failure);
  if (!/^[a-z_]+$/.test(code)) return FALLBACK_ERROR_KEY;
  const key = `ai.errors.${code}`;
  return hasKey(key) ? key : FALLBACK_ERROR_KEY;
}

/** True for an absolute https address: the only kind of help page the page hands to `open_path`. */
export function isHttpsAddress(address: string): boolean {
  try {
    return new URL(address).protocol === "https:";
  } catch {
    return false;
  }
}

// The explanation panel's geometry, in CSS px.
export const PANEL_WIDTH = 420;
export const PANEL_EDGE_MARGIN = 12;
export const PANEL_KEY_STEP = 10;
export const PANEL_KEY_STEP_LARGE = 40;

export interface Point {
  x: number;
  y: number;
}

/** Where the panel first stands in a window this wide: 16 px from the end edge, 64 px down. */
export function initialPanelPosition(windowWidth: number): Point {
  return { x: Math.max(16, windowWidth - PANEL_WIDTH - 16), y: 64 };
}

export interface PanelBounds {
  windowWidth: number;
  windowHeight: number;
  panelWidth: number;
  panelHeight: number;
  /** Height of the marked items' bar at the window's bottom (0 without one). */
  barHeight: number;
}

/** The wanted top-left corner moved so the panel keeps 12 px to every window edge and clears the bar. */
export function clampPanelPosition(wanted: Point, b: PanelBounds): Point {
  const m = PANEL_EDGE_MARGIN;
  return {
    x: Math.max(m, Math.min(wanted.x, b.windowWidth - b.panelWidth - m)),
    y: Math.max(m, Math.min(wanted.y, b.windowHeight - b.barHeight - b.panelHeight - m)),
  };
}

/** The position an arrow key asks for, or null for any other key. */
export function keyMove(key: string, shift: boolean, at: Point): Point | null {
  const step = shift ? PANEL_KEY_STEP_LARGE : PANEL_KEY_STEP;
  switch (key) {
    case "ArrowLeft":
      return { x: at.x - step, y: at.y };
    case "ArrowRight":
      return { x: at.x + step, y: at.y };
    case "ArrowUp":
      return { x: at.x, y: at.y - step };
    case "ArrowDown":
      return { x: at.x, y: at.y + step };
    default:
      return null;
  }
}
