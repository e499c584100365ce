// `backendApi`: one method per command of the scan, item and storage
// families. In the application it is `NativeApi` over the native bridge; in a
// development build opened outside the application it is `DevHttpApi`, which
// sends the same command names to a development backend on port 1421.
import { invoke as bridgeInvoke, type Invoke } from "./bridge";
import { devMode } from "./platform";
import type {
  AccessRestoreReply,
  Blocker,
  ItemActions,
  PanelText,
  SnapshotsReply,
  TrashReply,
  TreeReply,
  UnreadableEntry,
  Volume,
} from "./types";

export interface BackendApi {
  requestReview(): Promise<unknown>;
  treeInitialize(path: string): Promise<unknown>;
  treeRescanSubtree(path: string | null): Promise<unknown>;
  /** The tree reply; `keep`, the folder the page shows below the root, stays in its tree however small. */
  treeGet(keep?: string | null): Promise<TreeReply | null>;
  scanProgressBytes(): Promise<number>;
  itemActions(path: string): Promise<ItemActions>;
  previewPath(path: string): Promise<unknown>;
  openManaged(path: string): Promise<unknown>;
  openRemover(app: string): Promise<unknown>;
  storageRefresh(): Promise<unknown>;
  trashSummary(): Promise<[string, number] | null>;
  timeMachineSnapshots(): Promise<SnapshotsReply>;
  thinTimeMachineSnapshots(): Promise<SnapshotsReply>;
  openPath(path: string): Promise<unknown>;
  treeUnreadable(path: string | null): Promise<UnreadableEntry[]>;
  isSandboxed(): Promise<boolean>;
  savedAccessSave(path: string): Promise<unknown>;
  savedAccessRestore(): Promise<AccessRestoreReply>;
  volumesList(): Promise<Volume[]>;
  requestFullDiskAccess(text: PanelText): Promise<unknown>;
  measureAdminOnly(): Promise<unknown>;
  /** Calls off every request for administrator rights whose password prompt still shows. */
  adminPromptCancel(): Promise<unknown>;
  trashCheck(path: string): Promise<Blocker | null>;
  trashItems(paths: string[]): Promise<TrashReply>;
}

/** The application's backend: every failure passes through unchanged, never retried. */
export class NativeApi implements BackendApi {
  constructor(private readonly invoke: Invoke = bridgeInvoke) {}

  requestReview() { return this.invoke("request_review"); }
  treeInitialize(path: string) { return this.invoke("tree_initialize", { path }); }
  treeRescanSubtree(path: string | null) { return this.invoke("tree_rescan_subtree", { path }); }
  treeGet(keep?: string | null) { return this.invoke<TreeReply | null>("tree_get", keep ? { keep } : {}); }
  scanProgressBytes() { return this.invoke<number>("scan_progress_bytes"); }
  itemActions(path: string) { return this.invoke<ItemActions>("item_actions", { path }); }
  previewPath(path: string) { return this.invoke("preview_path", { path }); }
  openManaged(path: string) { return this.invoke("open_managed", { path }); }
  openRemover(app: string) { return this.invoke("open_remover", { app }); }
  storageRefresh() { return this.invoke("storage_refresh"); }
  trashSummary() { return this.invoke<[string, number] | null>("trash_summary"); }
  timeMachineSnapshots() { return this.invoke<SnapshotsReply>("time_machine_snapshots"); }
  thinTimeMachineSnapshots() { return this.invoke<SnapshotsReply>("thin_time_machine_snapshots"); }
  openPath(path: string) { return this.invoke("open_path", { path }); }
  treeUnreadable(path: string | null) { return this.invoke<UnreadableEntry[]>("tree_unreadable", { path }); }
  isSandboxed() { return this.invoke<boolean>("is_sandboxed"); }
  savedAccessSave(path: string) { return this.invoke("saved_access_save", { path }); }
  savedAccessRestore() { return this.invoke<AccessRestoreReply>("saved_access_restore"); }
  volumesList() { return this.invoke<Volume[]>("volumes_list"); }
  requestFullDiskAccess(text: PanelText) { return this.invoke("request_full_disk_access", { text }); }
  measureAdminOnly() { return this.invoke("measure_admin_only"); }
  adminPromptCancel() { return this.invoke("admin_prompt_cancel"); }
  trashCheck(path: string) { return this.invoke<Blocker | null>("trash_check", { path }); }
  trashItems(paths: string[]) { return this.invoke<TrashReply>("trash_items", { paths }); }
}

