// Fill and label colours of the chart's nodes in both themes. A node's hue
// comes from its position in the whole tree (palette slot under the scan
// root, then spread around the parent's hue level by level), so zooming
// changes no colour. Labels take white or dark ink, whichever contrasts more.

import { siblingIndex } from "./order";
import type { ChartNode, ColorPair, Theme } from "./types";

/** Hue in degrees (not wrapped), saturation and lightness in percent. */
export interface Hsl {
  readonly h: number;
  readonly s: number;
  readonly l: number;
}

interface ThemeTable {
  readonly palette: readonly string[];
  /** Inclusive lightness range of derived colours, percent. */
  readonly lightness: readonly [number, number];
  /** The scan root, unreadable entries and the chart's centre. */
  readonly background: string;
  /** Labels on the background, file and group fills. */
  readonly text: string;
  readonly file: string;
  readonly group: string;
}

export const THEME_TABLES: Readonly<Record<Theme, ThemeTable>> = {
  light: {
    palette: ["#5568E8", "#E0A030", "#22A094", "#E26A52", "#3F96E0", "#C25A9C", "#6CAA48"],
    lightness: [34, 74],
    background: "#FFFFFF",
    text: "#13171E",
    file: "#C4CAD2",
    group: "#DDE1E6",
  },
  dark: {
    palette: ["#8C98FF", "#F2B84B", "#45C7B6", "#FF8C70", "#63B7FF", "#EB86C2", "#8FCB6C"],
    lightness: [46, 82],
    background: "#161A20",
    text: "#E8EBEF",
    file: "#4A515C",
    group: "#353B44",
  },
};

export const LABEL_WHITE = "#FFFFFF";
export const LABEL_DARK_INK = "#13171E";

/** The effective theme as the theme store marks it on the document; light outside a page. */
export function documentTheme(): Theme {
  if (typeof document === "undefined") return "light";
  return document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
}

/** The palette colour of any integer slot (negative slots wrap). */
export function paletteColor(slot: number, theme: Theme = documentTheme()): string {
  const palette = THEME_TABLES[theme].palette;
  return palette[((slot % palette.length) + palette.length) % palette.length];
}

/** The colours of the chart's centre: the background fill and the text colour. */
export function centreColors(theme: Theme = documentTheme()): ColorPair {
  const table = THEME_TABLES[theme];
  return { fill: table.background, text: table.text };
}

/** A "#RRGGBB" colour in HSL. */
export function hexToHsl(hex: string): Hsl {
  const r = parseInt(hex.slice(1, 3), 16) / 255;
  const g = parseInt(hex.slice(3, 5), 16) / 255;
  const b = parseInt(hex.slice(5, 7), 16) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = 60 * ((g - b) / d + (g < b ? 6 : 0));
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return { h, s: s * 100, l: l * 100 };
}

function wrapHue(h: number): number {
  return ((h % 360) + 360) % 360;
}

/** "hsl(H S% L%)" with the hue wrapped into 0 to 360 and one decimal each. */
export function hslToCss(hsl: Hsl): string {
  return `hsl(${wrapHue(hsl.h).toFixed(1)} ${hsl.s.toFixed(1)}% ${hsl.l.toFixed(1)}%)`;
}

