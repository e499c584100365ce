// Builders for the native records that page tests script as answers.
import type { StorageSummary, TreeNode, TreeReply } from "../../src/app/types";

/** A folder or file node; sizes default to what its children add up to. */
export function node(name: string, fields: Partial<TreeNode> = {}, children: TreeNode[] = []): TreeNode {
  const self = fields.self_size ?? 0;
  const total = fields.total_size ?? children.reduce((sum, c) => sum + c.total_size, self);
  return {
    name,
    self_size: self,
    total_size: total,
    unreadable_count: 0,
    protected_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    file_count: 0,
    files_size: 0,
    hidden_count: 0,
    hidden_size: 0,
    children,
    ...fields,
  };
}

export function file(name: string, size: number): TreeNode {
  return node(name, { is_file: true, self_size: size, total_size: size, file_count: 1 });
}

export function storage(fields: Partial<StorageSummary> = {}): StorageSummary {
  return {
    capacity_bytes: 500 * 1024 ** 3,
    free_bytes: 200 * 1024 ** 3,
    used_bytes: 300 * 1024 ** 3,
    scanned_bytes: 250 * 1024 ** 3,
    unaccounted_bytes: 50 * 1024 ** 3,
    volume_name: "Root",
    ...fields,
  };
}

/** A `tree_get` answer: a complete scan with storage known unless overridden. */
export function treeReply(fields: Partial<TreeReply> = {}): TreeReply {
  return {
    completed: true,
    error: null,
    error_reason: null,
    error_os_code: null,
    tree: node("/", { self_size: 0 }, [file("a.bin", 1024)]),
    scan_measurements: { scanned_bytes: 1024, scan_duration_ms: 10 },
    drive_kind: "ssd",
    storage: storage(),
    storage_pending: false,
    ...fields,
  };
}
