import { createStore } from "jotai";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { TreeNode, TreeReply } from "../app/types";
import { node } from "../../tests/harness/fixtures";
import {
  computingSizesAtom,
  configuringErrorPathState,
  configuringErrorState,
  configuringState,
  currentGoneSelector,
  driveKindAtom,
  folderGoneSelector,
  goneFolderAtom,
  pathState,
  processedTreeSelector,
  rootAtom,
  savingConfigState,
  scanErrorAtom,
  scanErrorReasonAtom,
  scanFinishedAtom,
  scanTargetAtom,
  stackAtom,
  storageReportAtom,
} from "./atoms";
import { createScanControl, STALE_ANSWER, STILL_COMPUTING, TREE_NOT_FOUND, type ScanControl, type Store } from "./scan-control";
import { createScanTiming } from "./scan-timing";

const storage = { capacity_bytes: 100, free_bytes: 40, used_bytes: 60, scanned_bytes: 50, unaccounted_bytes: 10, volume_name: "v" };

function reply(fields: Partial<TreeReply> = {}): TreeReply {
  return {
    completed: true,
    error: null,
    error_reason: null,
    error_os_code: null,
    tree: { name: "/data", self_size: 5, total_size: 5, unreadable_count: 0, unreadable: false, privacy_protected: false, is_file: false, file_count: 1, children: [] },
    scan_measurements: { scanned_bytes: 5 },
    drive_kind: "ssd",
    storage,
    storage_pending: false,
    ...fields,
  };
}

let store: Store;
let sent: { name: string; properties: Record<string, unknown> }[];
let answers: (() => Promise<TreeReply | null>)[];
let kept: (string | null)[];
let initialize: (path: string) => Promise<unknown>;
let rescan: (path: string | null) => Promise<unknown>;
let control: ScanControl;
let errors: unknown[];
const current = () => true;

beforeEach(() => {
  store = createStore();
  sent = [];
  answers = [];
  kept = [];
  errors = [];
  initialize = () => Promise.resolve(null);
  rescan = () => Promise.resolve(null);
  const analytics = { track: (name: string, properties: Record<string, unknown> = {}) => void sent.push({ name, properties }) };
  let clock = 0;
  control = createScanControl({
    store,
    api: {
      treeGet: (keep) => {
        kept.push(keep ?? null);
        return answers.shift()!();
      },
      treeInitialize: (p) => initialize(p),
      treeRescanSubtree: (p) => rescan(p),
      storageRefresh: () => Promise.resolve(null),
    },
    timing: createScanTiming({ analytics, now: () => (clock += 100), storage: () => null }),
    analytics,
    onScanFinished: () => () => {},
    wallClock: () => 42,
    logError: (_m, e) => void errors.push(e),
  });
});

const ok = (r: TreeReply | null) => () => Promise.resolve(r);
const bad = (text: string) => () => Promise.reject(text);

