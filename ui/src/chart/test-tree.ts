// Builds processed-tree nodes for the chart's tests, with the same derived
// fields the state computes: full paths, parents, inherited hidden and marked
// flags, display sizes and unreadable counts. Test support only.

import type { ChartNode } from "./types";

export interface NodeSpec {
  name: string;
  /** Own bytes (self_size after the group amounts are taken out). */
  size?: number;
  file?: boolean;
  group?: "files" | "items";
  ignored?: boolean;
  marked?: boolean;
  unreadable?: boolean;
  fileCount?: number;
  children?: NodeSpec[];
}

export interface TestNode extends ChartNode {
  parent: TestNode | null;
  children: TestNode[];
}

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

/** A tree whose root's name is its full path; `sep` joins the names below it. */
export function buildTree(spec: NodeSpec, sep = "/"): TestNode {
  const build = (s: NodeSpec, parent: TestNode | null): TestNode => {
    let fullPath = s.name;
    if (parent) {
      if (s.group) fullPath = `${parent.fullPath}\0${s.group === "files" ? "other-files" : "smaller-items"}`;
      else fullPath = parent.fullPath.endsWith(sep) ? parent.fullPath + s.name : parent.fullPath + sep + s.name;
    }
    const node: Mutable<TestNode> = {
      name: s.name,
      fullPath,
      parent,
      children: [],
      self_size: s.size ?? 0,
      displaySize: 0,
      ignored: (parent?.ignored ?? false) || (s.ignored ?? false),
      marked: (parent?.marked ?? false) || (s.marked ?? false),
      unreadable: s.unreadable ?? false,
      unreadable_count: 0,
      is_file: s.file ?? false,
      file_count: s.fileCount ?? 0,
    };
    if (s.group) node.group = s.group;
    for (const c of s.children ?? []) node.children.push(build(c, node));
    node.displaySize = node.ignored ? 0 : node.self_size + node.children.reduce((sum, c) => sum + c.displaySize, 0);
    node.unreadable_count = node.children.reduce((sum, c) => sum + c.unreadable_count + (c.unreadable ? 1 : 0), 0);
    return node;
  };
  return build(spec, null);
}

/** The node with that full path, or throws. */
export function nodeAt(root: TestNode, fullPath: string): TestNode {
  const stack = [root];
  while (stack.length > 0) {
    const n = stack.pop()!;
    if (n.fullPath === fullPath) return n;
    stack.push(...n.children);
  }
  throw new Error(`no node ${JSON.stringify(fullPath)}`);
}

/** `count` folder children named c0, c1, ... of `size` bytes each. */
export function folders(count: number, size = 100): NodeSpec[] {
  return Array.from({ length: count }, (_, i) => ({ name: `c${String(i).padStart(3, "0")}`, size }));
}
