import { describe, expect, it } from "vitest";

import { chartAreaFace, holdsNothing, type FaceNode } from "./chart-area";

const folder = (fields: Partial<FaceNode> = {}): FaceNode => ({
  parent: { name: "/data" } as FaceNode["parent"],
  children: [],
  displaySize: 0,
  unreadable: false,
  unreadable_count: 0,
  is_file: false,
  file_count: 0,
  hidden_count: 0,
  ...fields,
});
const root = (fields: Partial<FaceNode> = {}) => folder({ parent: null, ...fields });
const some = [folder({ displaySize: 10 })] as unknown as FaceNode["children"];

describe("chartAreaFace", () => {
  it.each([
    { name: "a folder with rings", current: folder({ displaySize: 10, children: some }), want: "chart" },
    { name: "a folder emptied by a move", current: folder(), want: "empty" },
    { name: "a scanned folder that never held anything", current: root(), want: "empty" },
    { name: "a folder of empty files only", current: folder({ file_count: 2 }), want: "chart" },
    { name: "a folder holding only what was folded away", current: folder({ hidden_count: 1 }), want: "chart" },
    { name: "a folder that could not be read", current: folder({ unreadable: true, unreadable_count: 1 }), want: "chart" },
    { name: "a scanned folder gone since", current: root({ unreadable: true, unreadable_count: 1 }), rootGone: true, want: "gone" },
    { name: "a folder below a gone root", current: folder({ unreadable: true, unreadable_count: 1 }), rootGone: true, want: "chart" },
    { name: "an empty folder while a scan runs", current: folder(), computing: true, want: "scanning" },
    { name: "a folder measured in part while a scan runs", current: folder({ displaySize: 5 }), computing: true, want: "chart" },
    { name: "a gone root rescanned", current: root({ unreadable: true, unreadable_count: 1 }), computing: true, rootGone: true, want: "chart" },
    { name: "a path not in the tree", current: null, want: "missing" },
    { name: "a subfolder rescanned and gone since", current: null, folderGone: true, want: "gone" },
    { name: "a gone subfolder rescanned", current: null, computing: true, folderGone: true, want: "scanning" },
    { name: "a path not in the tree yet, while a scan runs", current: null, computing: true, want: "scanning" },
    { name: "no tree", current: null, hasTree: false, want: "loading" },
  ] as const)("$name: $want", ({ current, computing = false, hasTree = true, rootGone = false, folderGone = false, want }) => {
    expect(chartAreaFace({ current, computing, hasTree, rootGone, folderGone })).toBe(want);
  });

  it("tells a file apart from an empty folder", () => {
    expect(holdsNothing(folder({ is_file: true }))).toBe(false);
    expect(holdsNothing(folder())).toBe(true);
  });
});