describe("treeStep", () => {
  it("asks to keep the folder shown below the root, and nothing at the root", async () => {
    answers.push(ok(reply()), ok(reply()));
    await control.treeStep(current);
    store.set(stackAtom, ["/data/Docs", "/data/Docs/Old"]);
    await control.treeStep(current);
    expect(kept).toEqual([null, "/data/Docs/Old"]);
  });

  it("writes nothing new for an answer equal to the last one", async () => {
    const seen: string[] = [];
    answers.push(ok(reply({ completed: false })), ok(reply({ completed: false, storage: { ...storage } })));
    await expect(control.treeStep(current)).rejects.toBe(STILL_COMPUTING);
    const tree = store.get(processedTreeSelector);
    const summary = store.get(storageReportAtom);
    store.sub(storageReportAtom, () => seen.push("storage"));
    store.sub(processedTreeSelector, () => seen.push("tree"));
    store.sub(driveKindAtom, () => seen.push("drive kind"));
    await expect(control.treeStep(current)).rejects.toBe(STILL_COMPUTING);
    expect(store.get(storageReportAtom)).toBe(summary);
    expect(store.get(processedTreeSelector)).toBe(tree);
    expect(seen).toEqual([]);
  });

  it("applies a reply in full and is done when tree and storage are complete", async () => {
    answers.push(ok(reply({ drive_kind: "hdd" })));
    await expect(control.treeStep(current)).resolves.toBeUndefined();
    expect(store.get(rootAtom)?.name).toBe("/data");
    expect(store.get(storageReportAtom)).toEqual(storage);
    expect(store.get(driveKindAtom)).toBe("hdd");
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(store.get(scanErrorAtom)).toBeNull();
  });

  it("keeps polling while a null, incomplete or storage-pending reply comes", async () => {
    answers.push(ok(null));
    await expect(control.treeStep(current)).rejects.toBe(TREE_NOT_FOUND);
    answers.push(ok(reply({ completed: false, storage: null, storage_pending: true })));
    await expect(control.treeStep(current)).rejects.toBe(STILL_COMPUTING);
    expect(store.get(computingSizesAtom)).toBe(true);
    expect(store.get(storageReportAtom)).toBeNull();
    // Complete, storage still pending: computing stops, the old storage stays.
    store.set(storageReportAtom, storage);
    answers.push(ok(reply({ storage: null, storage_pending: true })));
    await expect(control.treeStep(current)).rejects.toBe(STILL_COMPUTING);
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(store.get(storageReportAtom)).toEqual(storage);
    // Storage known as none: the report becomes null.
    answers.push(ok(reply({ storage: null, storage_pending: false })));
    await expect(control.treeStep(current)).resolves.toBeUndefined();
    expect(store.get(storageReportAtom)).toBeNull();
  });

  it("drops an answer that is no longer current", async () => {
    answers.push(ok(reply()));
    await expect(control.treeStep(() => false)).rejects.toBe(STALE_ANSWER);
    expect(store.get(rootAtom)).toBeNull();
  });

  it("sets the scan error only at the third failure in a row, and a good answer clears it", async () => {
    const fail = async () => {
      answers.push(bad("io failure"));
      await expect(control.treeStep(current)).rejects.toBe("io failure");
    };
    await fail();
    await fail();
    answers.push(ok(null));
    await expect(control.treeStep(current)).rejects.toBe(TREE_NOT_FOUND);
    expect(control.failureCount()).toBe(0);
    await fail();
    await fail();
    expect(store.get(scanErrorAtom)).toBeNull();
    await fail();
    expect(store.get(scanErrorAtom)).toBe("io failure");
    expect(errors).toHaveLength(5);
    // Restarting the poller keeps the count; only a current answer resets it.
    answers.push(() => new Promise<TreeReply | null>(() => {}));
    control.startTreePolling()();
    expect(control.failureCount()).toBe(3);
    answers.push(ok(reply()));
    await control.treeStep(current);
    expect(store.get(scanErrorAtom)).toBeNull();
    expect(control.failureCount()).toBe(0);
  });

  it("does not count a failure whose call is no longer current", async () => {
    for (let i = 0; i < 3; i++) {
      answers.push(bad("late"));
      await expect(control.treeStep(() => false)).rejects.toBe("late");
    }
    expect(control.failureCount()).toBe(0);
    expect(store.get(scanErrorAtom)).toBeNull();
    expect(errors).toHaveLength(0);
  });

  it("records unreadable results once per timed scan", async () => {
    await control.startScan("/data");
    for (let i = 0; i < 4; i++) {
      answers.push(bad("gone"));
      await expect(control.treeStep(current)).rejects.toBe("gone");
    }
    const finished = sent.filter((e) => e.name === "scan_finished");
    expect(finished).toHaveLength(1);
    expect(finished[0].properties).toMatchObject({ status: "failed", failure_reason: "results_unreadable" });
  });

  it("finishes the timed scan with the reply's error and sets the finish record", async () => {
    await control.startScan("/data");
    answers.push(ok(reply({ error: "disk gone", error_reason: null, error_os_code: 5 })));
    await control.treeStep(current);
    expect(store.get(scanErrorAtom)).toBe("disk gone");
    expect(store.get(scanFinishedAtom)).toEqual({ seconds: expect.any(Number), id: 42 });
    const finished = sent.find((e) => e.name === "scan_finished")!;
    expect(finished.properties).toMatchObject({ status: "failed", failure_reason: "other", os_error_code: 5, scanned_bytes: 5 });
  });

  it("carries a volume not checked for folders moved during the scan into the finish record", async () => {
    await control.startScan("/data");
    answers.push(ok(reply({ moves_unchecked: true })));
    await control.treeStep(current);
    expect(store.get(scanFinishedAtom)).toEqual({ seconds: expect.any(Number), id: 42, movesUnchecked: true });
  });

  it("gives each finish record its own id, even within one wall-clock millisecond", async () => {
    const ids: number[] = [];
    for (let i = 0; i < 3; i++) {
      await control.rescanPath(null);
      answers.push(ok(reply()));
      await control.treeStep(current);
      ids.push(store.get(scanFinishedAtom)!.id);
    }
    expect(ids).toEqual([42, 43, 44]);
  });
});

