import { describe, expect, it } from "vitest";

import { buildTree, nodeAt } from "./test-tree";
import { holdsMarked, tooltipText } from "./tooltip";
import type { ChartNode } from "./types";

// Stands in for the catalogue: English texts with a one/other plural.
const english: Record<string, [string, string]> = {
  "files.otherTooltip": ["{{count}} smaller file in {{folder}}", "{{count}} smaller files in {{folder}}"],
  "items.smallerTooltip": ["{{count}} smaller item in {{folder}}", "{{count}} smaller items in {{folder}}"],
  "files.notValidText": ["not valid text", "not valid text"],
  "files.hiddenCharacters": ["holds invisible characters", "holds invisible characters"],
  "unreadable.unknownMarker": [
    "Size unknown. This marker does not represent measured disk space.",
    "Size unknown. This marker does not represent measured disk space.",
  ],
  "sidebar.holdsInexact": ["Inside this folder:", "Inside this folder:"],
  "toast.unreadable": ["{{count}} folder couldn't be read.", "{{count}} folders couldn't be read."],
  "toast.changed": ["{{count}} folder changed.", "{{count}} folders changed."],
};
const t = (key: string, options: Record<string, unknown> = {}) => {
  const [one, other] = english[key];
  const text = options.count === 1 ? one : other;
  return text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(options[name]));
};
const formatSize = (bytes: number) => `${bytes} bytes`;

describe("tooltipText", () => {
  const tree = buildTree({
    name: "C:\\",
    children: [
      { name: "Users", size: 5_000 },
      // Bytes 0xFF 0xFE of a name that is not valid text, in the native side's text form.
      { name: "bad\uEFFF\uEFFEname", size: 3_000 },
      // A right-to-left override that would draw the name as "exe.png".
      { name: "\u202Egnp.exe", size: 2_000 },
      // Both: a byte that is not text and a zero-width space.
      { name: "a\uEFFF\u200Bb", size: 1_000 },
      { name: "System Volume Information", unreadable: true },
      {
        name: "Games",
        children: [
          { name: "Other files", group: "files", size: 4_096, fileCount: 12 },
          { name: "Smaller items", group: "items", size: 100, fileCount: 1 },
        ],
      },
    ],
  }, "\\");

  it.each([
    { path: "C:\\Users", text: "C:\\Users\n\n5000 bytes" },
    { path: "C:\\bad\uEFFF\uEFFEname", text: "C:\\bad\\xFF\\xFEname\nnot valid text\n\n3000 bytes" },
    { path: "C:\\\u202Egnp.exe", text: "C:\\\\u202Egnp.exe\nholds invisible characters\n\n2000 bytes" },
    {
      path: "C:\\a\uEFFF\u200Bb",
      text: "C:\\a\\xFF\\u200Bb\nnot valid text\nholds invisible characters\n\n1000 bytes",
    },
    {
      path: "C:\\System Volume Information",
      text: "C:\\System Volume Information\n\nSize unknown. This marker does not represent measured disk space.",
    },
    { path: "C:\\Games\0other-files", text: "12 smaller files in \u2066C:\\Games\u2069\n\n4096 bytes" },
    { path: "C:\\Games\0smaller-items", text: "1 smaller item in \u2066C:\\Games\u2069\n\n100 bytes" },
  ])("$path", ({ path, text }) => {
    expect(tooltipText(nodeAt(tree, path), t, formatSize)).toBe(text);
  });
});

// A folder on the way down to a folder not measured exactly: the native
// counts take in each folder itself.
describe("folders holding folders not measured exactly", () => {
  const folder = (fields: Partial<ChartNode>): ChartNode => ({
    name: "d",
    fullPath: "/t/d",
    children: [],
    self_size: 0,
    displaySize: 10,
    ignored: false,
    marked: false,
    unreadable: false,
    unreadable_count: 0,
    is_file: false,
    file_count: 0,
    ...fields,
  });

  it.each([
    ["an ancestor of a refused folder", { unreadable_count: 1 }, true],
    ["an ancestor of a changed folder", { changed_count: 1 }, true],
    ["a folder read while what is in it kept moving", { reason: "changed_during_scan", changed_count: 1 }, true],
    ["a folder read in part", { reason: "read_error", partly_read_count: 1 }, true],
    ["an ancestor of a loop of links", { unreadable_count: 1, loop_count: 1 }, true],
    ["a loop of links itself", { unreadable: true, reason: "loop_of_links", unreadable_count: 1, loop_count: 1 }, false],
    ["the refused folder itself", { unreadable: true, unreadable_count: 1 }, false],
    ["a folder measured exactly", {}, false],
    ["a group", { group: "items", unreadable_count: 1 }, false],
  ] as const)("%s: marked %s", (_name, fields, marked) => {
    expect(holdsMarked(folder(fields as Partial<ChartNode>))).toBe(marked);
  });

  it("tells the counts below in the tooltip", () => {
    expect(tooltipText(folder({ unreadable_count: 2, changed_count: 1 }), t, formatSize)).toBe(
      "/t/d\n\n10 bytes\n\nInside this folder:\n2 folders couldn't be read.\n1 folder changed.",
    );
  });
});
