/** The AI explanation panel; it shows itself for an explanation request. Built by its own issue. */
export function ExplanationPanel() {
  return null;
}