describe("startScan", () => {
  it("starts a new root: target, timing, computing, then leaves the start screen", async () => {
    store.set(pathState, "/data");
    const done = control.startScan();
    expect(store.get(savingConfigState)).toBe(true);
    expect(store.get(computingSizesAtom)).toBe(true);
    expect(store.get(scanTargetAtom)).toEqual({ path: "/data", whole: true });
    await done;
    expect(store.get(configuringState)).toBe(false);
    expect(store.get(savingConfigState)).toBe(false);
    expect(sent.map((e) => e.name)).toEqual(["scan_started"]);
  });

  it("starts nothing new for the root already loaded, unless its last reply was an error", async () => {
    answers.push(ok(reply()));
    await control.treeStep(current);
    await control.startScan("/data");
    expect(store.get(scanTargetAtom)).toBeNull();
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(sent.filter((e) => e.name === "scan_started")).toHaveLength(0);

    answers.push(ok(reply({ error: "failed", error_reason: "io_error" })));
    await control.treeStep(current);
    await control.startScan("/data");
    expect(store.get(computingSizesAtom)).toBe(true);
    expect(sent.filter((e) => e.name === "scan_started")).toHaveLength(1);
  });

  it("opens a new root at its top; the root on display and a failed start keep the folder browsed", async () => {
    answers.push(ok(reply()));
    await control.treeStep(current);
    store.set(stackAtom, ["/data/photos"]);
    await control.startScan("/data");
    expect(store.get(stackAtom)).toEqual(["/data/photos"]);
    initialize = () => Promise.reject("path doesn't exist");
    await expect(control.startScan("/missing")).rejects.toBe("path doesn't exist");
    expect(store.get(stackAtom)).toEqual(["/data/photos"]);
    initialize = () => Promise.resolve(null);
    await control.startScan("/media");
    expect(store.get(stackAtom)).toEqual([]);
  });

  it("shows nothing of the old root once a new one's scan has started, and all of it while the start is refused", async () => {
    answers.push(ok(reply()));
    await control.treeStep(current);
    let started: () => void = () => {};
    initialize = () => new Promise((resolve) => (started = () => resolve(null)));
    const done = control.startScan("/media");
    // Still on the start screen, over the old result.
    expect(store.get(rootAtom)?.name).toBe("/data");
    started();
    await done;
    expect(store.get(configuringState)).toBe(false);
    expect(store.get(rootAtom)).toBeNull();
    expect(store.get(processedTreeSelector)).toBeNull();
    expect(store.get(storageReportAtom)).toBeNull();
    expect(store.get(driveKindAtom)).toBeNull();
    expect(store.get(scanTargetAtom)).toEqual({ path: "/media", whole: true });

    answers.push(ok(reply()));
    await control.treeStep(current);
    initialize = () => Promise.reject("path doesn't exist");
    await expect(control.startScan("/missing")).rejects.toBe("path doesn't exist");
    expect(store.get(rootAtom)?.name).toBe("/data");
    expect(store.get(storageReportAtom)).toEqual(storage);
  });

  it("keeps the start screen with the error text and records not_found", async () => {
    initialize = () => Promise.reject("path doesn't exist");
    await expect(control.startScan("/missing")).rejects.toBe("path doesn't exist");
    expect(store.get(configuringState)).toBe(true);
    expect(store.get(configuringErrorState)).toBe("path doesn't exist");
    expect(store.get(configuringErrorPathState)).toBe("/missing");
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(store.get(savingConfigState)).toBe(false);
    expect(sent.at(-1)).toMatchObject({ name: "scan_finished", properties: { kind: "initial", status: "failed", failure_reason: "not_found" } });
    // A later success clears the error.
    initialize = () => Promise.resolve(null);
    await control.startScan("/data");
    expect(store.get(configuringErrorState)).toBeNull();
    expect(store.get(configuringErrorPathState)).toBeNull();
  });
});

