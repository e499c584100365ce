// The three AI commands. In the application they go through the bridge; in a
// development build outside it, to the development backend, where a network
// failure rejects with the transport's own error.
import { invoke } from "./bridge";
import { DEV_BACKEND_URL } from "./api";
import { devMode } from "./platform";
import type { InsightsReply, InsightsRequest } from "./types";

const useDevBackend = import.meta.env.DEV && devMode;

async function devRequest<T>(path: string, method: "GET" | "POST", body?: unknown): Promise<T> {
  const response = await fetch(`${DEV_BACKEND_URL}/${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(await response.text());
  return (await response.json()) as T;
}

export function aiInsights(path: string | null, lang: string, consent = false, review_ai = false): Promise<InsightsReply> {
  const request: InsightsRequest = { path, lang, consent, review_ai };
  if (useDevBackend) return devRequest<InsightsReply>("ai_insights", "POST", request);
  return invoke<InsightsReply>("ai_insights", { request });
}

export function aiExclusions(): Promise<string[]> {
  if (useDevBackend) return devRequest<string[]>("ai_exclusions", "GET");
  return invoke<string[]>("ai_exclusions");
}

export function aiSetExcluded(path: string, excluded: boolean): Promise<string[]> {
  if (useDevBackend) return devRequest<string[]>("ai_set_excluded", "POST", { path, excluded });
  return invoke<string[]>("ai_set_excluded", { path, excluded });
}
