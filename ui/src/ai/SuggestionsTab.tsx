// The Suggestions tab of the results sidebar and its badge count. Built by
// the AI suggestions issue; until then the tab is empty and has no count.
import { aiReview } from "../state/atoms";
import { pageStore } from "../state/page";

export function SuggestionsTab() {
  return null;
}

/** The number of suggestions for the tab's badge, or null while there is none to show. */
export function useSuggestionCount(): number | null {
  return null;
}

/** Takes the review back to idle; a running review's answer is then ignored. */
export function resetReview(): void {
  pageStore.set(aiReview, { state: "idle" });
}