describe("rescanPath", () => {
  beforeEach(async () => {
    answers.push(ok(reply()));
    await control.treeStep(current);
  });

  it.each([
    [null, { path: "/data", whole: true }],
    ["/data", { path: "/data", whole: true }],
    ["/data/sub", { path: "/data/sub", whole: false }],
  ])("rescan of %s targets %o", async (path, target) => {
    let sentPath: string | null | undefined;
    rescan = (p) => ((sentPath = p), Promise.resolve(null));
    answers.push(ok(reply()));
    await control.rescanPath(path);
    expect(sentPath).toBe(path);
    expect(store.get(scanTargetAtom)).toEqual(target);
    expect(sent.slice(0, 2)).toEqual([
      { name: "action_clicked", properties: { screen: "results", action: "rescan" } },
      { name: "scan_started", properties: { kind: "rescan" } },
    ]);
  });

  it("shows a refused rescan as the scan error without polling", async () => {
    rescan = () => Promise.reject("a scan is already running");
    await expect(control.rescanPath(null)).resolves.toBeUndefined();
    expect(store.get(scanErrorAtom)).toBe("a scan is already running");
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(sent.at(-1)).toMatchObject({ name: "scan_finished", properties: { kind: "rescan", failure_reason: "start_failed" } });
    expect(answers).toHaveLength(0);
  });
});

