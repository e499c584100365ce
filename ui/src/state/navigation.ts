// The page-wide operations on the view and the selection: zoom, breadcrumb
// jump, back, hide and unhide, mark and unmark. Each reads the store when it
// runs and writes through updater functions, so quick successive operations
// compose.
import type { AnalyticsClient } from "../app/analytics";
import { pathSeparator } from "../app/platform";
import {
  goneFolderAtom,
  hiddenError,
  hideRequest,
  hoveredPathAtom,
  ignoredAtom,
  insightsHoveredPath,
  isKnownGone,
  markedAtom,
  processedTreeSelector,
  rootAtom,
  rowHoveredPathAtom,
  stackAtom,
} from "./atoms";
import { isDescendantPath, isLeafNode } from "./processed-tree";
import type { Store } from "./scan-control";

export type ZoomSource = "chart" | "list";
export type MarkSource = "context_menu" | "list";

export interface NavigationDeps {
  store: Store;
  analytics: Pick<AnalyticsClient, "track">;
  aiExclusions: () => Promise<string[]>;
  aiSetExcluded: (path: string, excluded: boolean) => Promise<string[]>;
  separator?: string;
}

export interface Navigation {
  zoomInto(source: ZoomSource, path: string): void;
  jumpToCrumb(path: string): void;
  navigateBack(): void;
  requestHide(path: string): void;
  setPathHidden(path: string, hidden: boolean): Promise<void>;
  unhidePath(path: string): Promise<void>;
  loadHiddenPaths(): Promise<void>;
  markPath(path: string, source?: MarkSource): void;
  unmarkPath(path: string, source?: MarkSource): void;
}

export function createNavigation(deps: NavigationDeps): Navigation {
  const { store, analytics } = deps;
  const separator = deps.separator ?? pathSeparator;
  const action = (name: string, extra: Record<string, unknown> = {}) =>
    analytics.track("action_clicked", { screen: "results", action: name, ...extra });
  const inside = (path: string, ancestor: string) => isDescendantPath(path, ancestor, separator);

  let hideGeneration = 0;
  let hideChain: Promise<unknown> = Promise.resolve();

  const navigation: Navigation = {
    zoomInto(source, path) {
      const node = store.get(processedTreeSelector)?.nodesByFullPath.get(path);
      if (node && isLeafNode(node)) return;
      action("zoom_in", { source, item_kind: "folder" });
      const rootName = store.get(rootAtom)?.name;
      store.set(stackAtom, (stack) => {
        if (stack.length === 0 && path === rootName) return stack;
        if (stack.length > 0 && stack[stack.length - 1] === path) return stack;
        return [...stack, path];
      });
    },

    jumpToCrumb(path) {
      action("breadcrumb");
      const rootName = store.get(rootAtom)?.name;
      store.set(stackAtom, (stack) => {
        if (path === rootName) return [];
        const last = stack.lastIndexOf(path);
        if (last >= 0) return stack.slice(0, last + 1);
        return [...stack.filter((entry) => inside(path, entry)), path];
      });
    },

    navigateBack() {
      action("navigate_back");
      // Past the folders known to be gone, to the nearest that still exists.
      const gone = store.get(goneFolderAtom);
      const tree = store.get(processedTreeSelector);
      store.set(stackAtom, (stack) => {
        let end = stack.length - 1;
        while (end > 0 && isKnownGone(stack[end - 1], gone, tree)) end--;
        return stack.slice(0, Math.max(0, end));
      });
    },

    requestHide(path) {
      store.set(hideRequest, (pending) => pending ?? path);
    },

    setPathHidden(path, hidden) {
      hideGeneration++;
      const call = hideChain.then(async () => {
        const list = await deps.aiSetExcluded(path, hidden);
        action(hidden ? "exclude" : "restore_excluded");
        store.set(ignoredAtom, list);
        store.set(insightsHoveredPath, null);
        store.set(hoveredPathAtom, null);
        store.set(rowHoveredPathAtom, null);
        if (hidden) {
          store.set(stackAtom, (stack) => {
            const cut = stack.findIndex((entry) => entry === path || inside(entry, path));
            return cut >= 0 ? stack.slice(0, cut) : stack;
          });
        }
      });
      hideChain = call.catch(() => {});
      return call;
    },

    async unhidePath(path) {
      try {
        await navigation.setPathHidden(path, false);
      } catch {
        store.set(hiddenError, true);
      }
    },

    async loadHiddenPaths() {
      const generation = hideGeneration;
      const list = await deps.aiExclusions();
      if (generation === hideGeneration) store.set(ignoredAtom, list);
    },

    markPath(path, source = "context_menu") {
      action("mark_for_deletion", { source });
      store.set(markedAtom, (marked) => {
        if (marked.some((entry) => entry === path || inside(path, entry))) return marked;
        return [...marked.filter((entry) => !inside(entry, path)), path];
      });
    },

    unmarkPath(path, source = "context_menu") {
      action("unmark", { source });
      store.set(markedAtom, (marked) => marked.filter((entry) => entry !== path));
    },
  };
  return navigation;
}
