import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { analytics } from "../app/analytics";
import { fileManagerLabelKey, pathSeparator } from "../app/platform";
import { chartColors } from "../chart/colors";
import { hasUnknownSize } from "../chart/layout";
import { formatShare, formatSize } from "../i18n";
import { openItemMenu, showInFileManager as showPathInFileManager, trashStateOf, type MenuPoint } from "../items/item-menu";
import type { TrashState } from "../items/trash-state";
import { NameText } from "../kit/NameText";
import { NotTextMark } from "../kit/NotTextMark";
import { PathText } from "../kit/PathText";
import { displayText } from "../lib/path-text";
import { countWork } from "../lib/work-count";
import { DotsIcon, EyeOffIcon, FolderNoticeIcon, FolderOpenIcon, HelpCircleIcon, LockIcon, TrashIcon, WarningCircleIcon } from "../lib/icons";
import { useEffectiveTheme } from "../settings/useTheme";
import {
  currentPathSelector,
  hoveredPathAtom,
  listFocusOnArrivalAtom,
  listFocusRequestAtom,
  markedAtom,
  processedTreeSelector,
  rootGoneSelector,
  rowHoveredPathAtom,
} from "../state/atoms";
import { useShownValue } from "../state/useShownValue";
import { listedChildren, movedRowIndex, shownItem, splitFileName } from "../state/child-list";
import { keyedSelector } from "../state/keyed";
import { markPath, openExplanation, requestHide, unmarkPath, zoomInto } from "../state/page";
import type { DisplayNode } from "../state/processed-tree";
import { RowTips } from "./RowTips";
import { UnreadablePanel } from "./UnreadablePanel";
import { countsBelow, folderNotice, holdsText, type FolderNotice } from "../app/unreadable-reasons";

/** The item the tab describes; the same node object until its content changes. */
const contentsItemSelector = keyedSelector("contentsItemSelector", (get) =>
  shownItem(get(hoveredPathAtom), get(currentPathSelector), get(processedTreeSelector)?.nodesByFullPath),
);

/**
 * Whether the tab describes the current folder rather than another item under
 * the chart's pointer: the list that the focus is given back to.
 */
const contentsShowsCurrentSelector = keyedSelector("contentsShowsCurrentSelector", (get) => {
  const item = get(contentsItemSelector);
  return item !== null && item.fullPath === get(currentPathSelector);
});

/**
 * The Contents tab: the item under the chart's pointer (else the current
 * folder) with its path and size, then its largest children, at most 100.
 */
