// The processed tree: the last `tree_get` snapshot as display nodes, with
// each folder's own files and its folded-away children split into synthetic
// group children, and the hidden and marked paths applied. Pure: no React,
// no bridge.
import { pathSeparator } from "../app/platform";
import type { TreeNode, UnreadableReason } from "../app/types";
import { runToEnd } from "../lib/steps";

export type GroupKind = "files" | "items";

export interface DisplayNode {
  name: string;
  self_size: number;
  total_size: number;
  unreadable_count: number;
  protected_count: number;
  /** Of the unreadable folders, those that changed during the scan and those no descriptor came free for. */
  changed_unreadable_count: number;
  no_descriptor_count: number;
  /** Folders told as changed during the scan, read or not. */
  changed_count: number;
  /** Of the unreadable folders, loops of links not followed; and folders read in part. */
  loop_count: number;
  partly_read_count: number;
  unreadable: boolean;
  privacy_protected: boolean;
  reason?: UnreadableReason;
  is_file: boolean;
  file_count: number;
  files_size: number;
  hidden_count: number;
  hidden_size: number;
  fullPath: string;
  parent: DisplayNode | null;
  children: DisplayNode[];
  displaySize: number;
  ignored: boolean;
  marked: boolean;
  group?: GroupKind;
}

export interface ProcessedTree {
  nodesByFullPath: Map<string, DisplayNode>;
  tree: DisplayNode;
  /** The new nodes with children kept from the previous tree, which still point at their parents there; see `linkParents`. */
  unlinked: DisplayNode[];
}

/** The names the group children get, in the language current at build time. */
export interface GroupNames {
  files: string;
  items: string;
}

/** The suffixes that follow a NUL character in a group child's full path. */
export const GROUP_PATH_SUFFIX: Record<GroupKind, string> = {
  files: "other-files",
  items: "smaller-items",
};

/** `path` joined under `parent` with one separator, none added when `parent` already ends with it. */
export function joinPath(parent: string, name: string, separator = pathSeparator): string {
  return parent.endsWith(separator) ? parent + name : parent + separator + name;
}

/**
 * A path cut after its last separator: the folder keeps the separator; a
 * root is its own name and folder ("/" gives "/" and "/"). Only the
 * platform's separator cuts: elsewhere than on Windows "\" is a character
 * of a name like any other. Cut the path as the tree holds it, not as shown:
 * displayText writes bytes that are not text, and invisible characters, out
 * with a "\".
 */
export function splitPath(path: string, separator = pathSeparator): { name: string; folder: string } {
  const at = path.lastIndexOf(separator);
  const cut = at < 0 ? 0 : at + separator.length;
  const folder = path.slice(0, cut);
  const rest = path.slice(cut);
  return { name: rest === "" ? path : rest, folder };
}

/**
 * The folder that holds `path` in the tree of `root`, as the tree names it
 * (no separator at its end but a root's): the path up to its last
 * separator, or `root` itself for a path directly in it (or not below it).
 */
export function folderAbove(path: string, root: string, separator = pathSeparator): string {
  const { folder } = splitPath(path, separator);
  const above = folder.slice(0, folder.length - separator.length);
  return above !== root && isDescendantPath(above, root, separator) ? above : root;
}

/** A file or a synthetic group child: it cannot be zoomed into. */
export function isLeafNode(node: Pick<DisplayNode, "is_file" | "group">): boolean {
  return node.is_file || node.group !== undefined;
}

/**
 * True when `path` lies below `ancestor`: a plain text prefix test on the
 * ancestor followed by the separator (an ancestor that already ends with the
 * separator is taken as it is, so a root such as "/" contains "/home").
 */
export function isDescendantPath(path: string, ancestor: string, separator = pathSeparator): boolean {
  const prefix = ancestor.endsWith(separator) ? ancestor : ancestor + separator;
  return path.startsWith(prefix);
}

/** True when some entry equals `path`, lies below it, or contains it. */
export function overlapsAnyPath(path: string, paths: readonly string[], separator = pathSeparator): boolean {
  return paths.some(
    (entry) => entry === path || isDescendantPath(path, entry, separator) || isDescendantPath(entry, path, separator),
  );
}

