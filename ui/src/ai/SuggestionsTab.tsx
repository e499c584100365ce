// The Suggestions tab of the results sidebar and its badge count: one
// reviewed list of large items per scan, largest first, with what they are,
// how to remove them safely and a checkbox that marks them for the Trash.
import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useMemo, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";

import { aiInsights } from "../app/ai-commands";
import { backendApi } from "../app/api";
import { fileManagerLabelKey } from "../app/platform";
import type { InsightItem, InsightsReply } from "../app/types";
import { currentLanguage, formatDate, formatSize, normalizeLanguage } from "../i18n";
import { openItemMenu } from "../items/item-menu";
import { blockerReasonText } from "../items/trash-state";
import { Button } from "../kit/Button";
import { RefreshIcon, TrashIcon } from "../lib/icons";
import { displayText } from "../lib/path-text";
import { aiReview, ignoredAtom, insightsHoveredPath, markedAtom, processedTreeSelector } from "../state/atoms";
import { markPath, pageStore, unmarkPath } from "../state/page";
import { splitPath } from "../state/processed-tree";
import { AiLoading } from "./AiLoading";
import { aiErrorText, openGuide } from "./ai-actions";
import { isMarkedOrInside, suggestionEntries, suggestionHint, visibleSuggestions } from "./insights";
import { createReview } from "./review";
import { AiDisclaimer } from "./WhatAiSeesLink";
import "./ai.css";

const review = createReview({
  store: pageStore,
  aiInsights,
  language: () => normalizeLanguage(currentLanguage()),
  errorMessage: aiErrorText,
});

/** Asks for a new review of the whole scan; an older request's outcome is then dropped. */
export const runReview = review.runReview;

/** Takes the review back to idle; a running review's answer is then ignored. Every scan gets a fresh review. */
export const resetReview = review.resetReview;

/** The items of a done review that the list shows. */
function useVisibleSuggestions(reply: InsightsReply | null): InsightItem[] {
  const hidden = useAtomValue(ignoredAtom);
  const processed = useAtomValue(processedTreeSelector);
  return useMemo(
    () => (reply ? visibleSuggestions(reply.items, hidden, processed?.nodesByFullPath) : []),
    [reply, hidden, processed],
  );
}

/** The number of suggestions for the tab's badge, or null while no review is done. */
export function useSuggestionCount(): number | null {
  const state = useAtomValue(aiReview);
  const items = useVisibleSuggestions(state.state === "done" ? state.data : null);
  return state.state === "done" ? items.length : null;
}

export function SuggestionsTab() {
  const { t } = useTranslation();
  const state = useAtomValue(aiReview);
  const setHovered = useSetAtom(insightsHoveredPath);

  // Shown with nothing asked yet for this scan: ask. A request still pending
  // from an earlier visit of the tab lands in the atom by itself.
  useEffect(() => {
    if (state.state === "idle" && !review.inFlight()) runReview();
  }, [state]);

  useEffect(() => () => setHovered(null), [setHovered]);

  return (
    <section className="suggestions-tab" aria-label={t("tabs.suggestions")} aria-busy={state.state === "busy"}>
      {state.state === "busy" && <AiLoading label={t("ai.reviewLoading")} messagesKey="ai.reviewMessages" />}
      {state.state === "error" && (
        <div className="ai-failure">
          <p className="ai-error" role="alert">
            {state.message}
          </p>
          <Button onClick={runReview}>{t("ai.retry")}</Button>
        </div>
      )}
      {state.state === "done" && <ReviewResult reply={state.data} />}
    </section>
  );
}

/**
 * The Trash folder and its size, asked each time a done review is shown
 * (the caller is mounted only then); null when there is none or the call failed.
 */
