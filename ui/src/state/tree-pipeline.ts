// The work on each tree answer before the page shows it: the processed tree
// (with the hidden and marked paths and the language in force) and the
// chart's layout of the current node, built in slices of a few milliseconds
// so that no task of the page runs long while a scan sends answer after
// answer. The answer is then written in one batch, in which the selectors
// take what was prepared (see `preparedWork` in ./atoms.ts). Work on an
// answer that a later one overtook is dropped, so the page always ends on the
// newest answer. A new chart radius is laid out the same way.
import { atom, type createStore, type Setter } from "jotai";

import type { TreeNode } from "../app/types";
import { layoutSteps } from "../chart/layout";
import { siblingCache } from "../chart/order";
import { runInSlices, type SliceEnvironment } from "../lib/steps";
import { timeWork } from "../lib/work-count";
import {
  currentNodeSelector,
  groupNames,
  ignoredAtom,
  markedAtom,
  maxRadiusPixelsAtom,
  preparedWork,
  processedTreeSelector,
  stackAtom,
} from "./atoms";
import { processedTreeSteps, type DisplayNode, type ProcessedTree } from "./processed-tree";

type Store = ReturnType<typeof createStore>;

export interface TreePipeline {
  /**
   * Prepares the processed tree of `root` (a `tree_get` answer's tree) and
   * the chart's layout of the node the zoom stack names in it, in slices;
   * then, in one batch of writes, `apply` writes the answer (`rootAtom` and
   * the rest) with the store's setter, together with a chart radius still to
   * be taken. Resolves true once applied; false when the work went stale
   * first (a later `answer` began, or `isCurrent` turned false): nothing is
   * written then.
   */
  answer(root: TreeNode | null, isCurrent: () => boolean, apply: (set: Setter) => void): Promise<boolean>;
  /**
   * Lays the current node out for a chart of outer radius `radius` px in
   * slices, then writes the radius (`maxRadiusPixelsAtom`). A later call
   * takes over; an answer applied meanwhile takes the radius with it.
   */
  setRadius(radius: number): Promise<void>;
}

// Runs a function with the store's setter: every write in it is one batch,
// after which each selector is computed once.
const batch = atom(null, (_get, set, write: (set: Setter) => void) => write(set));

export interface TreePipelineOptions {
  env?: SliceEnvironment;
  /**
   * Runs the writes of a commit; the page hands them to React as a
   * transition, which renders what they change in slices too. By default
   * the writes run at once.
   */
  commit?: (writes: () => void) => void;
}

export function createTreePipeline(
  store: Store,
  { env, commit = (writes) => writes() }: TreePipelineOptions = {},
): TreePipeline {
  let answerGeneration = 0;
  let radiusGeneration = 0;
  // The radius the chart asked for last, until it is written.
  let wantedRadius: number | null = null;

  const box = () => store.get(preparedWork);

  // The layout of `node` at `radius` as resumable work, with the sibling
  // orders kept in the cache of `processed`'s root, where the chart's
  // colours look them up once that tree is committed.
  const layout = (node: DisplayNode | null, radius: number, processed: ProcessedTree | null) =>
    layoutSteps(node, radius, processed ? siblingCache(processed.tree) : undefined);

  const writeRadius = (set: Setter) => {
    if (wantedRadius !== null) set(maxRadiusPixelsAtom, wantedRadius);
    wantedRadius = null;
  };

  return {
    async answer(root, isCurrent, apply) {
      const mine = ++answerGeneration;
      const current = () => answerGeneration === mine && isCurrent();
      const ignored = store.get(ignoredAtom);
      const marked = store.get(markedAtom);
      const names = groupNames();
      const previous = store.get(processedTreeSelector);
      const built = await runInSlices(processedTreeSteps(root, ignored, marked, names, undefined, previous), current, {
        name: "tree-build",
        env,
      });
      if (!built.done) return false;
      const processed = built.value;

      const stack = store.get(stackAtom);
      const path = stack.length > 0 ? stack[stack.length - 1] : (processed?.tree.fullPath ?? null);
      const node = path === null ? null : (processed?.nodesByFullPath.get(path) ?? null);
      const radius = wantedRadius ?? store.get(maxRadiusPixelsAtom);
      const laidOut = await runInSlices(layout(node, radius, processed), current, { name: "chart-layout", env });
      if (!laidOut.done || !current()) return false;

      box().tree = { root, ignored, marked, names, tree: processed };
      box().arcs = { node, radius, arcs: laidOut.value };
      commit(() =>
        timeWork("tree-answer", () =>
          store.set(batch, (set) => {
            if (wantedRadius === radius) writeRadius(set);
            apply(set);
          }),
        ),
      );
      return true;
    },

    async setRadius(radius) {
      const mine = ++radiusGeneration;
      wantedRadius = radius;
      // Until the radius is written (here or with an answer), or another
      // call takes over; the current node may change meanwhile.
      while (radiusGeneration === mine && wantedRadius === radius && store.get(maxRadiusPixelsAtom) !== radius) {
        const node = store.get(currentNodeSelector);
        const still = () =>
          radiusGeneration === mine && wantedRadius === radius && store.get(currentNodeSelector) === node;
        const laidOut = await runInSlices(layout(node, radius, store.get(processedTreeSelector)), still, {
          name: "chart-layout",
          env,
        });
        if (!laidOut.done || !still()) continue;
        box().arcs = { node, radius, arcs: laidOut.value };
        commit(() => timeWork("chart-radius", () => store.set(batch, writeRadius)));
      }
      if (wantedRadius === radius && store.get(maxRadiusPixelsAtom) === radius) wantedRadius = null;
    },
  };
}