function linearChannel(c: number): number {
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function luminance(r: number, g: number, b: number): number {
  return 0.2126 * linearChannel(r) + 0.7152 * linearChannel(g) + 0.0722 * linearChannel(b);
}

const DARK_INK_LUMINANCE = luminance(0.075, 0.09, 0.118);

/** The contrast ratio of two "#RRGGBB" colours, as WCAG 2 defines it (1 to 21). */
export function contrastRatio(a: string, b: string): number {
  const lum = (hex: string) =>
    luminance(parseInt(hex.slice(1, 3), 16) / 255, parseInt(hex.slice(3, 5), 16) / 255, parseInt(hex.slice(5, 7), 16) / 255);
  const [high, low] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

/** White or dark ink, whichever has the higher contrast on the colour; a tie gives white. */
export function contrastTextColor(hsl: Hsl): string {
  const hue = wrapHue(hsl.h);
  const l = hsl.l / 100;
  const a = (hsl.s / 100) * Math.min(l, 1 - l);
  const channel = (n: number) => {
    const k = (n + hue / 30) % 12;
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  const lum = luminance(channel(0), channel(8), channel(4));
  const withWhite = 1.05 / (lum + 0.05);
  const withInk = (lum + 0.05) / (DARK_INK_LUMINANCE + 0.05);
  return withWhite >= withInk ? LABEL_WHITE : LABEL_DARK_INK;
}

/**
 * A child's colour from its parent's: spread symmetrically around the
 * parent's hue (17, 12, then 9 degrees a step by level), lightness nudged by
 * ±4 below level 1 and +5 for an only child, clamped to the theme's range.
 */
export function childHsl(parent: Hsl, index: number, count: number, level: number, theme: Theme): Hsl {
  const offset = index - (count - 1) / 2;
  const step = level === 1 ? 17 : level === 2 ? 12 : 9;
  const shift = level === 1 ? 0 : index % 2 === 1 ? 4 : -4;
  const bonus = count === 1 ? 5 : 0;
  const [low, high] = THEME_TABLES[theme].lightness;
  return {
    h: parent.h + offset * step,
    s: parent.s,
    l: Math.min(high, Math.max(low, parent.l + shift + bonus)),
  };
}

// A node object lives on while its content stays the same, also under a new
// parent (the processed tree keeps unchanged nodes), so a cached colour holds
// only as long as what it came from: the same parent object (the same
// siblings, so the same place) and the same parent colour.
interface CachedColors {
  hsl?: Hsl;
  parent?: ChartNode | null;
  parentHsl?: Hsl | null;
  pair?: ColorPair;
  pairHsl?: Hsl;
}

function sameHsl(a: Hsl, b: Hsl): boolean {
  return a.h === b.h && a.s === b.s && a.l === b.l;
}

// Per node and theme; keyed weakly so the entries die with the processed tree.
const colorCache: Record<Theme, WeakMap<ChartNode, CachedColors>> = {
  light: new WeakMap(),
  dark: new WeakMap(),
};

function cacheEntry(node: ChartNode, theme: Theme): CachedColors {
  let entry = colorCache[theme].get(node);
  if (entry === undefined) {
    entry = {};
    colorCache[theme].set(node, entry);
  }
  return entry;
}

function ancestorCount(node: ChartNode): number {
  let depth = 0;
  for (let p = node.parent; p; p = p.parent) depth++;
  return depth;
}

/** The HSL colour of a node below the scan root (cached per node and theme). */
export function nodeHsl(node: ChartNode, theme: Theme): Hsl {
  const entry = cacheEntry(node, theme);
  const parent = node.parent;
  const parentHsl = parent && parent.parent ? nodeHsl(parent, theme) : null;
  if (entry.hsl !== undefined && entry.parent === parent && entry.parentHsl === parentHsl) return entry.hsl;
  const { index, count } = siblingIndex(node);
  let hsl: Hsl;
  if (parentHsl === null) {
    let slot = index % 7;
    if (count > 7 && index === count - 1 && slot === 0) slot = 3;
    hsl = hexToHsl(paletteColor(slot, theme));
  } else {
    hsl = childHsl(parentHsl, index, count, ancestorCount(node) - 1, theme);
  }
  // An unchanged colour stays the same object, so what is derived from it stays valid.
  if (entry.hsl === undefined || !sameHsl(entry.hsl, hsl)) entry.hsl = hsl;
  entry.parent = parent;
  entry.parentHsl = parentHsl;
  return entry.hsl;
}

// The colours that depend on no place in the tree, one object each, so that
// a node's colours stay the same object while they are the same.
const FIXED_PAIRS: Readonly<Record<Theme, Readonly<Record<"background" | "file" | "group", ColorPair>>>> = {
  light: fixedPairs(THEME_TABLES.light),
  dark: fixedPairs(THEME_TABLES.dark),
};

function fixedPairs(table: ThemeTable): Record<"background" | "file" | "group", ColorPair> {
  return {
    background: { fill: table.background, text: table.text },
    file: { fill: table.file, text: table.text },
    group: { fill: table.group, text: table.text },
  };
}

/** A node's fill and label colour in a theme (the document's theme by default). */
export function chartColors(node: ChartNode, theme: Theme = documentTheme()): ColorPair {
  const fixed = FIXED_PAIRS[theme];
  if (!node.parent || node.unreadable) return fixed.background;
  if (node.is_file) return fixed.file;
  if (node.group) return fixed.group;
  const entry = cacheEntry(node, theme);
  const hsl = nodeHsl(node, theme);
  if (entry.pair === undefined || entry.pairHsl !== hsl) {
    entry.pair = { fill: hslToCss(hsl), text: contrastTextColor(hsl) };
    entry.pairHsl = hsl;
  }
  return entry.pair;
}
