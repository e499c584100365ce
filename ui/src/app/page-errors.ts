// Page error reports. The exception reports to analytics come with their own
// issue; until then an uncaught error is written to the console once per
// distinct text, so nothing is lost silently.
const seen = new Set<string>();

export function reportPageError(error: unknown, fallback: string): void {
  const text = error instanceof Error ? error.message : error === undefined || error === null ? fallback : String(error);
  if (seen.has(text)) return;
  seen.add(text);
  console.error("uncaught page error:", error ?? fallback);
}
