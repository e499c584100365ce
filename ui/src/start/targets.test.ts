import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Volume } from "../app/types";
import {
  isExternalDrive,
  isPathInside,
  loadSandboxed,
  loadVolumes,
  targetEntries,
  targetKindOf,
  volumeHint,
} from "./targets";

const volume = (path: string, total: number | null = null, free: number | null = null): Volume => ({
  name: path,
  path,
  total_bytes: total,
  free_bytes: free,
});

describe("start screen rules", () => {
  it.each([
    // Windows: only C: is the system disk, whatever the case.
    ["C:\\", "windows", false],
    ["c:", "windows", false],
    ["D:\\", "windows", true],
    ["\\\\server\\share", "windows", true],
    // macOS: below /Volumes/.
    ["/", "mac", false],
    ["/Volumes/Backup", "mac", true],
    ["/Volumesque", "mac", false],
    // Other systems: under /media, /run/media or /mnt.
    ["/", "linux", false],
    ["/home", "linux", false],
    ["/media/ann/USB", "linux", true],
    ["/run/media/ann/USB", "linux", true],
    ["/mnt", "linux", true],
    ["/mnt2", "linux", false],
    ["/mediaserver", "linux", false],
  ])("isExternalDrive(%s) on %s is %s", (path, system, expected) => {
    expect(isExternalDrive(path, { isWindows: system === "windows", isMac: system === "mac" })).toBe(expected);
  });

  it.each([
    ["/home/ann", "/home/ann", "/", true],
    ["/home/ann/docs", "/home/ann", "/", true],
    ["/home/anna", "/home/ann", "/", false],
    ["/home/ann/x", "/home/ann/", "/", true],
    ["/home/ann/x", "/", "/", true],
    ["/home/ann\\x", "/home/ann", "/", false],
    ["C:\\Users\\ann", "C:\\", "\\", true],
    ["C:\\Users", "C:\\Use", "\\", false],
  ])("isPathInside(%s, %s) with %s is %s", (path, folder, separator, expected) => {
    expect(isPathInside(path, folder, separator)).toBe(expected);
  });

  it("labels rows by their sizes, the default root as the whole computer, others by path", () => {
    expect(volumeHint(volume("/", 100, 40), "/")).toEqual({ kind: "freeOf", free: 40, total: 100 });
    expect(volumeHint(volume("/", 100, null), "/")).toEqual({ kind: "wholeDisk" });
    expect(volumeHint(volume("/data"), "/")).toEqual({ kind: "path", path: "/data" });
    expect(volumeHint(volume("C:\\"), "C:\\")).toEqual({ kind: "wholeDisk" });
    expect(volumeHint(volume("D:\\"), "C:\\")).toEqual({ kind: "path", path: "D:\\" });
  });

  it("stands the whole-disk entry in for an empty list and tells volumes from folders", () => {
    const whole = targetEntries([], "Whole disk", "/");
    expect(whole).toEqual([{ name: "Whole disk", path: "/", total_bytes: null, free_bytes: null }]);
    expect(targetKindOf("/", whole)).toBe("volume");
    const listed = targetEntries([volume("/boot")], "Whole disk", "/");
    expect(listed.map((v) => v.path)).toEqual(["/boot"]);
    // No listed entry has the default root: scanning it is a folder scan.
    expect(targetKindOf("/", listed)).toBe("folder");
  });
});

describe("loaders", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("tries the volume list twice, 6 s each, then takes an empty list", async () => {
    const warn = vi.fn();
    const list = vi.fn(() => new Promise<Volume[]>(() => {}));
    let result: Volume[] | undefined;
    void loadVolumes(list, warn).then((v) => (result = v));
    await vi.advanceTimersByTimeAsync(5999);
    expect(list).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(list).toHaveBeenCalledTimes(2);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(6000);
    expect(result).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls[0][0]).toBe("listing the drives failed");
    expect(String(warn.mock.calls[0][1])).toContain("no answer within 6000 ms");
  });

  it("takes the second answer after one failure", async () => {
    const list = vi.fn<() => Promise<Volume[]>>().mockRejectedValueOnce("busy").mockResolvedValueOnce([volume("/")]);
    await expect(loadVolumes(list, () => {})).resolves.toEqual([volume("/")]);
  });

  it("asks is_sandboxed at most three times and then takes false (true on macOS)", async () => {
    const failing = vi.fn(() => Promise.reject<boolean>("no"));
    await expect(loadSandboxed(failing, () => {}, false)).resolves.toBe(false);
    expect(failing).toHaveBeenCalledTimes(3);
    await expect(loadSandboxed(failing, () => {}, true)).resolves.toBe(true);
    const answering = vi.fn<() => Promise<boolean>>().mockRejectedValueOnce("no").mockResolvedValueOnce(true);
    await expect(loadSandboxed(answering, () => {}, false)).resolves.toBe(true);
  });
});