function useTrashSummary(): [string, number] | null {
  const [trash, setTrash] = useState<[string, number] | null>(null);
  useEffect(() => {
    let live = true;
    backendApi.trashSummary().then(
      (answer) => live && setTrash(Array.isArray(answer) ? answer : null),
      () => live && setTrash(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return trash;
}

function ReviewResult({ reply }: { reply: InsightsReply }) {
  const { t } = useTranslation();
  const items = useVisibleSuggestions(reply);
  const trash = useTrashSummary();
  const marked = useAtomValue(markedAtom);
  const [error, setError] = useState<string | null>(null);
  const { entries, total } = useMemo(() => suggestionEntries(items, trash), [items, trash]);

  /** Runs a row's action; its failure writes `failureKey`'s text into the error line. */
  const act = (run: () => Promise<unknown>, failureKey: string) => {
    setError(null);
    run().catch(() => setError(t(failureKey)));
  };

  const toggleMark = (path: string, isMarked: boolean) => {
    setError(null);
    if (isMarked) {
      unmarkPath(path);
      return;
    }
    backendApi.trashCheck(path).then(
      (blocker) => (blocker ? setError(blockerReasonText(blocker, t)) : markPath(path)),
      () => setError(t("ai.errors.ai_not_in_scan")),
    );
  };

  return (
    <div className="review-result">
      <div className="review-header">
        <div className="review-total">
          <span className="review-total-size">{formatSize(total)}</span>
          <span className="review-total-label">{t("ai.couldFree")}</span>
        </div>
        <Button onClick={runReview}>
          <RefreshIcon size={14} />
          {t("ai.reviewAgain")}
        </Button>
      </div>
      {items.length > 0 && <AiDisclaimer />}
      {entries.length === 0 && <p className="review-empty">{t("ai.empty")}</p>}
      <ul className="suggestion-list">
        {entries.map((entry) =>
          entry.kind === "item" ? (
            <SuggestionRow key={entry.item.path} item={entry.item} marked={marked} act={act} toggleMark={toggleMark} />
          ) : (
            <TrashCard key="trash" path={entry.path} size={entry.size} act={act} />
          ),
        )}
      </ul>
      {error !== null && (
        <p className="ai-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

type Act = (run: () => Promise<unknown>, failureKey: string) => void;

/** The catalogue's description of a rule; empty for no rule or one the catalogue does not know. */
function ruleDescription(rule: string | null, t: (key: string, options?: Record<string, unknown>) => string): string {
  if (rule === null || !/^[A-Za-z]+$/.test(rule)) return "";
  return t(`ai.rules.${rule}`, { defaultValue: "" });
}

function SuggestionRow({
  item,
  marked,
  act,
  toggleMark,
}: {
  item: InsightItem;
  marked: readonly string[];
  act: Act;
  toggleMark: (path: string, isMarked: boolean) => void;
}) {
  const { t } = useTranslation();
  const setHovered = useSetAtom(insightsHoveredPath);
  const { path, input, remover } = item;
  const { name, folder } = splitPath(path);
  const isMarked = isMarkedOrInside(path, marked);
  const insideMarked = isMarked && !marked.includes(path);
  const withCheckbox = item.can_mark && !insideMarked;
  const checkboxId = `suggestion-${input.i}`;
  const description = item.answer?.what ?? ruleDescription(item.rule, t);
  const hint = suggestionHint(item);

  return (
    <li
      className={isMarked ? "suggestion-row marked" : "suggestion-row"}
      aria-label={displayText(path)}
      onPointerEnter={() => setHovered(path)}
      onPointerLeave={() => setHovered(null)}
      onContextMenu={(e: MouseEvent) => void openItemMenu(e, path)}
    >
      {withCheckbox ? (
        <input
          id={checkboxId}
          type="checkbox"
          className="suggestion-check"
          aria-label={t("contextMenu.markForDeletion")}
          checked={isMarked}
          onChange={() => toggleMark(path, isMarked)}
        />
      ) : (
        <span className="suggestion-check-space" />
      )}
      <div className="suggestion-body">
        <div className="suggestion-line">
          {withCheckbox ? (
            <label htmlFor={checkboxId} className="suggestion-name" dir="auto">
              {displayText(name)}
            </label>
          ) : (
            <span className="suggestion-name" dir="auto">
              {displayText(name)}
            </span>
          )}
          <span className="suggestion-size">{formatSize(input.size)}</span>
        </div>
        <div className="suggestion-folder" dir="ltr">
          {displayText(folder)}
        </div>
        <p className="suggestion-what">{description}</p>
        {item.last_opened !== null && (
          <p className="suggestion-note" title={t("ai.lastOpenedHint")}>
            {t("ai.lastOpened", { date: formatDate(item.last_opened) })}
          </p>
        )}
        {insideMarked && <p className="suggestion-note">{t("contextMenu.insideMarked")}</p>}
        {hint && <p className="suggestion-hint">{t(hint.key, hint.values)}</p>}
        {remover && !remover.installed && (
          <p className="suggestion-note">{t("ai.remover.notInstalled", { app: remover.app })}</p>
        )}
        {remover && (
          <div className="ai-actions">
            {remover.installed && (
              <Button onClick={() => act(() => backendApi.openRemover(remover.app), "fileActions.managerFailed")}>
                {t("ai.remover.open", { app: remover.app })}
              </Button>
            )}
            {remover.guide !== null && (
              <Button onClick={() => act(() => openGuide(remover.guide!), "ai.guides.failed")}>
                {t("ai.guides.link")}
              </Button>
            )}
            {!remover.installed && (
              <Button
                onClick={() =>
                  act(() => backendApi.openPath(input.kind === "file" ? folder : path), "ai.remover.finderFailed")
                }
              >
                {t(fileManagerLabelKey)}
              </Button>
            )}
          </div>
        )}
      </div>
    </li>
  );
}

function TrashCard({ path, size, act }: { path: string; size: number; act: Act }) {
  const { t } = useTranslation();
  return (
    <li className="suggestion-row trash-card" aria-label={t("ai.trash.title")}>
      <span className="suggestion-check-space" />
      <div className="suggestion-body">
        <div className="suggestion-line">
          <span className="suggestion-name">
            <TrashIcon size={14} /> {t("ai.trash.title")}
          </span>
          <span className="suggestion-size">{formatSize(size)}</span>
        </div>
        <p className="suggestion-what">{t("ai.trash.text", { size: formatSize(size) })}</p>
        <div className="ai-actions">
          <Button onClick={() => act(() => backendApi.openPath(path), "ai.trash.failed")}>{t("ai.trash.open")}</Button>
        </div>
      </div>
    </li>
  );
}
