// The explanation panel: a floating, non-modal, draggable panel over the
// results with one section per open explanation, in opening order. Each
// section asks `ai_insights` for its own path; a generation number per
// section lets only its latest request land.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { useTranslation } from "react-i18next";

import { aiInsights } from "../app/ai-commands";
import { backendApi } from "../app/api";
import { fileManagerLabelKey } from "../app/platform";
import type { InsightsReply } from "../app/types";
import { formatDate, formatSize, normalizeLanguage } from "../i18n";
import { Button } from "../kit/Button";
import { CloseIcon } from "../lib/icons";
import { displayText } from "../lib/path-text";
import {
  computingSizesAtom,
  configuringState,
  ignoredAtom,
  insightsActiveRequest,
  insightsHoveredPath,
  insightsRequest,
  trashBarHeightAtom,
  type InsightsRequestEntry,
} from "../state/atoms";
import { pageStore } from "../state/page";
import { overlapsAnyPath, splitPath } from "../state/processed-tree";
import { AiLoading } from "./AiLoading";
import { clampPanelPosition, initialPanelPosition, keyMove, removeInWhere, type Point } from "./insights";
import { aiErrorText, openGuide } from "./ai-actions";
import { AiDisclaimer } from "./WhatAiSeesLink";
import { NameText } from "../kit/NameText";
import { PathText } from "../kit/PathText";
import "./ai.css";

/**
 * Mounted for the page's whole life; shows the panel while an explanation is
 * open and no scan or start screen is active. A scan, rescan, administrator
 * re-measure or return to the start screen closes every explanation; those
 * asked for while one lasts open when it ends.
 */
export function ExplanationPanel() {
  const [requests, setRequests] = useAtom(insightsRequest);
  const computing = useAtomValue(computingSizesAtom);
  const configuring = useAtomValue(configuringState);
  useEffect(() => {
    if (computing || configuring) setRequests([]);
  }, [computing, configuring, setRequests]);
  if (requests.length === 0 || computing || configuring) return null;
  return <Panel requests={requests} />;
}

