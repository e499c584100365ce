import { describe, expect, it } from "vitest";

import { countsBelow, folderNotice, holdsText, reasonCounts, rootGone, type ReasonFields } from "./unreadable-reasons";

const none: ReasonFields = {
  unreadable: false,
  unreadable_count: 0,
  changed_unreadable_count: 0,
  no_descriptor_count: 0,
  changed_count: 0,
  loop_count: 0,
  partly_read_count: 0,
};

const ZERO = { unread: 0, changed: 0, noDescriptor: 0, loop: 0, partlyRead: 0 };

describe("folderNotice", () => {
  it.each([
    ["a folder read and measured", { unreadable: false }, null],
    ["a folder refused", { unreadable: true }, "access"],
    ["a folder that moved or was replaced", { unreadable: true, reason: "changed_during_scan" }, "moved"],
    ["a folder read while what is in it kept moving", { unreadable: false, reason: "changed_during_scan" }, "changed"],
    ["a folder no descriptor came free for", { unreadable: true, reason: "out_of_descriptors" }, "noDescriptor"],
    ["a folder above met again through links", { unreadable: true, reason: "loop_of_links" }, "loop"],
    ["a folder a read error kept unread", { unreadable: true, reason: "read_error" }, "readError"],
    ["a folder read in part", { unreadable: false, reason: "read_error" }, "partlyRead"],
  ] as const)("%s", (_name, node, expected) => {
    expect(folderNotice(node)).toBe(expected);
  });
});

describe("reasonCounts", () => {
  it("counts each folder under one sentence, and a read one never as unread", () => {
    // 7 unreadable: 2 refused or failing, 2 moved, 1 out of descriptors, 2
    // loops; 3 read but changed, 4 read in part.
    const node = {
      ...none,
      unreadable_count: 7,
      changed_unreadable_count: 2,
      no_descriptor_count: 1,
      changed_count: 5,
      loop_count: 2,
      partly_read_count: 4,
    };
    expect(reasonCounts(node)).toEqual({ unread: 2, changed: 5, noDescriptor: 1, loop: 2, partlyRead: 4 });
  });

  it("is all zero for a tree measured exactly", () => {
    expect(reasonCounts(none)).toEqual(ZERO);
  });
});

describe("countsBelow", () => {
  // The native counts take in the folder itself.
  it.each([
    ["an ancestor of one refused folder", { unreadable_count: 1 }, { ...ZERO, unread: 1 }],
    ["the refused folder itself", { unreadable: true, unreadable_count: 1 }, ZERO],
    ["a folder read but changed, itself", { reason: "changed_during_scan", changed_count: 1 }, ZERO],
    ["a changed folder holding a changed one", { reason: "changed_during_scan", changed_count: 2 }, { ...ZERO, changed: 1 }],
    [
      "a moved folder itself",
      { unreadable: true, reason: "changed_during_scan", unreadable_count: 1, changed_unreadable_count: 1, changed_count: 1 },
      ZERO,
    ],
    [
      "a folder short of descriptors holding nothing",
      { unreadable: true, reason: "out_of_descriptors", unreadable_count: 1, no_descriptor_count: 1 },
      ZERO,
    ],
    ["a loop itself", { unreadable: true, reason: "loop_of_links", unreadable_count: 1, loop_count: 1 }, ZERO],
    ["a folder a read error kept unread, itself", { unreadable: true, reason: "read_error", unreadable_count: 1 }, ZERO],
    ["a folder read in part holding another", { reason: "read_error", partly_read_count: 2 }, { ...ZERO, partlyRead: 1 }],
    [
      "an ancestor of all kinds",
      { unreadable_count: 5, changed_unreadable_count: 1, no_descriptor_count: 1, changed_count: 3, loop_count: 1, partly_read_count: 2 },
      { unread: 2, changed: 3, noDescriptor: 1, loop: 1, partlyRead: 2 },
    ],
  ] as const)("%s", (_name, fields, expected) => {
    expect(countsBelow({ ...none, ...fields })).toEqual(expected);
  });
});

describe("holdsText", () => {
  const t = (key: string, options?: Record<string, unknown>) => (options ? `${key}:${String(options.count)}` : key);
  it("tells each count above 0 under its heading, in the finish notice's order", () => {
    expect(holdsText({ ...ZERO, unread: 2, noDescriptor: 1, loop: 3 }, t)).toBe(
      "sidebar.holdsInexact\ntoast.unreadable:2\ntoast.noDescriptor:1\ntoast.loop:3",
    );
  });
  it("is empty for a folder that holds nothing inexact", () => {
    expect(holdsText(ZERO, t)).toBe("");
  });
});

describe("rootGone", () => {
  it.each([
    { name: "an unread root of a scan that found no folder", root: { unreadable: true }, failure: "not_found", want: true },
    { name: "an unread root the system refused", root: { unreadable: true }, failure: "permission_denied", want: false },
    { name: "a read root of a failed scan", root: { unreadable: false }, failure: "not_found", want: false },
    { name: "an unread root of a scan that did not fail", root: { unreadable: true }, failure: null, want: false },
    { name: "no tree", root: null, failure: "not_found", want: false },
  ] as const)("$name: $want", ({ root, failure, want }) => {
    expect(rootGone(root, failure)).toBe(want);
  });
});
