// The processed tree: the last `tree_get` snapshot as display nodes, with
// each folder's own files and its folded-away children split into synthetic
// group children, and the hidden and marked paths applied. Pure: no React,
// no bridge.
import { pathSeparator } from "../app/platform";
import type { TreeNode } from "../app/types";

export type GroupKind = "files" | "items";

export interface DisplayNode {
  name: string;
  self_size: number;
  total_size: number;
  unreadable_count: number;
  protected_count: number;
  unreadable: boolean;
  privacy_protected: boolean;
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

/**
 * Builds the processed tree in one depth-first pass. `ignored` and `marked`
 * are compared by exact text. Returns null without a root.
 */
export function buildProcessedTree(
  root: TreeNode | null,
  ignored: readonly string[],
  marked: readonly string[],
  groupNames: GroupNames,
  separator = pathSeparator,
): ProcessedTree | null {
  if (!root) return null;
  const ignoredSet = new Set(ignored);
  const markedSet = new Set(marked);
  const nodesByFullPath = new Map<string, DisplayNode>();

  const build = (t: TreeNode, parent: DisplayNode | null): DisplayNode => {
    const fullPath = parent ? joinPath(parent.fullPath, t.name, separator) : t.name;
    const ignoredHere = (parent?.ignored ?? false) || ignoredSet.has(fullPath);
    const markedHere = (parent?.marked ?? false) || markedSet.has(fullPath);
    const ownFiles = t.is_file ? 0 : Math.min(t.files_size ?? 0, t.self_size);
    const prunedRest = t.is_file ? 0 : Math.min(t.hidden_size ?? 0, t.self_size - ownFiles);
    const remainder = t.self_size - ownFiles - prunedRest;

    const node: DisplayNode = {
      name: t.name,
      self_size: remainder,
      total_size: t.total_size,
      unreadable_count: t.unreadable_count,
      protected_count: t.protected_count ?? 0,
      unreadable: t.unreadable,
      privacy_protected: t.privacy_protected,
      is_file: t.is_file,
      file_count: t.file_count,
      files_size: t.files_size ?? 0,
      hidden_count: t.hidden_count ?? 0,
      hidden_size: t.hidden_size ?? 0,
      fullPath,
      parent,
      children: [],
      displaySize: 0,
      ignored: ignoredHere,
      marked: markedHere,
    };
    nodesByFullPath.set(fullPath, node);

    for (const child of t.children ?? []) node.children.push(build(child, node));
    if (ownFiles > 0) node.children.push(group(node, "files", ownFiles, t.file_count));
    if (prunedRest > 0) node.children.push(group(node, "items", prunedRest, t.hidden_count ?? 0));

    node.displaySize = ignoredHere ? 0 : node.children.reduce((sum, c) => sum + c.displaySize, remainder);
    return node;
  };

  const group = (folder: DisplayNode, kind: GroupKind, amount: number, count: number): DisplayNode => {
    const node: DisplayNode = {
      name: kind === "files" ? groupNames.files : groupNames.items,
      self_size: amount,
      total_size: amount,
      unreadable_count: 0,
      protected_count: 0,
      unreadable: false,
      privacy_protected: false,
      is_file: false,
      file_count: count,
      files_size: 0,
      hidden_count: 0,
      hidden_size: 0,
      fullPath: `${folder.fullPath}\u0000${GROUP_PATH_SUFFIX[kind]}`,
      parent: folder,
      children: [],
      displaySize: folder.ignored ? 0 : amount,
      ignored: folder.ignored,
      marked: folder.marked,
      group: kind,
    };
    nodesByFullPath.set(node.fullPath, node);
    return node;
  };

  return { nodesByFullPath, tree: build(root, null) };
}
