import { createStore } from "jotai";
import { beforeEach, describe, expect, it } from "vitest";

import type { TrashReply, TreeNode } from "../app/types";
import { markedAtom, rootAtom, stackAtom } from "../state/atoms";
import type { Store } from "../state/scan-control";
import { createMoveMarkedToTrash, readStoredSetting, storeSetting } from "./trash-move";

function tn(name: string, fields: Partial<TreeNode> = {}, children: TreeNode[] = []): TreeNode {
  const total = fields.total_size ?? children.reduce((sum, c) => sum + c.total_size, fields.self_size ?? 0);
  return { name, self_size: 0, total_size: total, unreadable_count: 0, unreadable: false, privacy_protected: false, is_file: false, file_count: 0, children, ...fields };
}
const f = (name: string, size: number) => tn(name, { is_file: true, self_size: size, total_size: size });

let store: Store;
let sentPaths: string[][];
let answer: (paths: string[]) => Promise<TrashReply>;
let events: Record<string, unknown>[];
let polls: number;
let move: () => Promise<TrashReply>;

beforeEach(() => {
  store = createStore();
  sentPaths = [];
  events = [];
  polls = 0;
  answer = (paths) => Promise.resolve({ trashed: paths, trashed_bytes: 0, failed: [] });
  move = createMoveMarkedToTrash({
    store,
    api: {
      trashItems: (paths) => {
        sentPaths.push(paths);
        return answer(paths);
      },
    },
    analytics: { track: (name, properties = {}) => void events.push({ name, ...properties }) },
    startTreePolling: () => void polls++,
    separator: "/",
  });
  store.set(
    rootAtom,
    tn("/", {}, [
      tn("cache", {}, [tn("deep", {}, [f("x.bin", 50)]), f("y.bin", 10)]),
      tn("cachet", {}, [f("z.bin", 5)]),
      f("big.iso", 400),
    ]),
  );
});

describe("moveMarkedToTrash", () => {
  it("sends the marked items in the tree, largest first, and drops the moved marks and zoom levels", async () => {
    store.set(markedAtom, ["/cachet", "/gone/away", "/big.iso", "/cache"]);
    store.set(stackAtom, ["/cache", "/cache/deep"]);
    answer = () =>
      Promise.resolve({ trashed: ["/big.iso", "/cache"], trashed_bytes: 460, failed: [{ path: "/cachet", reason: { code: "changed" } }] });
    const reply = await move();
    expect(reply.trashed_bytes).toBe(460);
    expect(sentPaths).toEqual([["/big.iso", "/cache", "/cachet"]]);
    // "/cachet" failed and is not inside "/cache" (the separator rule); the path not in the tree stays marked.
    expect(store.get(markedAtom)).toEqual(["/cachet", "/gone/away"]);
    expect(store.get(stackAtom)).toEqual([]);
    expect(events).toEqual([{ name: "cleanup_finished", status: "partial", moved_count: 2, failed_count: 1, moved_bytes: 460 }]);
    expect(polls).toBe(1);
  });

  it("cuts the stack before the first level inside a moved folder", async () => {
    store.set(markedAtom, ["/cache/deep"]);
    store.set(stackAtom, ["/cache", "/cache/deep", "/cache/deep/x.bin"]);
    await move();
    expect(store.get(stackAtom)).toEqual(["/cache"]);
    expect(store.get(markedAtom)).toEqual([]);
    expect(events[0]).toMatchObject({ status: "success", moved_count: 1, failed_count: 0 });
  });

  it("reports nothing moved as failed", async () => {
    store.set(markedAtom, ["/big.iso"]);
    answer = () => Promise.resolve({ trashed: [], trashed_bytes: 0, failed: [{ path: "/big.iso", reason: { code: "changed" } }] });
    await move();
    expect(store.get(markedAtom)).toEqual(["/big.iso"]);
    expect(events[0]).toMatchObject({ status: "failed", moved_count: 0, failed_count: 1 });
  });

  it("drops the marks and zoom levels of items found gone from the disk, as of moved ones", async () => {
    store.set(markedAtom, ["/big.iso", "/cache", "/cachet"]);
    store.set(stackAtom, ["/cache", "/cache/deep"]);
    answer = () =>
      Promise.resolve({
        trashed: ["/big.iso"],
        trashed_bytes: 400,
        failed: [
          { path: "/cache", reason: { code: "missing" } },
          { path: "/cachet", reason: { code: "error", message: "Permission denied", kind: "other" } },
        ],
      });
    await move();
    expect(store.get(markedAtom)).toEqual(["/cachet"]);
    expect(store.get(stackAtom)).toEqual([]);
    expect(events[0]).toMatchObject({ status: "partial", moved_count: 1, failed_count: 2 });
    expect(polls).toBe(1);
  });

  it("keeps marks and stack on a refused move and rejects with the native text", async () => {
    store.set(markedAtom, ["/big.iso", "/cache"]);
    store.set(stackAtom, ["/cache"]);
    answer = () => Promise.reject("already moving files to the Trash");
    await expect(move()).rejects.toBe("already moving files to the Trash");
    expect(store.get(markedAtom)).toEqual(["/big.iso", "/cache"]);
    expect(store.get(stackAtom)).toEqual(["/cache"]);
    expect(events).toEqual([{ name: "cleanup_finished", status: "failed", moved_count: 0, failed_count: 2, moved_bytes: 0 }]);
    expect(polls).toBe(0);
  });
});

describe("stored settings", () => {
  it("read true only for the exact text and survive broken storage", () => {
    const data = new Map<string, string>();
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    } as unknown as Storage;
    expect(readStoredSetting(() => storage, "k")).toBe(false);
    data.set("k", "TRUE");
    expect(readStoredSetting(() => storage, "k")).toBe(false);
    storeSetting(() => storage, "k");
    expect(readStoredSetting(() => storage, "k")).toBe(true);
    const broken = () => {
      throw new Error("denied");
    };
    expect(readStoredSetting(broken, "k")).toBe(false);
    expect(() => storeSetting(broken, "k")).not.toThrow();
    expect(readStoredSetting(() => null, "k")).toBe(false);
  });
});
