// The page's shared state: every atom and selector of the main window under
// its fixed key, with its default.
import { atom, type Atom } from "jotai";

import { defaultRoot } from "../app/platform";
import type { DriveKind, InsightsReply, ScanFailureReason, StorageSummary, TreeNode } from "../app/types";
import { keepUnchangedArcs, layoutChart, noArcs, type LaidOutArcs } from "../chart/layout";
import type { ChartArc } from "../chart/types";
import { currentLanguage, t } from "../i18n";
import { countWork, timeWork } from "../lib/work-count";
import type { OpenFailure } from "../app/open-failure";
import { keyedAtom, keyedSelector } from "./keyed";
import { NO_REASON_COUNTS, reasonCounts, rootGone, sameReasonCounts, type ReasonCounts } from "../app/unreadable-reasons";
import type { PublishedBox } from "../lib/use-published-height";
import {
  buildProcessedTree,
  isDescendantPath,
  linkParents,
  type DisplayNode,
  type GroupNames,
  type ProcessedTree,
} from "./processed-tree";

export interface ScanFinished {
  seconds: number;
  id: number;
  /** The scan could not check its volume for folders moved while it ran. */
  movesUnchecked?: boolean;
}

export interface ScanTarget {
  path: string;
  whole: boolean;
}

export interface InsightsRequestEntry {
  path: string;
}

export type AiReviewState =
  | { state: "idle" }
  | { state: "busy" }
  | { state: "error"; message: string }
  | { state: "done"; data: InsightsReply };

// Scan and tree.
export const rootAtom = keyedAtom<TreeNode | null>("rootAtom", null);
export const storageReportAtom = keyedAtom<StorageSummary | null>("storageReportAtom", null);
export const driveKindAtom = keyedAtom<DriveKind | null>("driveKindAtom", null);
export const computingSizesAtom = keyedAtom("computingSizesAtom", false);
export const adminScanningAtom = keyedAtom("adminScanningAtom", false);
/** The last failed "Show in file manager", shown until dismissed or the next open succeeds. */
export const openFailureAtom = keyedAtom<OpenFailure | null>("openFailureAtom", null);
/** The administrator measurement's elevated program runs: its password was given. */
export const adminRunningAtom = keyedAtom("adminRunningAtom", false);
export const scanErrorAtom = keyedAtom<string | null>("scanErrorAtom", null);
/** The kind of the failure in `scanErrorAtom`, as the native side classed it; null with no failure. */
export const scanErrorReasonAtom = keyedAtom<ScanFailureReason | null>("scanErrorReasonAtom", null);
export const scanFinishedAtom = keyedAtom<ScanFinished | null>("scanFinishedAtom", null);
/**
 * The finish record whose notice no longer shows: hidden after its time,
 * dismissed, or already there when the next scan began. The page's, not the
 * toast's: the toast may be made after a scan has finished.
 */
export const finishDismissedIdAtom = keyedAtom<number | null>("finishDismissedIdAtom", null);
export const scanTargetAtom = keyedAtom<ScanTarget | null>("scanTargetAtom", null);
/**
 * The folder the last rescan found gone, its own or one above it (the
 * outermost of them), once the rescans that followed it up have measured
 * the nearest folder that still exists; null when it found none.
 */
export const goneFolderAtom = keyedAtom<string | null>("goneFolderAtom", null);
export const scanProgressBytesAtom = keyedAtom("scanProgressBytesAtom", 0);

// View and selection.
export const stackAtom = keyedAtom<string[]>("stackAtom", []);
export const ignoredAtom = keyedAtom<string[]>("ignoredAtom", []);
export const hideRequest = keyedAtom<string | null>("hideRequest", null);
export const hiddenError = keyedAtom("hiddenError", false);
export const markedAtom = keyedAtom<string[]>("markedAtom", []);
export const trashBarHeightAtom = keyedAtom("trashBarHeightAtom", 0);
/** The scan toast's rendered height in px; 0 while it shows nothing (or is hidden beneath the start screen). */
export const scanToastHeightAtom = keyedAtom("scanToastHeightAtom", 0);
/** The failed-open notice's rendered height in px; 0 while it shows nothing. */
export const openFailureHeightAtom = keyedAtom("openFailureHeightAtom", 0);
/** Where the notices at the window's top stand (px from the window's top left); null while each shows nothing. */
export const cleanedUpToastBoxAtom = keyedAtom<PublishedBox | null>("cleanedUpToastBoxAtom", null);
export const updateCardBoxAtom = keyedAtom<PublishedBox | null>("updateCardBoxAtom", null);

/**
 * Where the keyboard focus goes once a move to the Trash is over: the child
 * list's row at `index` (the last row when the list is shorter), or the list
 * itself when `index` is null; taken up by the list once it no longer shows
 * a `moved` path.
 */
