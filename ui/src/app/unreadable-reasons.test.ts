import { describe, expect, it } from "vitest";

import { countsBelow, folderNotice, holdsText, reasonCounts, rootGone, type ReasonFields } from "./unreadable-reasons";

const none: ReasonFields = {
  unreadable: false,
  unreadable_count: 0,
  changed_unreadable_count: 0,
  no_descriptor_count: 0,
  changed_count: 0,
};

describe("folderNotice", () => {
  it.each([
    ["a folder read and measured", { unreadable: false }, null],
    ["a folder refused", { unreadable: true }, "access"],
    ["a folder that moved or was replaced", { unreadable: true, reason: "changed_during_scan" }, "moved"],
    ["a folder read while what is in it kept moving", { unreadable: false, reason: "changed_during_scan" }, "changed"],
    ["a folder no descriptor came free for", { unreadable: true, reason: "out_of_descriptors" }, "noDescriptor"],
  ] as const)("%s", (_name, node, expected) => {
    expect(folderNotice(node)).toBe(expected);
  });
});

describe("reasonCounts", () => {
  it("counts each folder under one sentence, and a read one never as unread", () => {
    // 5 unreadable: 2 refused, 2 moved, 1 out of descriptors; 3 read but changed.
    const node = { ...none, unreadable_count: 5, changed_unreadable_count: 2, no_descriptor_count: 1, changed_count: 5 };
    expect(reasonCounts(node)).toEqual({ unread: 2, changed: 5, noDescriptor: 1 });
  });

  it("is all zero for a tree measured exactly", () => {
    expect(reasonCounts(none)).toEqual({ unread: 0, changed: 0, noDescriptor: 0 });
  });
});

describe("countsBelow", () => {
  // The native counts take in the folder itself.
  it.each([
    ["an ancestor of one refused folder", { unreadable_count: 1 }, { unread: 1, changed: 0, noDescriptor: 0 }],
    ["the refused folder itself", { unreadable: true, unreadable_count: 1 }, { unread: 0, changed: 0, noDescriptor: 0 }],
    ["a folder read but changed, itself", { reason: "changed_during_scan", changed_count: 1 }, { unread: 0, changed: 0, noDescriptor: 0 }],
    ["a changed folder holding a changed one", { reason: "changed_during_scan", changed_count: 2 }, { unread: 0, changed: 1, noDescriptor: 0 }],
    [
      "a moved folder itself",
      { unreadable: true, reason: "changed_during_scan", unreadable_count: 1, changed_unreadable_count: 1, changed_count: 1 },
      { unread: 0, changed: 0, noDescriptor: 0 },
    ],
    [
      "a folder short of descriptors holding nothing",
      { unreadable: true, reason: "out_of_descriptors", unreadable_count: 1, no_descriptor_count: 1 },
      { unread: 0, changed: 0, noDescriptor: 0 },
    ],
    [
      "an ancestor of all kinds",
      { unreadable_count: 4, changed_unreadable_count: 1, no_descriptor_count: 1, changed_count: 3 },
      { unread: 2, changed: 3, noDescriptor: 1 },
    ],
  ] as const)("%s", (_name, fields, expected) => {
    expect(countsBelow({ ...none, ...fields })).toEqual(expected);
  });
});

describe("holdsText", () => {
  const t = (key: string, options?: Record<string, unknown>) => (options ? `${key}:${String(options.count)}` : key);
  it("tells each count above 0 under its heading, in the finish notice's order", () => {
    expect(holdsText({ unread: 2, changed: 0, noDescriptor: 1 }, t)).toBe("sidebar.holdsInexact\ntoast.unreadable:2\ntoast.noDescriptor:1");
  });
  it("is empty for a folder that holds nothing inexact", () => {
    expect(holdsText({ unread: 0, changed: 0, noDescriptor: 0 }, t)).toBe("");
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