function Panel({ requests }: { requests: InsightsRequestEntry[] }) {
  const { t } = useTranslation();
  const setRequests = useSetAtom(insightsRequest);
  const active = useAtomValue(insightsActiveRequest);
  const barHeight = useAtomValue(trashBarHeightAtom);
  const setHovered = useSetAtom(insightsHoveredPath);
  // Read while rendering the first time, before anything here takes the focus.
  const [returnFocusTo] = useState(() => document.activeElement);
  const [position, setPosition] = useState<Point>(() => initialPanelPosition(window.innerWidth));
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  const positionRef = useRef(position);
  positionRef.current = position;
  const dragOffset = useRef<Point | null>(null);

  /** Moves the panel to the wanted corner as far as the window and the marked items' bar allow. */
  const moveTo = useCallback((wanted: Point) => {
    const panel = panelRef.current;
    if (!panel) return;
    const box = panel.getBoundingClientRect();
    const next = clampPanelPosition(wanted, {
      windowWidth: window.innerWidth,
      windowHeight: window.innerHeight,
      panelWidth: box.width,
      panelHeight: box.height,
      barHeight: pageStore.get(trashBarHeightAtom),
    });
    positionRef.current = next;
    setPosition((p) => (p.x === next.x && p.y === next.y ? p : next));
  }, []);

  useLayoutEffect(() => {
    const panel = panelRef.current!;
    const keepInside = () => moveTo(positionRef.current);
    keepInside();
    // Reports once when it starts, then on every change of the panel's size.
    const observer = new ResizeObserver(keepInside);
    observer.observe(panel);
    window.addEventListener("resize", keepInside);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", keepInside);
    };
  }, [moveTo]);

  useLayoutEffect(() => {
    panelRef.current?.focus();
    return () => {
      setHovered(null);
      if (returnFocusTo instanceof HTMLElement && returnFocusTo.isConnected) returnFocusTo.focus();
    };
  }, [returnFocusTo, setHovered]);

  // The explanation asked for last is scrolled to the list's top and focused.
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const section =
      active === null
        ? undefined
        : [...list.querySelectorAll<HTMLElement>("[data-insight-path]")].find((s) => s.dataset.insightPath === active.path);
    if (section) {
      list.scrollTop += section.getBoundingClientRect().top - list.getBoundingClientRect().top;
      section.focus({ preventScroll: true });
    } else if (document.activeElement === null || document.activeElement === document.body) {
      panelRef.current?.focus();
    }
  }, [active, requests]);

  const closeSection = useCallback(
    (path: string) => {
      setRequests((list) => list.filter((r) => r.path !== path));
      setBusy((map) => {
        const { [path]: _, ...rest } = map;
        return rest;
      });
    },
    [setRequests],
  );
  const onBusy = useCallback((path: string, loading: boolean) => {
    setBusy((map) => (map[path] === loading ? map : { ...map, [path]: loading }));
  }, []);

  const onPanelKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    const last = requests[requests.length - 1];
    if (last) closeSection(last.path);
  };

  const onHeaderPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    e.preventDefault();
    headerRef.current?.focus();
    dragOffset.current = { x: e.clientX - positionRef.current.x, y: e.clientY - positionRef.current.y };
    e.currentTarget.setPointerCapture(e.pointerId);
    setHovered(null);
  };
  const onHeaderPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const offset = dragOffset.current;
    if (offset) moveTo({ x: e.clientX - offset.x, y: e.clientY - offset.y });
  };
  const onHeaderPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragOffset.current) return;
    dragOffset.current = null;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  const onHeaderKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    const wanted = keyMove(e.key, e.shiftKey, positionRef.current);
    if (!wanted) return;
    e.preventDefault();
    moveTo(wanted);
  };

  const anyLoading = requests.some((r) => busy[r.path] !== false);
  const stacked = requests.length > 1;

  return (
    <div
      ref={panelRef}
      className="explanation-panel kit-floating-card"
      role="dialog"
      aria-modal="false"
      aria-label={t("ai.explain")}
      aria-busy={anyLoading}
      tabIndex={-1}
      style={{ left: position.x, top: position.y, maxHeight: `calc(100vh - ${96 + barHeight}px)` }}
      onKeyDown={onPanelKeyDown}
    >
      <div
        ref={headerRef}
        className="explanation-header"
        role="group"
        tabIndex={0}
        aria-label={t("ai.move")}
        aria-keyshortcuts="ArrowUp ArrowDown ArrowLeft ArrowRight"
        onPointerDown={onHeaderPointerDown}
        onPointerMove={onHeaderPointerMove}
        onPointerUp={onHeaderPointerUp}
        onLostPointerCapture={() => (dragOffset.current = null)}
        onKeyDown={onHeaderKeyDown}
      >
        <span className="explanation-title">{t("ai.explain")}</span>
        <button
          type="button"
          className="icon-button"
          aria-label={t("unreadable.close")}
          title={t("unreadable.close")}
          onClick={() => setRequests([])}
        >
          <CloseIcon size={16} />
        </button>
      </div>
      <div ref={listRef} className="explanation-list">
        {requests.map((r) => (
          <ExplanationSection key={r.path} path={r.path} stacked={stacked} onClose={closeSection} onBusy={onBusy} />
        ))}
      </div>
      <AiDisclaimer className="explanation-footer" />
    </div>
  );
}

interface SectionProps {
  path: string;
  /** More than one section is open: each gets its own close button. */
  stacked: boolean;
  onClose(path: string): void;
  onBusy(path: string, loading: boolean): void;
}