export const DEV_BACKEND_URL = "http://127.0.0.1:1421";

/**
 * The development backend: plain HTTP on the local machine, one path per
 * command. A status that is not a success rejects with an Error carrying the
 * response text; no response at all rejects with "Failed to make request".
 */
export class DevHttpApi implements BackendApi {
  constructor(
    readonly baseUrl: string = DEV_BACKEND_URL,
    private readonly fetchImpl: typeof fetch = (...a) => fetch(...a),
  ) {}

  async makeRequest<T>(command: string, method: "GET" | "POST", body?: string): Promise<T> {
    let response: Response;
    try {
      response = await this.fetchImpl(`${this.baseUrl}/${command}`, { method, body });
    } catch {
      throw "Failed to make request";
    }
    if (!response.ok) throw new Error(await response.text());
    return (await response.json()) as T;
  }

  private get<T>(command: string) { return this.makeRequest<T>(command, "GET"); }
  private post<T>(command: string, body?: string) { return this.makeRequest<T>(command, "POST", body); }

  // Resolved at once: these never reach the development backend.
  requestReview() { return Promise.resolve(undefined); }
  savedAccessSave(_path: string) { return Promise.resolve(undefined); }
  savedAccessRestore(): Promise<AccessRestoreReply> { return Promise.resolve({ last: null, paths: [] }); }

  // GET without a body (a folder to keep is not sent).
  treeGet(_keep?: string | null) { return this.get<TreeReply | null>("tree_get"); }
  scanProgressBytes() { return this.get<number>("scan_progress_bytes"); }
  trashSummary() { return this.get<[string, number] | null>("trash_summary"); }
  timeMachineSnapshots() { return this.get<SnapshotsReply>("time_machine_snapshots"); }
  isSandboxed() { return this.get<boolean>("is_sandboxed"); }
  volumesList() { return this.get<Volume[]>("volumes_list"); }

  // POST without a body (the panel text is not sent).
  storageRefresh() { return this.post("storage_refresh"); }
  thinTimeMachineSnapshots() { return this.post<SnapshotsReply>("thin_time_machine_snapshots"); }
  measureAdminOnly() { return this.post("measure_admin_only"); }
  adminPromptCancel() { return this.post("admin_prompt_cancel"); }
  requestFullDiskAccess(_text: PanelText) { return this.post("request_full_disk_access"); }

  // POST with the single argument as raw text, not JSON-encoded.
  treeInitialize(path: string) { return this.post("tree_initialize", path); }
  // A null path (the scan root) is sent as an empty body.
  treeRescanSubtree(path: string | null) { return this.post("tree_rescan_subtree", path ?? undefined); }
  itemActions(path: string) { return this.post<ItemActions>("item_actions", path); }
  previewPath(path: string) { return this.post("preview_path", path); }
  openManaged(path: string) { return this.post("open_managed", path); }
  openRemover(app: string) { return this.post("open_remover", app); }
  openPath(path: string) { return this.post("open_path", path); }
  treeUnreadable(path: string | null) { return this.post<UnreadableEntry[]>("tree_unreadable", path ?? undefined); }
  trashCheck(path: string) { return this.post<Blocker | null>("trash_check", path); }

  // POST with the JSON text of the list.
  trashItems(paths: string[]) { return this.post<TrashReply>("trash_items", JSON.stringify(paths)); }
}

/**
 * Chosen once at load. The development backend exists only in development
 * builds; a production page without the bridge talks to NativeApi, whose
 * calls then fail with "Failed to make request".
 */
export const backendApi: BackendApi =
  import.meta.env.DEV && devMode ? new DevHttpApi() : new NativeApi();
