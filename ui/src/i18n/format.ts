// How sizes, durations, shares and dates are written. Pure: every function
// takes the language (and, for durations, the translate function) it writes in.

const UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte"] as const;
const formats = new Map<string, Intl.NumberFormat>();

function unitFormat(language: string, unit: (typeof UNITS)[number]): Intl.NumberFormat {
  const key = `${language}\u0000${unit}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(language, {
      style: "unit",
      unit,
      unitDisplay: unit === "byte" ? "long" : "short",
      maximumFractionDigits: 2,
    });
    formats.set(key, format);
  }
  return format;
}

/**
 * Writes a byte count in the largest unit (powers of 1024, up to petabytes)
 * that it reaches, with at most two fraction digits: 1536 → "1.5 kB". The
 * unit is chosen by comparing with exact powers of 1024, never through
 * logarithms, and a value that rounds up to 1,024 of a unit is written in the
 * next one instead (1,048,575 bytes → "1 MB", not "1,024 kB").
 */
export function formatSize(bytes: number, language: string): string {
  let n = 0;
  if (bytes > 0) {
    while (n < UNITS.length - 1 && bytes >= 1024 ** (n + 1)) n++;
    if (n < UNITS.length - 1 && Math.round((bytes / 1024 ** n) * 100) / 100 >= 1024) n++;
  }
  return unitFormat(language, UNITS[n]).format(bytes / 1024 ** n);
}

export type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * Writes a duration in seconds: tenths of a second under 10 seconds (at least
 * 0.1), else whole minutes and seconds with no hour unit.
 */
export function formatDuration(seconds: number, language: string, t: Translate): string {
  if (seconds < 10) {
    const tenths = Math.max(0.1, Math.round(seconds * 10) / 10);
    const value = new Intl.NumberFormat(language, { maximumFractionDigits: 1 }).format(tenths);
    return t("duration.second", { count: tenths, value });
  }
  const whole = Math.round(seconds);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  const parts: string[] = [];
  if (minutes > 0) parts.push(t("duration.minute", { count: minutes, value: minutes }));
  if (rest > 0 || minutes === 0) parts.push(t("duration.second", { count: rest, value: rest }));
  return parts.join(" ");
}

/** A share of a parent as a whole percent: "<1%" for a positive size that rounds to 0. */
export function formatShare(size: number, parentSize: number): string {
  const share = parentSize === 0 ? 0 : Math.round((100 * size) / parentSize);
  if (share === 0 && size > 0) return "<1%";
  return `${share}%`;
}

/** A moment in seconds since 1970 as a date: "Mar 5, 2025" in English. */
export function formatDate(seconds: number, language: string): string {
  return new Intl.DateTimeFormat(language, { year: "numeric", month: "short", day: "numeric" }).format(
    new Date(seconds * 1000),
  );
}