export interface ListFocusRequest {
  index: number | null;
  moved: string[];
}
export const listFocusRequestAtom = keyedAtom<ListFocusRequest | null>("listFocusRequestAtom", null);
/** The start screen closed: the list's first row takes the focus once it is shown, unless the user moved it meanwhile. */
export const listFocusOnArrivalAtom = keyedAtom("listFocusOnArrivalAtom", false);
export const hoveredPathAtom = keyedAtom<string | null>("hoveredPathAtom", null);
export const rowHoveredPathAtom = keyedAtom<string | null>("rowHoveredPathAtom", null);
export const maxRadiusPixelsAtom = keyedAtom("maxRadiusPixelsAtom", 0);

// Start screen.
export const configuringState = keyedAtom("configuringState", true);
export const pathState = keyedAtom("pathState", defaultRoot);
export const savingConfigState = keyedAtom("savingConfigState", false);
export const configuringErrorState = keyedAtom<string | null>("configuringErrorState", null);
/** The path whose start failed with `configuringErrorState`'s message. */
export const configuringErrorPathState = keyedAtom<string | null>("configuringErrorPathState", null);

// AI views.
export const insightsRequest = keyedAtom<InsightsRequestEntry[]>("insightsRequest", []);
export const insightsActiveRequest = keyedAtom<InsightsRequestEntry | null>("insightsActiveRequest", null);
export const insightsHoveredPath = keyedAtom<string | null>("insightsHoveredPath", null);
export const aiReview = keyedAtom<AiReviewState>("aiReview", { state: "idle" });
export const pendingAccess = keyedAtom("pendingAccess", false);

// The language in force; the page's store follows every switch, so what is
// built from texts (the group rows' names) is built again at once.
export const languageAtom = keyedAtom("languageAtom", currentLanguage());

/** The names the group children get in the language in force. */
export function groupNames(): GroupNames {
  return { files: t("files.other"), items: t("items.smaller") };
}

/** A processed tree built ahead of its commit (the tree pipeline), with what it was built from. */
export interface PreparedTree {
  root: TreeNode | null;
  ignored: readonly string[];
  marked: readonly string[];
  names: GroupNames;
  tree: ProcessedTree | null;
}

/** A chart layout made ahead of its commit, with what it was made from. */
export interface PreparedArcs {
  node: DisplayNode | null;
  radius: number;
  arcs: ChartArc<DisplayNode>[];
}

/**
 * Per store, work done ahead: the tree pipeline (./tree-pipeline.ts) builds
 * a tree answer's processed tree and chart layout in slices before it
 * commits the answer, and the selectors below take them instead of building
 * them again when their inputs are the same ones. A box, never a dependency
 * that changes.
 */
export const preparedWork = atom(() => ({
  tree: null as PreparedTree | null,
  arcs: null as PreparedArcs | null,
}));

// Per store, the processed tree built last: the next build keeps its nodes
// where nothing changed. A box, never a dependency that changes.
const lastProcessedTree = atom(() => ({ tree: null as ProcessedTree | null }));

export const processedTreeSelector: Atom<ProcessedTree | null> = keyedSelector("processedTreeSelector", (get) => {
  get(languageAtom);
  const last = get(lastProcessedTree);
  const root = get(rootAtom);
  const ignored = get(ignoredAtom);
  const marked = get(markedAtom);
  const names = groupNames();
  const prepared = get(preparedWork).tree;
  if (
    prepared !== null &&
    prepared.root === root &&
    prepared.ignored === ignored &&
    prepared.marked === marked &&
    prepared.names.files === names.files &&
    prepared.names.items === names.items
  ) {
    if (prepared.tree) linkParents(prepared.tree);
    last.tree = prepared.tree;
  } else {
    last.tree = timeWork("tree-build", () =>
      buildProcessedTree(root, ignored, marked, names, undefined, last.tree),
    );
  }
  return last.tree;
});

/** The scan root's full path, or null before a tree. */
export const rootPathSelector: Atom<string | null> = keyedSelector(
  "rootPathSelector",
  (get) => get(processedTreeSelector)?.tree.fullPath ?? null,
);

/**
 * The whole tree's folders not measured exactly, by reason (all 0 before a
 * tree). Equal counts come back as the same object, so readers wake only
 * when a count changes, not at every answer of the scan.
 */
let lastReasonCounts: ReasonCounts = NO_REASON_COUNTS;
export const rootReasonCountsSelector: Atom<ReasonCounts> = keyedSelector("rootReasonCountsSelector", (get) => {
  const tree = get(processedTreeSelector)?.tree;
  const counts = tree ? reasonCounts(tree) : NO_REASON_COUNTS;
  if (!sameReasonCounts(counts, lastReasonCounts)) lastReasonCounts = counts;
  return lastReasonCounts;
});