function ExplanationSection({ path, stacked, onClose, onBusy }: SectionProps) {
  const { t, i18n } = useTranslation();
  const lang = normalizeLanguage(i18n.language);
  const hidden = useAtomValue(ignoredAtom);
  const setHovered = useSetAtom(insightsHoveredPath);
  const [reply, setReply] = useState<InsightsReply | null>(null);
  const [loading, setLoading] = useState(true);
  const [requestError, setRequestError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const generation = useRef(0);
  const ref = useRef<HTMLElement>(null);
  // Named as the tree holds it; NameText and PathText make each legible.
  const { name, folder } = splitPath(path);

  const ask = useCallback(() => {
    const mine = ++generation.current;
    setLoading(true);
    setRequestError(null);
    setActionError(null);
    setReply(null);
    setAttempt((n) => n + 1);
    aiInsights(path, lang, true, false).then(
      (answer) => {
        if (mine !== generation.current) return;
        setReply(answer);
        setLoading(false);
      },
      (failure: unknown) => {
        if (mine !== generation.current) return;
        setRequestError(aiErrorText(failure));
        setLoading(false);
      },
    );
  }, [path, lang]);

  // A new section, path or language asks afresh. The request starts from a
  // 0 ms timer, so a section made and removed at once sends nothing; leaving
  // drops whatever is still on its way.
  useEffect(() => {
    setReply(null);
    setLoading(true);
    setRequestError(null);
    setHovered(null);
    const timer = setTimeout(ask, 0);
    return () => {
      clearTimeout(timer);
      generation.current++;
      if (pageStore.get(insightsHoveredPath) === path) setHovered(null);
    };
  }, [ask, path, setHovered]);

  useEffect(() => onBusy(path, loading), [onBusy, path, loading]);

  const item = useMemo(() => reply?.items.find((i) => !overlapsAnyPath(i.path, hidden)) ?? null, [reply, hidden]);

  // A new answer or hidden list takes the focus when nothing has it.
  const changes = useRef(0);
  useEffect(() => {
    if (changes.current++ === 0) return;
    const focused = document.activeElement;
    if (focused === null || focused === document.body) ref.current?.focus();
  }, [reply, hidden]);

  const act = (run: () => Promise<unknown>, failureKey: string) => {
    setActionError(null);
    run().catch(() => setActionError(t(failureKey)));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    onClose(path);
  };

  return (
    <section
      ref={ref}
      className="explanation-section"
      aria-label={displayText(path)}
      data-insight-path={path}
      tabIndex={-1}
      aria-busy={loading}
      onPointerEnter={() => setHovered(path)}
      onPointerLeave={() => setHovered(null)}
      onKeyDown={onKeyDown}
    >
      <div className="explanation-head">
        <h3 className="explanation-name" dir="auto">
          <NameText name={name} />
        </h3>
        {item && <span className="explanation-size">{formatSize(item.input.size)}</span>}
        {stacked && (
          <button
            type="button"
            className="icon-button explanation-close"
            aria-label={t("unreadable.close")}
            title={t("unreadable.close")}
            onClick={() => onClose(path)}
          >
            <CloseIcon size={14} />
          </button>
        )}
      </div>
      <PathText className="explanation-folder" path={folder} lines={2} />
      {loading && <AiLoading key={`${lang}:${attempt}`} label={t("ai.loading")} messagesKey="ai.explainMessages" />}
      {!loading && item && (
        <>
          <p className="explanation-what">{item.answer?.what ?? ""}</p>
          {item.answer && item.answer.remove_in !== "" && (
            <p className="explanation-note">{t("ai.removeIn", { where: removeInWhere(item.answer.remove_in) })}</p>
          )}
          {item.last_opened !== null && (
            <p className="explanation-note" title={t("ai.lastOpenedHint")}>
              {t("ai.lastOpened", { date: formatDate(item.last_opened) })}
            </p>
          )}
          <div className="ai-actions">
            <Button onClick={() => act(() => backendApi.openPath(item.path), "fileActions.previewFailed")}>
              {t(fileManagerLabelKey)}
            </Button>
            {item.can_preview && (
              <Button onClick={() => act(() => backendApi.previewPath(item.path), "fileActions.previewFailed")}>
                {t("contextMenu.preview")}
              </Button>
            )}
            {item.remover?.installed && (
              <Button
                title={item.remover.app === "Steam" ? t("ai.steamManaged") : undefined}
                onClick={() => act(() => backendApi.openRemover(item.remover!.app), "fileActions.managerFailed")}
              >
                {t("ai.remover.open", { app: item.remover.app })}
              </Button>
            )}
            {item.remover?.guide && (
              <Button onClick={() => act(() => openGuide(item.remover!.guide!), "ai.guides.failed")}>
                {t("ai.guides.link")}
              </Button>
            )}
          </div>
        </>
      )}
      {!loading && reply && !item && <p className="explanation-what">{t("ai.empty")}</p>}
      {actionError !== null && (
        <p className="ai-error" role="alert">
          {actionError}
        </p>
      )}
      {requestError !== null && (
        <div className="ai-failure">
          <p className="ai-error" role="alert">
            {requestError}
          </p>
          {!loading && <Button onClick={ask}>{t("ai.retry")}</Button>}
        </div>
      )}
    </section>
  );
}
