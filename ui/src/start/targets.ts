// The start screen's pure rules: which rows it lists, how each is labelled,
// which one is selected, and the loaders of the volume list and the sandbox
// state with their time limits and retries. No React, no bridge: the loaders
// take the calls they make.
import { pathSeparator } from "../app/platform";
import type { Volume } from "../app/types";
import { isDescendantPath } from "../state/processed-tree";
import { withTimeout } from "../lib/with-timeout";

export const VOLUMES_TIMEOUT_MS = 6_000;
export const SANDBOX_TIMEOUT_MS = 6_000;
export const SANDBOX_TRIES = 3;

export interface PlatformFacts {
  isWindows: boolean;
  isMac: boolean;
  defaultRoot: string;
}

/** The entry that stands in for an empty volume list: the default root, sizes unknown. */
export function wholeDiskEntry(name: string, defaultRoot: string): Volume {
  return { name, path: defaultRoot, total_bytes: null, free_bytes: null };
}

/** The rows' volumes: the list as answered, or the whole-disk entry alone when it is empty. */
export function targetEntries(volumes: readonly Volume[], wholeDiskName: string, defaultRoot: string): Volume[] {
  return volumes.length > 0 ? [...volumes] : [wholeDiskEntry(wholeDiskName, defaultRoot)];
}

function under(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

/**
 * Whether a volume gets the external-drive icon: on Windows every path but
 * "C:" and "C:\" (any case); on macOS paths below /Volumes/; elsewhere paths
 * under /media, /run/media or /mnt.
 */
export function isExternalDrive(path: string, platform: Pick<PlatformFacts, "isWindows" | "isMac">): boolean {
  if (platform.isWindows) {
    const p = path.toUpperCase();
    return p !== "C:" && p !== "C:\\";
  }
  if (platform.isMac) return path.startsWith("/Volumes/");
  return under(path, "/media") || under(path, "/run/media") || under(path, "/mnt");
}

/** True when `path` is `folder` or lies below it, by the platform's separator. */
export function isPathInside(path: string, folder: string, separator = pathSeparator): boolean {
  return path === folder || isDescendantPath(path, folder, separator);
}

/** What a volume row's hint line says. */
export type VolumeHint =
  | { kind: "freeOf"; free: number; total: number }
  | { kind: "wholeDisk" }
  | { kind: "path"; path: string };

export function volumeHint(volume: Volume, defaultRoot: string): VolumeHint {
  if (volume.total_bytes !== null && volume.free_bytes !== null) {
    return { kind: "freeOf", free: volume.free_bytes, total: volume.total_bytes };
  }
  if (volume.path === defaultRoot) return { kind: "wholeDisk" };
  return { kind: "path", path: volume.path };
}

/** The `target_kind` of a scan of `selection`: "volume" when a listed entry has that path, else "folder". */
export function targetKindOf(selection: string, entries: readonly Volume[]): "volume" | "folder" {
  return entries.some((v) => v.path === selection) ? "volume" : "folder";
}

export type Warn = (message: string, error: unknown) => void;

/**
 * The volume list: `volumes_list` under a 6 s limit, tried twice; after two
 * failures (or silences) an empty list. Never rejects.
 */
export async function loadVolumes(
  volumesList: () => Promise<Volume[]>,
  warn: Warn,
  limit: typeof withTimeout = withTimeout,
): Promise<Volume[]> {
  for (let attempt = 1; attempt <= 2; attempt++) {
    try {
      const answer = await limit(volumesList(), VOLUMES_TIMEOUT_MS);
      return Array.isArray(answer) ? answer : [];
    } catch (error) {
      warn("listing the drives failed", error);
    }
  }
  return [];
}

/**
 * Whether the application runs in a store sandbox: `is_sandboxed` under a 6 s
 * limit, at most three tries; after the third failure false, unless the user
 * agent names macOS. Never rejects.
 */
export async function loadSandboxed(
  isSandboxed: () => Promise<boolean>,
  warn: Warn,
  isMac: boolean,
  limit: typeof withTimeout = withTimeout,
): Promise<boolean> {
  for (let attempt = 1; attempt <= SANDBOX_TRIES; attempt++) {
    try {
      return (await limit(isSandboxed(), SANDBOX_TIMEOUT_MS)) === true;
    } catch (error) {
      warn("asking whether the app is sandboxed failed", error);
    }
  }
  return isMac;
}
