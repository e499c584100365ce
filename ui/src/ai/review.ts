// The review of the whole scan: one `ai_insights` request per scan, its
// outcome kept in `aiReview` until the next reset or request. A generation
// number drops the outcome of a request that a reset or a newer request has
// overtaken; the in-flight flag stops a remounted tab from asking twice.
import type { InsightsReply } from "../app/types";
import { aiReview } from "../state/atoms";
import type { Store } from "../state/scan-control";

export interface ReviewDeps {
  store: Store;
  aiInsights: (path: string | null, lang: string, consent: boolean, reviewAi: boolean) => Promise<InsightsReply>;
  /** The normalised interface language, read when a request starts. */
  language: () => string;
  /** The text a failure shows. */
  errorMessage: (failure: unknown) => string;
}

export interface Review {
  runReview(): void;
  resetReview(): void;
  /** Whether a request is pending (a stale one included, until it ends or a reset). */
  inFlight(): boolean;
}

export function createReview({ store, aiInsights, language, errorMessage }: ReviewDeps): Review {
  let generation = 0;
  let pending = false;
  return {
    runReview() {
      const mine = ++generation;
      pending = true;
      store.set(aiReview, { state: "busy" });
      aiInsights(null, language(), true, true)
        .then(
          (data) => {
            if (mine === generation) store.set(aiReview, { state: "done", data });
          },
          (failure: unknown) => {
            if (mine === generation) store.set(aiReview, { state: "error", message: errorMessage(failure) });
          },
        )
        .finally(() => {
          if (mine === generation) pending = false;
        });
    },
    resetReview() {
      generation++;
      pending = false;
      store.set(aiReview, { state: "idle" });
    },
    inFlight: () => pending,
  };
}
