import { describe, expect, it } from "vitest";

import { folderNotice, reasonCounts, type ReasonFields } from "./unreadable-reasons";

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
