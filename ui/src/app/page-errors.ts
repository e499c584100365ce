// Page error reports: a script error that nothing caught, or a rejection that
// nobody handled, goes to analytics as one "exception" event per distinct
// text, at most ten per page load. The user sees nothing, and reporting never
// raises an error of its own. The native side bounds and scrubs what it gets.
import { analytics, type AnalyticsClient } from "./analytics";

export interface PageStackFrame {
  function: string;
  file: string;
  line: number | null;
}

export interface PageErrorReport {
  source: "webview";
  kind: string;
  message: string;
  frames: PageStackFrame[];
  handled: false;
}

const MAX_REPORTS = 10;
const MAX_STACK_LINES = 40;

// A whole stack line, letter case ignored: an optional "at", an optional
// function name (ended by '@', white space or '('), the location (an optional
// scheme, then no white space, parentheses or '@'), ":line", optionally
// ":column", optionally ")".
const STACK_LINE = /^(?:at\s+)?(?:(.*?)[@\s(]+)?((?:[a-z-]+:\/\/)?[^\s()@]+?):(\d+)(?::(\d+))?\)?$/i;

/** The frames of a stack text, innermost call first, from its first 40 lines. */
export function parseStackFrames(stack: string): PageStackFrame[] {
  const frames: PageStackFrame[] = [];
  for (const raw of stack.split("\n").slice(0, MAX_STACK_LINES)) {
    const match = STACK_LINE.exec(raw.trim());
    if (match === null) continue;
    const name = match[1]?.trim();
    const line = Number.parseInt(match[3], 10);
    frames.push({ function: name ? name : "?", file: match[2], line: line === 0 ? null : line });
  }
  return frames;
}

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    // No usable conversion (an object without a prototype, a throwing toString).
    return Object.prototype.toString.call(value);
  }
}

/** What is reported for a thrown or rejected value. */
export function describePageError(value: unknown, fallback: string): PageErrorReport {
  if (value instanceof Error) {
    const stack = value.stack;
    return {
      source: "webview",
      kind: textOf(value.name),
      message: textOf(value.message),
      frames: typeof stack === "string" ? parseStackFrames(stack) : [],
      handled: false,
    };
  }
  return {
    source: "webview",
    kind: value === null ? "object" : typeof value,
    message: value === null || value === undefined ? fallback : textOf(value),
    frames: [],
    handled: false,
  };
}

/** A reporter with its own keys and count (one per page load). */
export function createPageErrorReporter(client: Pick<AnalyticsClient, "track">) {
  const reportedKeys = new Set<string>();
  let reportCount = 0;
  return (value: unknown, fallback: string): void => {
    try {
      if (reportCount >= MAX_REPORTS) return;
      const report = describePageError(value, fallback);
      const key = `${report.kind}: ${report.message}`;
      if (reportedKeys.has(key)) return;
      reportedKeys.add(key);
      reportCount += 1;
      client.track("exception", { ...report });
    } catch {
      // A report must never become an error of its own.
    }
  };
}

/** Reports an uncaught error or unhandled rejection of this page. */
export const reportPageError = createPageErrorReporter(analytics);