/** The scanned folder no longer exists (rootGone): the results tell that and nothing else of it. */
export const rootGoneSelector: Atom<boolean> = keyedSelector("rootGoneSelector", (get) =>
  rootGone(get(processedTreeSelector)?.tree ?? null, get(scanErrorReasonAtom)),
);

/** True when the hovered path is no longer in the tree. */
export const hoveredPathGoneSelector: Atom<boolean> = keyedSelector("hoveredPathGoneSelector", (get) => {
  const hovered = get(hoveredPathAtom);
  return hovered !== null && !(get(processedTreeSelector)?.nodesByFullPath.has(hovered) ?? false);
});

export const currentPathSelector: Atom<string | null> = keyedSelector("currentPathSelector", (get) => {
  const stack = get(stackAtom);
  if (stack.length > 0) return stack[stack.length - 1];
  return get(rootPathSelector);
});

export const currentNodeSelector: Atom<DisplayNode | null> = keyedSelector("currentNodeSelector", (get) => {
  const path = get(currentPathSelector);
  if (path === null) return null;
  return get(processedTreeSelector)?.nodesByFullPath.get(path) ?? null;
});

/**
 * Whether `path` is known to be gone: it is `gone` (the folder a rescan
 * found gone, see goneFolderAtom) or lies below it, and the tree no longer
 * holds it.
 */
export function isKnownGone(path: string, gone: string | null, tree: ProcessedTree | null): boolean {
  return gone !== null && (path === gone || isDescendantPath(path, gone)) && !(tree?.nodesByFullPath.has(path) ?? false);
}

/**
 * The folder shown below the root is known to be gone (isKnownGone): the
 * chart's place tells that, with Back to the nearest folder that still
 * exists, and nothing else does.
 */
export const folderGoneSelector: Atom<boolean> = keyedSelector("folderGoneSelector", (get) => {
  const path = get(currentPathSelector);
  return path !== null && isKnownGone(path, get(goneFolderAtom), get(processedTreeSelector));
});

/**
 * The folder shown is known to be gone: the scanned folder itself (rootGone)
 * or a folder below it that a rescan found gone (folderGone). Nothing offers
 * to measure it again.
 */
export const currentGoneSelector: Atom<boolean> = keyedSelector("currentGoneSelector", (get) => {
  if (get(folderGoneSelector)) return true;
  const node = get(currentNodeSelector);
  return node !== null && node.parent === null && get(rootGoneSelector);
});

export interface MarkedItems {
  items: DisplayNode[];
  totalSize: number;
}

export const markedItemsSelector: Atom<MarkedItems> = keyedSelector("markedItemsSelector", (get) => {
  const nodes = get(processedTreeSelector)?.nodesByFullPath;
  const items: DisplayNode[] = [];
  for (const path of get(markedAtom)) {
    const node = nodes?.get(path);
    if (node) items.push(node);
  }
  // Array.prototype.sort is stable: equal sizes stay in marking order.
  items.sort((a, b) => b.total_size - a.total_size);
  return { items, totalSize: items.reduce((sum, n) => sum + n.total_size, 0) };
});

/** The chart's arcs for the current node, the centre first; empty without a node or before the chart is measured. */
// Per store, the arcs laid out last: unchanged arcs keep their records, and
// an unchanged list is the same list, so the chart touches only what moved.
const lastArcs = atom(() => ({ laidOut: noArcs() as LaidOutArcs<DisplayNode> }));

export const currentSvgTreeSelector: Atom<ChartArc<DisplayNode>[]> = keyedSelector("currentSvgTreeSelector", (get) => {
  countWork("chart-layout");
  const last = get(lastArcs);
  const node = get(currentNodeSelector);
  const radius = get(maxRadiusPixelsAtom);
  const prepared = get(preparedWork).arcs;
  const arcs =
    prepared !== null && prepared.node === node && prepared.radius === radius
      ? prepared.arcs
      : timeWork("chart-layout", () => layoutChart(node, radius));
  last.laidOut = keepUnchangedArcs(arcs, last.laidOut);
  return last.laidOut.arcs;
});

/**
 * The path the chart lifts: a path hovered in the AI views when the chart
 * draws it (else none), otherwise the chart's own hovered path, else the
 * hovered sidebar row's.
 */
export const highlightPathSelector: Atom<string | null> = keyedSelector("highlightPathSelector", (get) => {
  const insights = get(insightsHoveredPath);
  if (insights !== null) return get(currentSvgTreeSelector).some((a) => a.data.fullPath === insights) ? insights : null;
  return get(hoveredPathAtom) ?? get(rowHoveredPathAtom);
});
