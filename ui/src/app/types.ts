// The records the native side answers with, exactly as they travel in JSON
// (snake_case keys included). Fields the page never reads are still typed
// where they are part of the record, so the types document the wire format.
// Names and paths are in the native side's text form (lib/path-text.ts): the
// page compares, joins and sends them back as they are, and shows them only
// through displayText.

export type DriveKind = "ssd" | "hdd" | "unknown";
export type TargetKind = "volume" | "folder" | "unknown";
export type ScanFailureReason =
  | "not_found"
  | "permission_denied"
  | "io_error"
  | "crashed"
  | "start_failed"
  | "results_unreadable"
  | "other";

export interface TreeNode {
  name: string;
  self_size: number;
  total_size: number;
  unreadable_count: number;
  protected_count?: number;
  unreadable: boolean;
  privacy_protected: boolean;
  /** The folder's own reason, where the scan knows more (see UnreadableEntry); a read folder can have "changed_during_scan" too. */
  reason?: UnreadableReason;
  /** Of the unreadable folders in the subtree, those that changed during the scan; absent when 0. */
  changed_unreadable_count?: number;
  /** Of the unreadable folders in the subtree, those no file descriptor came free for; absent when 0. */
  no_descriptor_count?: number;
  /** Folders in the subtree told as changed during the scan, read or not; absent when 0. */
  changed_count?: number;
  /** Of the unreadable folders in the subtree, those not entered as a folder above them met again through a loop of links; absent when 0. */
  loop_count?: number;
  /** Folders in the subtree read in part (an item in them could not be read); absent when 0. */
  partly_read_count?: number;
  is_file: boolean;
  file_count: number;
  files_size?: number;
  hidden_count?: number;
  hidden_size?: number;
  children: TreeNode[];
}

/** The scan's counters and facts; any of them may be null or absent. */
export interface ScanMeasurements {
  scan_duration_ms?: number | null;
  scanned_bytes?: number | null;
  volume_capacity_bytes?: number | null;
  target_kind?: TargetKind | null;
  drive_kind?: DriveKind | null;
  removable?: boolean | null;
  volume_used_bytes?: number | null;
  unreadable_count?: number | null;
  tail_ms?: number | null;
  timed_out_folders?: number | null;
  cloud_skipped_folders?: number | null;
  file_system?: string | null;
  folder_count?: number | null;
  file_count?: number | null;
  hard_link_count?: number | null;
  standard_listing_count?: number | null;
  listing_ms?: number | null;
  slowest_listing_ms?: number | null;
  largest_folder_entries?: number | null;
  scan_threads?: number | null;
}

/** The twenty measurement fields, in the order the analytics event lists them. */
export const SCAN_MEASUREMENT_FIELDS = [
  "scan_duration_ms",
  "scanned_bytes",
  "volume_capacity_bytes",
  "target_kind",
  "drive_kind",
  "removable",
  "volume_used_bytes",
  "unreadable_count",
  "tail_ms",
  "timed_out_folders",
  "cloud_skipped_folders",
  "file_system",
  "folder_count",
  "file_count",
  "hard_link_count",
  "standard_listing_count",
  "listing_ms",
  "slowest_listing_ms",
  "largest_folder_entries",
  "scan_threads",
] as const satisfies readonly (keyof ScanMeasurements)[];

export interface StorageSummary {
  capacity_bytes: number;
  free_bytes: number;
  used_bytes: number;
  scanned_bytes: number;
  unaccounted_bytes: number;
  volume_name: string;
}

export interface TreeReply {
  completed: boolean;
  error: string | null;
  error_reason: ScanFailureReason | null;
  error_os_code: number | null;
  tree: TreeNode | null;
  scan_measurements: ScanMeasurements | null;
  drive_kind: DriveKind | null;
  storage: StorageSummary | null;
  storage_pending: boolean;
  /** Present (true) when the scan could not check its volume for folders moved while it ran. */
  moves_unchecked?: boolean;
}

export interface Volume {
  name: string;
  path: string;
  total_bytes: number | null;
  free_bytes: number | null;
}

export type Blocker =
  | {
      code:
        | "scan_root"
        | "volume_root"
        | "system"
        | "app_bundle"
        | "user_folder"
        | "not_in_scan"
        | "missing"
        | "changed"
        | "symlink"
        | "holds_mount"
        | "holds_trash"
        | "program_data"
        | "cross_device"
        | "subvolume"
        | "no_trash"
        | "folder_move_unsafe"
        | "way_up_unknown"
        | "no_free_trash_name"
        | "other_item_in_trash";
    }
  | { code: "managed_app"; manager: string }
  /** `message`: the system's own text; `kind`: what sort of refusal it is ("other" for one the page has no sentence of its own for). */
  | { code: "error"; message: string; kind: RefusalKind | "other" };

/** The refusals of a change to a file (a move to the Trash) that the page words for the user. */
export type RefusalKind = "permission_denied" | "read_only" | "busy" | "no_space";

export interface ItemActions {
  can_preview: boolean;
  managed_by: string | null;
}

export interface TrashFailure {
  path: string;
  reason: Blocker;
}

export interface TrashReply {
  trashed: string[];
  trashed_bytes: number;
  failed: TrashFailure[];
}

/**
 * Why the scan tells a folder apart, where it knows more than that it could
 * not read it: it changed while the scan reached it (vanished or replaced;
 * or read, but its subfolders kept moving, its size included as found), no
 * file descriptor came free to open it, it is a folder above it met again
 * through a loop of links (its contents counted there), or it could not be
 * read for another reason than access (or, read, an item in it could not,
 * its size included as found). A folder with no reason could not be read
 * for want of rights.
 */
export type UnreadableReason = "changed_during_scan" | "out_of_descriptors" | "loop_of_links" | "read_error";

export interface UnreadableEntry {
  path: string;
  privacy_protected: boolean;
  /** Present when the scan knows why. */
  reason?: UnreadableReason;
}

export interface SnapshotsReply {
  names: string[];
  purgeable_bytes: number | null;
}

export interface AccessRestoreReply {
  last: string | null;
  paths: string[];
}

export interface PanelText {
  title: string;
  instruction: string;
  footer: string;
  finder: string;
  done: string;
}

export interface ManagedApp {
  app: string;
  installed: boolean;
  guide: string | null;
}

export interface Candidate {
  i: number;
  kind: "file" | "folder";
  size: number;
}

export interface Answer {
  i?: number;
  what: string;
  category?: string;
  remove_in: string;
}

export interface InsightItem {
  path: string;
  input: Candidate;
  rule: string | null;
  can_mark: boolean;
  can_preview: boolean;
  last_opened: number | null;
  remover: ManagedApp | null;
  answer: Answer | null;
}

export interface InsightsReply {
  items: InsightItem[];
  available: boolean;
}

export interface InsightsRequest {
  path: string | null;
  lang: string;
  consent: boolean;
  review_ai: boolean;
}
