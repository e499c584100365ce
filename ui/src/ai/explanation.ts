// `openExplanation`: asks the explanation panel to explain a path. The panel
// that answers the request is built by its own issue.
import { insightsActiveRequest, insightsRequest } from "../state/atoms";
import { pageStore } from "../state/page";

export function openExplanation(path: string): void {
  pageStore.set(insightsRequest, (requests) => (requests.some((r) => r.path === path) ? requests : [...requests, { path }]));
  pageStore.set(insightsActiveRequest, { path });
}