/** The fields of a display node that its content decides (everything but the links). */
type NodeContent = Omit<DisplayNode, "parent" | "children">;

function sameContent(a: NodeContent, b: NodeContent): boolean {
  return (
    a.name === b.name &&
    a.self_size === b.self_size &&
    a.total_size === b.total_size &&
    a.unreadable_count === b.unreadable_count &&
    a.protected_count === b.protected_count &&
    a.changed_unreadable_count === b.changed_unreadable_count &&
    a.no_descriptor_count === b.no_descriptor_count &&
    a.changed_count === b.changed_count &&
    a.loop_count === b.loop_count &&
    a.partly_read_count === b.partly_read_count &&
    a.unreadable === b.unreadable &&
    a.privacy_protected === b.privacy_protected &&
    a.reason === b.reason &&
    a.is_file === b.is_file &&
    a.file_count === b.file_count &&
    a.files_size === b.files_size &&
    a.hidden_count === b.hidden_count &&
    a.hidden_size === b.hidden_size &&
    a.displaySize === b.displaySize &&
    a.ignored === b.ignored &&
    a.marked === b.marked &&
    a.group === b.group
  );
}

function sameNodes(a: readonly DisplayNode[], b: readonly DisplayNode[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Nodes a step of `processedTreeSteps` handles before it pauses. */
export const TREE_NODES_PER_STEP = 128;

/**
 * Builds the processed tree in one depth-first pass. `ignored` and `marked`
 * are compared by exact text. Returns null without a root.
 *
 * With `previous` (the tree built from the last answer), a node whose content
 * and children are all unchanged is that answer's node object itself, so
 * readers comparing by identity see only what changed: a node is new exactly
 * when it or something below it changed, and the whole previous tree comes
 * back when nothing did. A kept node under a new parent has its `parent`
 * moved to the new one.
 */
export function buildProcessedTree(
  root: TreeNode | null,
  ignored: readonly string[],
  marked: readonly string[],
  groupNames: GroupNames,
  separator = pathSeparator,
  previous: ProcessedTree | null = null,
): ProcessedTree | null {
  const processed = runToEnd(processedTreeSteps(root, ignored, marked, groupNames, separator, previous));
  if (processed) linkParents(processed);
  return processed;
}

/**
 * Points every node's children at it. A tree from `processedTreeSteps` needs
 * this once before it is read: nodes kept from the previous tree still point
 * at their parents there (new children point at new parents already), so
 * only the nodes in `unlinked` are visited.
 */
export function linkParents(processed: ProcessedTree): void {
  for (const node of processed.unlinked) for (const child of node.children) child.parent = node;
  processed.unlinked = [];
}

// One folder being built: its children are built first, then it is settled.
interface OpenNode {
  readonly t: TreeNode;
  readonly fullPath: string;
  readonly ignored: boolean;
  readonly marked: boolean;
  readonly children: DisplayNode[];
  /** The next of `t.children` to build. */
  next: number;
}

/**
 * `buildProcessedTree` as resumable work: it pauses (yields) after every
 * TREE_NODES_PER_STEP nodes, so a caller can spread a large tree over several
 * tasks, and returns the tree with the `parent` links of the nodes kept from
 * the previous tree not yet moved (see `linkParents`). It never changes the
 * previous tree, so that tree stays whole while the work is paused, and work
 * dropped half-way leaves nothing behind.
 */
export function* processedTreeSteps(
  root: TreeNode | null,
  ignored: readonly string[],
  marked: readonly string[],
  groupNames: GroupNames,
  separator = pathSeparator,
  previous: ProcessedTree | null = null,
): Generator<void, ProcessedTree | null, void> {
  if (!root) return null;
  const ignoredSet = new Set(ignored);
  const markedSet = new Set(marked);
  const nodesByFullPath = new Map<string, DisplayNode>();
  const unlinked: DisplayNode[] = [];
  const before = previous?.nodesByFullPath;

  // The node for `content` with `children`: the previous one when nothing
  // differs, else a new one.
  const settle = (content: NodeContent, children: DisplayNode[]): DisplayNode => {
    const old = before?.get(content.fullPath);
    let node: DisplayNode;
    if (old && sameContent(old, content) && sameNodes(old.children, children)) {
      node = old;
    } else {
      node = { ...content, parent: null, children };
      // New children are seen by no tree yet and point at their parent at
      // once; kept ones are moved when the tree is taken into use.
      let keptChild = false;
      for (const child of children) {
        if (child.parent === null) child.parent = node;
        else keptChild = true;
      }
      if (keptChild) unlinked.push(node);
    }
    nodesByFullPath.set(content.fullPath, node);
    return node;
  };

  const open = (t: TreeNode, fullPath: string, parentIgnored: boolean, parentMarked: boolean): OpenNode => {
    // The map lists a folder before what lies below it: its entry is taken
    // here and filled once its node is settled.
    nodesByFullPath.set(fullPath, undefined as unknown as DisplayNode);
    return {
      t,
      fullPath,
      ignored: parentIgnored || ignoredSet.has(fullPath),
      marked: parentMarked || markedSet.has(fullPath),
      children: [],
      next: 0,
    };
  };

  const group = (folder: OpenNode, kind: GroupKind, amount: number, count: number): DisplayNode =>
    settle(
      {
        name: kind === "files" ? groupNames.files : groupNames.items,
        self_size: amount,
        total_size: amount,
        unreadable_count: 0,
        protected_count: 0,
        changed_unreadable_count: 0,
        no_descriptor_count: 0,
        changed_count: 0,
        loop_count: 0,
        partly_read_count: 0,
        unreadable: false,
        privacy_protected: false,
        is_file: false,
        file_count: count,
        files_size: 0,
        hidden_count: 0,
        hidden_size: 0,
        fullPath: `${folder.fullPath}\u0000${GROUP_PATH_SUFFIX[kind]}`,
        displaySize: folder.ignored ? 0 : amount,
        ignored: folder.ignored,
        marked: folder.marked,
        group: kind,
      },
      [],
    );

  // Depth first, each node before its children, without recursion so that
  // the walk can pause anywhere.
  const stack: OpenNode[] = [open(root, root.name, false, false)];
  let tree: DisplayNode | null = null;
  let opened = 1;
  while (stack.length > 0) {
    const folder = stack[stack.length - 1];
    const { t } = folder;
    const tChildren = t.children ?? [];
    if (folder.next < tChildren.length) {
      const child = tChildren[folder.next++];
      stack.push(open(child, joinPath(folder.fullPath, child.name, separator), folder.ignored, folder.marked));
      if (++opened % TREE_NODES_PER_STEP === 0) yield;
      continue;
    }
    stack.pop();
    const children = folder.children;
    const ownFiles = t.is_file ? 0 : Math.min(t.files_size ?? 0, t.self_size);
    const prunedRest = t.is_file ? 0 : Math.min(t.hidden_size ?? 0, t.self_size - ownFiles);
    const remainder = t.self_size - ownFiles - prunedRest;
    if (ownFiles > 0) children.push(group(folder, "files", ownFiles, t.file_count));
    if (prunedRest > 0) children.push(group(folder, "items", prunedRest, t.hidden_count ?? 0));
    let displaySize = remainder;
    for (const child of children) displaySize += child.displaySize;
    const node = settle(
      {
        name: t.name,
        self_size: remainder,
        total_size: t.total_size,
        unreadable_count: t.unreadable_count,
        protected_count: t.protected_count ?? 0,
        changed_unreadable_count: t.changed_unreadable_count ?? 0,
        no_descriptor_count: t.no_descriptor_count ?? 0,
        changed_count: t.changed_count ?? 0,
        loop_count: t.loop_count ?? 0,
        partly_read_count: t.partly_read_count ?? 0,
        unreadable: t.unreadable,
        privacy_protected: t.privacy_protected,
        reason: t.reason,
        is_file: t.is_file,
        file_count: t.file_count,
        files_size: t.files_size ?? 0,
        hidden_count: t.hidden_count ?? 0,
        hidden_size: t.hidden_size ?? 0,
        fullPath: folder.fullPath,
        displaySize: folder.ignored ? 0 : displaySize,
        ignored: folder.ignored,
        marked: folder.marked,
      },
      children,
    );
    if (stack.length > 0) stack[stack.length - 1].children.push(node);
    else tree = node;
  }

  if (previous && tree === previous.tree) return previous;
  return { nodesByFullPath, tree: tree!, unlinked };
}
