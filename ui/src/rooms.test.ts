// The page's rooms (the folders under src/) stand on floors, and a module
// imports only from its own room or from a room on a lower floor: never from
// a room above it, nor from another room on its own floor. So the ground
// floor can be read without the rooms built on it, and no two rooms lean on
// each other. A new room gets its floor here.
//
// The entry (src/main.tsx, at the top) may import any room. Unit tests are
// held to the rule too, except that a test may build its input with the room
// that makes it in the page (the chart's tests lay out trees that state's
// processed tree builds).
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, posix, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

/** Lowest first. */
const FLOORS: readonly (readonly string[])[] = [
  ["lib", "i18n"], // helpers that know nothing of the page
  ["app"], // the ground floor: the bridge, the command wrappers, the types, the platform, the shell
  ["chart"],
  ["kit"],
  ["state"],
  ["settings"],
  ["scan", "start"],
  ["items"],
  ["ai"],
  ["results"],
  ["windows"], // what each window shows: the composition of the rooms below
];

const isTest = (path: string) => /\.test\.tsx?$/.test(path);

/**
 * Every import that breaks the rule, as "importer -> imported: why", for the
 * modules in `files` (paths relative to src/, with "/", to their text).
 * Imports that leave src/ (packages, the locales) are not rooms.
 */
function roomViolations(files: ReadonlyMap<string, string>, floors = FLOORS): string[] {
  const floorOf = new Map(floors.flatMap((rooms, floor) => rooms.map((room) => [room, floor] as const)));
  const roomOf = (path: string) => (path.includes("/") ? path.slice(0, path.indexOf("/")) : null);
  const found: string[] = [];
  for (const [path, text] of files) {
    const from = roomOf(path);
    if (from !== null && !floorOf.has(from)) {
      found.push(`${path}: the room ${from} has no floor`);
      continue;
    }
    for (const { fileName } of ts.preProcessFile(text, true, true).importedFiles) {
      if (!fileName.startsWith(".")) continue;
      const target = posix.normalize(posix.join(posix.dirname(path), fileName));
      if (target.startsWith("../")) continue;
      const to = roomOf(target);
      if (from === null || to === null || to === from) continue;
      const floor = floorOf.get(to);
      const line = `${path} -> ${target}`;
      if (floor === undefined) found.push(`${line}: the room ${to} has no floor`);
      else if (floor === floorOf.get(from)) found.push(`${line}: ${to} is on the floor of ${from}`);
      else if (floor > floorOf.get(from)! && !isTest(path)) found.push(`${line}: ${to} is above ${from}`);
    }
  }
  return found;
}

function pageSources(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(ts|tsx|mts|js|mjs)$/.test(entry.name)) files.set(relative(root, full).split(sep).join("/"), readFileSync(full, "utf8"));
    }
  };
  walk(root);
  return files;
}

describe("rooms", () => {
  it("import only from their own room or from rooms on lower floors", () => {
    expect(roomViolations(pageSources(dirname(fileURLToPath(import.meta.url))))).toEqual([]);
  });

  const floors = [["low"], ["mid", "side"], ["top"]];
  const check = (path: string, text: string) => roomViolations(new Map([[path, text]]), floors);

  it.each([
    ["a lower room", "mid/a.ts", 'import { x } from "../low/x";', []],
    ["its own room", "mid/a.ts", 'import { x } from "./x";\nimport "./a.css";', []],
    ["a package or a file outside the rooms", "low/a.ts", 'import React from "react";\nimport en from "../../locales/en.json";', []],
    ["any room, from the entry", "main.tsx", 'import { V } from "./top/V";', []],
    ["a higher room", "mid/a.ts", 'import { x } from "../top/x";', ["mid/a.ts -> top/x: top is above mid"]],
    ["a room on its own floor", "mid/a.ts", 'import { x } from "../side/x";', ["mid/a.ts -> side/x: side is on the floor of mid"]],
    ["a higher room, type only", "low/a.ts", 'import type { X } from "../mid/x";', ["low/a.ts -> mid/x: mid is above low"]],
    ["a higher room, re-exported", "low/a.ts", 'export { x } from "../mid/x";', ["low/a.ts -> mid/x: mid is above low"]],
    ["a higher room, loaded later", "low/a.ts", 'const m = import("../top/m");', ["low/a.ts -> top/m: top is above low"]],
    ["a room with no floor", "mid/a.ts", 'import { x } from "../attic/x";', ["mid/a.ts -> attic/x: the room attic has no floor"]],
    ["a higher room, from a test", "low/a.test.ts", 'import { x } from "../top/x";', []],
    ["a room on its own floor, from a test", "mid/a.test.ts", 'import { x } from "../side/x";', ["mid/a.test.ts -> side/x: side is on the floor of mid"]],
  ])("judges an import of %s (%s)", (_case, path, text, expected) => {
    expect(check(path, text)).toEqual(expected);
  });

  it("name a module in a room with no floor", () => {
    expect(check("attic/a.ts", 'import { x } from "../low/x";')).toEqual(["attic/a.ts: the room attic has no floor"]);
  });
});