describe("a rescan that finds its folder gone", () => {
  const folder = (name: string, children: TreeNode[] = [], fields: Partial<TreeNode> = {}) =>
    node(name, { self_size: 10, ...fields }, children);
  // As scanned: /data/Old/2019/assets beside /data/New.
  const scanned = () => folder("/data", [folder("Old", [folder("2019", [folder("assets")])]), folder("New")]);
  const withoutOld = () => folder("/data", [folder("New")]);
  const without2019 = () => folder("/data", [folder("Old"), folder("New")]);
  const notFound = { error: "not found", error_reason: "not_found" as const };
  const assets = "/data/Old/2019/assets";

  // What each rescan does, by path: refused at once, or answered by one tree reply.
  type Outcome = { refused: string } | { reply: Partial<TreeReply> };
  let rescanned: (string | null)[];
  const follow = (outcomes: Record<string, Outcome>) => {
    rescan = (p) => {
      rescanned.push(p);
      const outcome = outcomes[String(p)];
      if ("refused" in outcome) return Promise.reject(outcome.refused);
      answers.push(ok(reply(outcome.reply)));
      return Promise.resolve(null);
    };
  };

  // The rescans run on the poller's own timers: waited for, never timed.
  const settled = (check: () => void) => vi.waitFor(check, { timeout: 10_000 });

  beforeEach(async () => {
    rescanned = [];
    answers.push(ok(reply({ tree: scanned() })));
    await control.treeStep(current);
    store.set(stackAtom, ["/data/Old", "/data/Old/2019", assets]);
  });

  it.each<{ name: string; outcomes: Record<string, Outcome>; up: string[]; gone: string }>([
    {
      // The native side cannot pass the gone folders above it, and leaves the
      // tree as it was, until the rescan of the outermost takes it out.
      name: "its parent and grandparent gone",
      outcomes: {
        [assets]: { reply: { tree: scanned(), ...notFound } },
        "/data/Old/2019": { reply: { tree: scanned(), ...notFound } },
        "/data/Old": { reply: { tree: withoutOld(), ...notFound } },
        "/data": { reply: { tree: withoutOld() } },
      },
      up: [assets, "/data/Old/2019", "/data/Old", "/data"],
      gone: "/data/Old",
    },
    {
      name: "itself gone",
      outcomes: {
        [assets]: { reply: { tree: scanned(), ...notFound } },
        "/data/Old/2019": { reply: { tree: scanned(), ...notFound } },
        "/data/Old": { reply: { tree: without2019() } },
      },
      up: [assets, "/data/Old/2019", "/data/Old"],
      gone: "/data/Old/2019",
    },
    {
      name: "no longer in the tree",
      outcomes: {
        [assets]: { refused: `no such path "${assets}"` },
        "/data/Old/2019": { reply: { tree: without2019(), ...notFound } },
        "/data/Old": { reply: { tree: without2019() } },
      },
      up: [assets, "/data/Old/2019", "/data/Old"],
      gone: "/data/Old/2019",
    },
  ])("with $name, measures the nearest folder that still exists and tells no failure", async ({ outcomes, up, gone }) => {
    follow(outcomes);
    await control.rescanPath(assets);
    await settled(() => expect(store.get(goneFolderAtom)).toBe(gone));
    expect(rescanned).toEqual(up);
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(store.get(scanErrorAtom)).toBeNull();
    // Told by the chart's place alone: no finish notice, no Rescan of it.
    expect(store.get(scanFinishedAtom)).toBeNull();
    expect(store.get(folderGoneSelector)).toBe(true);
    expect(store.get(currentGoneSelector)).toBe(true);
    expect(sent.filter((e) => e.name === "action_clicked")).toHaveLength(1);
    expect(sent.filter((e) => e.name === "scan_finished").map((e) => e.properties.status)).toEqual([
      ...up.slice(1).map(() => "failed"),
      "success",
    ]);
  });

  it("with the scanned folder gone too, ends at its own sentence", async () => {
    follow({
      [assets]: { reply: { tree: scanned(), ...notFound } },
      "/data/Old/2019": { reply: { tree: scanned(), ...notFound } },
      "/data/Old": { reply: { tree: scanned(), ...notFound } },
      "/data": { reply: { tree: folder("/data", [], { unreadable: true }), ...notFound } },
    });
    await control.rescanPath(assets);
    await settled(() => expect(store.get(computingSizesAtom)).toBe(false));
    expect(rescanned).toEqual([assets, "/data/Old/2019", "/data/Old", "/data"]);
    expect(store.get(stackAtom)).toEqual([]);
    expect(store.get(scanErrorReasonAtom)).toBe("not_found");
    expect(store.get(currentGoneSelector)).toBe(true);
  });

  it("goes no further up for another failure, nor for a rescan it did not start", async () => {
    follow({ [assets]: { reply: { tree: scanned(), error: "i/o", error_reason: "io_error" } } });
    await control.rescanPath(assets);
    await settled(() => expect(store.get(computingSizesAtom)).toBe(false));
    expect(rescanned).toEqual([assets]);
    expect(store.get(scanErrorReasonAtom)).toBe("io_error");

    // A poller started elsewhere (Retry, a move to the Trash) follows nothing up.
    answers.push(ok(reply({ tree: scanned(), ...notFound })));
    control.startTreePolling();
    await settled(() => expect(store.get(scanErrorReasonAtom)).toBe("not_found"));
    expect(rescanned).toEqual([assets]);
    expect(store.get(goneFolderAtom)).toBeNull();
  });
});
