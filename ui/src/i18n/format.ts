// How numbers, sizes, durations, shares and dates are written. Pure: every
// function takes the language (and, for durations, the translate function) it
// writes in. Every number goes through the language's number format: its
// digits, decimal sign and grouping.

const UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte"] as const;
type Style = (typeof UNITS)[number] | "plain" | "percent";
const formats = new Map<string, Intl.NumberFormat>();

/** The number format of one language and style, made on first use and kept for the page's life. */
function numberFormat(language: string, style: Style): Intl.NumberFormat {
  const key = `${language}\u0000${style}`;
  let format = formats.get(key);
  if (!format) {
    const options: Intl.NumberFormatOptions =
      style === "plain"
        ? {}
        : style === "percent"
          ? { style: "percent", maximumFractionDigits: 0 }
          : { style: "unit", unit: style, unitDisplay: style === "byte" ? "long" : "short", maximumFractionDigits: 2 };
    format = new Intl.NumberFormat(language, options);
    formats.set(key, format);
  }
  return format;
}

/** A count or other plain number as the language writes it: 100000 → "100,000" in English, "100.000" in German. */
export function formatNumber(value: number, language: string): string {
  return numberFormat(language, "plain").format(value);
}

/** A whole percent (0 to 100) as the language writes it: "45%" in English, "45 %" in German. */
export function formatPercent(percent: number, language: string): string {
  return numberFormat(language, "percent").format(Math.round(percent) / 100);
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
  return numberFormat(language, UNITS[n]).format(bytes / 1024 ** n);
}

export type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * Writes a duration in seconds: tenths of a second under 10 seconds (at least
 * 0.1), else whole minutes and seconds with no hour unit.
 */
export function formatDuration(seconds: number, language: string, t: Translate): string {
  if (seconds < 10) {
    const tenths = Math.max(0.1, Math.round(seconds * 10) / 10);
    const value = formatNumber(tenths, language);
    return t("duration.second", { count: tenths, value });
  }
  const whole = Math.round(seconds);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  const parts: string[] = [];
  if (minutes > 0) parts.push(t("duration.minute", { count: minutes, value: formatNumber(minutes, language) }));
  if (rest > 0 || minutes === 0) parts.push(t("duration.second", { count: rest, value: formatNumber(rest, language) }));
  return parts.join(" ");
}

/** A share of a parent as a whole percent: "<1%" for a positive size that rounds to 0. */
export function formatShare(size: number, parentSize: number, language: string): string {
  const share = parentSize === 0 ? 0 : Math.round((100 * size) / parentSize);
  if (share === 0 && size > 0) return `<${formatPercent(1, language)}`;
  return formatPercent(share, language);
}

/** A moment in seconds since 1970 as a date: "Mar 5, 2025" in English. */
export function formatDate(seconds: number, language: string): string {
  return new Intl.DateTimeFormat(language, { year: "numeric", month: "short", day: "numeric" }).format(
    new Date(seconds * 1000),
  );
}