export function ContentsTab() {
  const hovered = useAtomValue(hoveredPathAtom);
  const currentPath = useAtomValue(currentPathSelector);
  const item = useShownValue(contentsItemSelector);
  const rootGone = useAtomValue(rootGoneSelector);
  // Read through the same hook as `item`, so that both come from one state of the store.
  const showsCurrent = useShownValue(contentsShowsCurrentSelector);
  countWork("contents-render");
  const theme = useEffectiveTheme();
  const { t } = useTranslation();
  const tabRef = useRef<HTMLDivElement>(null);

  // A folder opened from the keyboard takes the focus to its own list once it
  // is shown: the row that had it is gone, and focus would fall to the page.
  const openedByKey = useRef<string | null>(null);
  const noteOpenedByKey = useCallback((path: string) => {
    openedByKey.current = path;
  }, []);
  const itemPath = item?.fullPath ?? null;
  useEffect(() => {
    const wanted = openedByKey.current;
    openedByKey.current = null;
    if (wanted === null || wanted !== itemPath) return;
    const firstRow = tabRef.current?.querySelector<HTMLElement>(".child-row");
    (firstRow ?? tabRef.current)?.focus();
  }, [itemPath]);

  // After a move to the Trash the focus comes back here, once the list no
  // longer shows what was moved: to the row now standing where the first
  // moved row stood, or to the list.
  const [focusRequest, setFocusRequest] = useAtom(listFocusRequestAtom);
  useEffect(() => {
    if (!focusRequest || !item || movedRowIndex(item, focusRequest.moved, pathSeparator) !== null) return;
    setFocusRequest(null);
    const rows = tabRef.current?.querySelectorAll<HTMLElement>(".child-row") ?? [];
    const row = focusRequest.index === null || rows.length === 0 ? null : rows[Math.min(focusRequest.index, rows.length - 1)];
    (row ?? tabRef.current)?.focus();
  });

  // The list is one stop of the Tab order: one row at a time is in it (the
  // last one focused, else the first), the arrow, Home, End and Page keys
  // move between rows, and Tab goes from the row into its actions.
  const [activePath, setActivePath] = useState<string | null>(null);

  // After the start screen the focus waits on the Contents tab for the list's
  // first row; a focus the user moved elsewhere meanwhile stays where it is.
  // Only the current folder's list takes it: a list shown for an arc under the
  // chart's pointer lasts only while the pointer rests there.
  const [focusOnArrival, setFocusOnArrival] = useAtom(listFocusOnArrivalAtom);
  useEffect(() => {
    if (!focusOnArrival || !showsCurrent) return;
    const row = stopRow(tabRef.current);
    if (!row) return;
    setFocusOnArrival(false);
    const active = document.activeElement;
    if (active === null || active === document.body || active.matches(".sidebar-tab")) row.focus();
  });

  // A row that goes while it holds the focus (the tab now describes an arc
  // under the chart's pointer, or a new answer folded the row away) leaves the
  // focus on the page. The list owes it back: its stop takes it as soon as the
  // current folder's list shows one, unless something took the focus meanwhile.
  const focusOwed = useRef(false);
  const noteFocusGone = useCallback(() => {
    focusOwed.current = true;
  }, []);
  useEffect(() => {
    const settled = () => {
      focusOwed.current = false;
    };
    document.addEventListener("focusin", settled);
    return () => document.removeEventListener("focusin", settled);
  }, []);
  useEffect(() => {
    if (!focusOwed.current || !showsCurrent) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body) {
      focusOwed.current = false;
      return;
    }
    const row = stopRow(tabRef.current);
    if (!row) return;
    focusOwed.current = false;
    row.focus();
  });

  if (!item) return null;
  // The scanned folder gone: the chart's place tells it, and nothing here
  // says it could only be read by an administrator.
  const gone = rootGone && item.parent === null;
  const children = listedChildren(item);
  const stopPath = children.some((c) => c.fullPath === activePath) ? activePath : (children[0]?.fullPath ?? null);
  return (
    <div className="contents-tab" ref={tabRef} tabIndex={-1}>
      <RowTips container={tabRef} />
      <ItemDetailsHeader item={item} gone={gone} />
      {folderNotice(item) !== null && !item.is_file && !gone && item.fullPath === currentPath && (
        <UnreadablePanel key={item.fullPath} node={item} />
      )}
      {children.length > 0 && (
        <>
          <div className="child-columns" aria-hidden="true">
            <span />
            <span>{t("sidebar.name")}</span>
            <span>{t("sidebar.size")}</span>
            <span className="child-share">{t("sidebar.share")}</span>
          </div>
          <ul className="child-list row-list">
            {children.map((child) => (
              <ChildRow
                key={child.fullPath}
                node={child}
                parentSize={item.displaySize}
                highlighted={hovered === child.fullPath}
                fill={chartColors(child, theme).fill}
                active={child.fullPath === stopPath}
                onActive={setActivePath}
                onOpenByKey={noteOpenedByKey}
                onFocusGone={noteFocusGone}
              />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

function ItemDetailsHeader({ item, gone }: { item: DisplayNode; gone: boolean }) {
  const { t } = useTranslation();
  const unknown = hasUnknownSize(item);
  return (
    <div className="item-details">
      {/* The scan root's name is its path. */}
      {item.parent === null ? <PathText className="item-name" path={item.name} /> : <NameText className="item-name" name={item.name} />}
      {item.name !== item.fullPath && <PathText className="item-path" path={item.fullPath} />}
      <NotTextMark path={item.fullPath} />
      <HoldsMark node={item} told />
      {!gone && (
        <div className={unknown ? "item-size unknown" : "item-size"}>
          {unknown ? t("unreadable.unknownSize") : formatSize(item.displaySize)}
        </div>
      )}
    </div>
  );
}

interface ChildRowProps {
  node: DisplayNode;
  /** The described item's display size, the whole of the share. */
  parentSize: number;
  /** The chart's pointer is over this row's arc. */
  highlighted: boolean;
  /** The arc's colour. */
  fill: string;
  /** The row is the list's stop in the Tab order: it and its actions are reachable by Tab. */
  active: boolean;
  /** Told the row's path when it or one of its actions takes the focus (a stable function). */
  onActive(path: string): void;
  /** Told the folder's path before Enter or Space opens it (a stable function). */
  onOpenByKey(path: string): void;
  /** Told when the row goes while it or one of its actions has the focus (a stable function). */
  onFocusGone(): void;
}

/** The keys that move the focus between the list's rows. */
const ROW_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"]);

/** The list's row in the Tab order, if the list shows one. */
function stopRow(tab: HTMLElement | null): HTMLElement | null {
  return tab?.querySelector<HTMLElement>(".child-row[tabindex='0']") ?? null;
}

/** The shortcuts of the item menu, as `aria-keyshortcuts` names them. */
const MENU_SHORTCUTS = "Shift+F10 ContextMenu";

/** The row that `key` moves the focus to from `row`, or null when it stays. */
function rowForKey(row: HTMLElement, key: string): HTMLElement | null {
  const list = row.parentElement;
  if (!list) return null;
  const rows = [...list.children].filter((e): e is HTMLElement => e instanceof HTMLElement);
  const at = rows.indexOf(row);
  // A page is as many rows as the scrolling box shows, at least one.
  const box = row.closest(".sidebar-content") ?? list;
  const page = Math.max(1, Math.floor(box.clientHeight / Math.max(1, row.offsetHeight)) - 1);
  const target =
    key === "ArrowDown" ? at + 1
    : key === "ArrowUp" ? at - 1
    : key === "Home" ? 0
    : key === "End" ? rows.length - 1
    : key === "PageDown" ? Math.min(rows.length - 1, at + page)
    : Math.max(0, at - page);
  return target === at ? null : (rows[target] ?? null);
}

/** A point under the element: 24 px in from its left edge on its bottom edge, or at its bottom-left corner. */
function pointUnder(element: Element, inset = 24): MenuPoint {
  const box = element.getBoundingClientRect();
  return { clientX: box.left + inset, clientY: box.bottom };
}

/** A row's mark for a folder not measured exactly: a lock where access was refused, else a warning that a new scan can mend. */
function rowNoticeIcon(notice: FolderNotice | null): ReactNode {
  if (notice === null) return null;
  return notice === "access" ? <LockIcon size={13} /> : <WarningCircleIcon size={13} />;
}

/**
 * The mark of a folder that holds folders not measured exactly (unread,
 * refused, moved or changed) anywhere below it, so that the way down to each
 * is marked from the top: their counts by reason are its tip and its name.
 */
function HoldsMark({ node, told = false }: { node: DisplayNode; /** The counts written out beside the mark (the described item's). */ told?: boolean }) {
  const { t } = useTranslation();
  if (node.is_file || node.group !== undefined) return null;
  const text = holdsText(countsBelow(node), t);
  if (text === "") return null;
  if (told) {
    return (
      <div className="holds-note">
        <FolderNoticeIcon size={13} />
        <span>{text}</span>
      </div>
    );
  }
  return (
    <span className="holds-mark" role="img" aria-label={text} data-tip={text}>
      <FolderNoticeIcon size={13} />
    </span>
  );
}

const ChildRow = memo(function ChildRow({ node, parentSize, highlighted, fill, active, onActive, onOpenByKey, onFocusGone }: ChildRowProps) {
  const { t } = useTranslation();
  const rowRef = useRef<HTMLLIElement>(null);
  // Run while the row is still in the document: React takes a row out after
  // the layout effects of the rows it removes are cleaned up.
  useLayoutEffect(() => {
    const row = rowRef.current;
    return () => {
      if (row?.contains(document.activeElement)) onFocusGone();
    };
  }, [onFocusGone]);
  const setRowHovered = useSetAtom(rowHoveredPathAtom);
  const path = node.fullPath;
  const isGroup = node.group !== undefined;
  const unknown = hasUnknownSize(node);
  const sizeText = unknown ? t("unreadable.unknownSize") : formatSize(node.displaySize);
  const shareText = unknown ? "—" : formatShare(node.displaySize, parentSize);
  // The last deletion state asked for this row; asked again on every hover and focus.
  const [trashState, setTrashState] = useState<TrashState | null>(null);
  const refreshTrashState = () => {
    if (!isGroup) void trashStateOf(path).then(setTrashState);
  };

  const onClick = (e: MouseEvent<HTMLLIElement>) => {
    const hideModifier = e.ctrlKey || e.metaKey;
    if (isGroup || (node.is_file && !hideModifier)) void openItemMenu(e, path);
    else if (hideModifier || e.altKey) requestHide(path);
    else zoomInto("list", path);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLLIElement>) => {
    if (e.target !== e.currentTarget) return;
    const row = e.currentTarget;
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      void openItemMenu(pointUnder(row), path);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      if (isGroup || node.is_file) void openItemMenu(pointUnder(row), path);
      else {
        onOpenByKey(path);
        zoomInto("list", path);
      }
    } else if (e.key === "?" && !isGroup) {
      e.preventDefault();
      openExplanation(path);
    } else if (ROW_KEYS.has(e.key) && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      rowForKey(row, e.key)?.focus();
    }
  };

  const showInFileManager = () => {
    analytics.track("action_clicked", { screen: "results", action: "show_in_file_manager", source: "list" });
    showPathInFileManager(isGroup && node.parent ? node.parent.fullPath : path);
  };

  const stop = (action: (e: MouseEvent<HTMLButtonElement>) => void) => (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    action(e);
  };

  return (
    <li
      ref={rowRef}
      className={highlighted ? "child-row highlighted" : "child-row"}
      tabIndex={active ? 0 : -1}
      aria-label={`${displayText(node.name)}, ${sizeText}, ${shareText}`}
      aria-keyshortcuts={MENU_SHORTCUTS}
      aria-description={t("sidebar.rowKeys")}
      onClick={onClick}
      onContextMenu={(e) => {
        e.preventDefault();
        void openItemMenu(e, path);
      }}
      onKeyDown={onKeyDown}
      onPointerEnter={() => {
        setRowHovered(path);
        refreshTrashState();
      }}
      onPointerLeave={() => setRowHovered(null)}
      onFocus={(e) => {
        onActive(path);
        if (e.target !== e.currentTarget) return;
        setRowHovered(path);
        refreshTrashState();
      }}
      onBlur={(e) => {
        if (e.target === e.currentTarget) setRowHovered(null);
      }}
    >
      <span className={node.marked ? "child-swatch marked" : "child-swatch"} style={{ backgroundColor: fill }} />
      <span className={node.marked ? "child-name marked" : "child-name"} data-tip={displayText(node.name)}>
        {node.marked && <TrashIcon size={13} label={t("trash.markedLabel")} />}
        {rowNoticeIcon(folderNotice(node))}
        <HoldsMark node={node} />
        <ItemName node={node} />
      </span>
      <span className="child-size">{sizeText}</span>
      <span className="child-end">
        <span className="child-share">{shareText}</span>
        <span className="row-actions">
          {!isGroup && <MarkButton node={node} state={trashState} onState={setTrashState} inTabOrder={active} />}
          {!isGroup && (
            <RowAction className="row-extra" label={t("ai.explain")} inTabOrder={active} onClick={stop(() => openExplanation(path))}>
              <HelpCircleIcon size={15} />
            </RowAction>
          )}
          <RowAction className="row-extra" label={t(fileManagerLabelKey)} inTabOrder={active} onClick={stop(showInFileManager)}>
            <FolderOpenIcon size={15} />
          </RowAction>
          {!isGroup && (
            <RowAction className="row-extra" label={t("sidebar.hide")} inTabOrder={active} onClick={stop(() => requestHide(path))}>
              <EyeOffIcon size={15} />
            </RowAction>
          )}
          <RowAction
            className="row-more"
            label={t("sidebar.more")}
            title={t("sidebar.moreShortcut")}
            keyShortcuts={MENU_SHORTCUTS}
            inTabOrder={active}
            onClick={stop((e) => void openItemMenu(pointUnder(e.currentTarget, 0), path))}
          >
            <DotsIcon size={15} />
          </RowAction>
        </span>
      </span>
    </li>
  );
}, sameRow);

/** Rows re-render only when what they show changed, not for every new tree. */
function sameRow(a: ChildRowProps, b: ChildRowProps): boolean {
  const x = a.node;
  const y = b.node;
  return (
    a.parentSize === b.parentSize &&
    a.highlighted === b.highlighted &&
    a.fill === b.fill &&
    a.active === b.active &&
    a.onActive === b.onActive &&
    a.onOpenByKey === b.onOpenByKey &&
    a.onFocusGone === b.onFocusGone &&
    x.fullPath === y.fullPath &&
    x.name === y.name &&
    x.displaySize === y.displaySize &&
    x.marked === y.marked &&
    x.unreadable === y.unreadable &&
    x.reason === y.reason &&
    x.unreadable_count === y.unreadable_count &&
    x.changed_unreadable_count === y.changed_unreadable_count &&
    x.no_descriptor_count === y.no_descriptor_count &&
    x.changed_count === y.changed_count &&
    x.loop_count === y.loop_count &&
    x.partly_read_count === y.partly_read_count &&
    x.is_file === y.is_file &&
    x.file_count === y.file_count &&
    x.group === y.group &&
    (x.parent?.fullPath ?? null) === (y.parent?.fullPath ?? null)
  );
}

/**
 * The row's deletion button: Unmark for a marked path, a disabled note inside
 * a marked folder, nothing for an item that may not be offered, a padlock
 * with the reason for a blocked one, else Mark, which checks again and marks
 * only on a fresh "can-mark".
 */
function MarkButton({
  node,
  state,
  onState,
  inTabOrder,
}: {
  node: DisplayNode;
  state: TrashState | null;
  onState(state: TrashState): void;
  inTabOrder: boolean;
}) {
  const { t } = useTranslation();
  const path = node.fullPath;
  const ownMark = useAtomValue(markedAtom).includes(path);
  const button = (className: string, label: string, icon: ReactNode, onClick: (() => void) | null, extra: { pressed?: boolean } = {}) => (
    <button
      type="button"
      className={`icon-button row-action mark-button ${className}`}
      tabIndex={inTabOrder ? 0 : -1}
      data-tip={label}
      aria-label={label}
      aria-pressed={extra.pressed}
      aria-disabled={onClick ? undefined : true}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.();
      }}
    >
      {icon}
    </button>
  );

  if (ownMark) return button("marked", t("contextMenu.unmark"), <TrashIcon size={15} className="filled" />, () => unmarkPath(path, "list"), { pressed: true });
  if (node.marked) return button("inside-marked", t("contextMenu.insideMarked"), <TrashIcon size={15} />, null);
  if (state?.state === "none") return null;
  if (state?.state === "blocked") {
    const reason = t("contextMenu.cantTrash", { reason: state.reason });
    // A folder that could not be read cannot be opened to look inside either.
    if (node.is_file || node.unreadable) return button("blocked", reason, <LockIcon size={15} />, null);
    return button("blocked", `${reason}. ${t("sidebar.openToFind")}`, <LockIcon size={15} />, () => zoomInto("list", path));
  }
  const mark = () =>
    void trashStateOf(path).then((fresh) => {
      onState(fresh);
      if (fresh.state === "can-mark") markPath(path, "list");
    });
  return button(state?.state === "can-mark" ? "can-mark" : "unknown", t("contextMenu.markForDeletion"), <TrashIcon size={15} />, mark);
}

function RowAction({
  className,
  label,
  title,
  keyShortcuts,
  inTabOrder,
  onClick,
  children,
}: {
  className: string;
  label: string;
  /** The tooltip (RowTips), when it says more than the label. */
  title?: string;
  keyShortcuts?: string;
  /** Reachable by Tab: the action's row is the list's stop. */
  inTabOrder: boolean;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`icon-button row-action ${className}`}
      tabIndex={inTabOrder ? 0 : -1}
      data-tip={title ?? label}
      aria-label={label}
      aria-keyshortcuts={keyShortcuts}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/**
 * The row's name. A name is laid out in its own direction (`dir="auto"`, by
 * its first letter), so that one shortened with an ellipsis keeps its start:
 * a Latin name stays left to right in an Arabic page, an Arabic name right
 * to left in any other. A group's name is a text of the page's language.
 */
function ItemName({ node }: { node: DisplayNode }) {
  const { t } = useTranslation();
  if (node.group !== undefined) {
    const count = t(node.group === "files" ? "files.count" : "items.count", { count: node.file_count });
    return (
      <span className="item-label group">
        <span className="name-head">{node.name}</span>
        <span className="group-count"> · {count}</span>
      </span>
    );
  }
  const name = displayText(node.name);
  const split = node.is_file ? splitFileName(name) : null;
  if (split) {
    return (
      <span className="item-label split" dir="auto">
        <span className="name-head">{split.head}</span>
        <span className="name-tail">{split.tail}</span>
      </span>
    );
  }
  return (
    <span className="item-label" dir="auto">
      {name}
    </span>
  );
}
