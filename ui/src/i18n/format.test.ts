import { describe, expect, it } from "vitest";

import de from "./test-tables/de.json";
import en from "../../locales/en/translation.json";
import { createCatalogue } from "./catalogue";
import { formatDate, formatDuration, formatNumber, formatPercent, formatShare, formatSize } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [1023, "1,023 bytes"],
    [1024, "1 kB"],
    [1536, "1.5 kB"],
    [1_000_000, "976.56 kB"],
    [1_048_575, "1 MB"],
    [1_048_576, "1 MB"],
    [123_456_789, "117.74 MB"],
    [1_073_741_824, "1 GB"],
    [1024 ** 4, "1 TB"],
    [1024 ** 5, "1 PB"],
    [1024 ** 5 - 1, "1 PB"],
    [1024 ** 6, "1,024 PB"],
    [-5, "-5 bytes"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatSize(bytes, "en")).toBe(text);
  });

  it("uses the language's separators", () => {
    expect(formatSize(1536, "de")).toBe("1,5 kB");
    expect(formatSize(1023, "de")).toBe("1.023 Byte");
  });
});

describe("formatDuration", () => {
  const english = createCatalogue({ en }, "en");
  const t = (key: string, options?: Record<string, unknown>) => english.t(key, options) as string;

  it.each([
    [0, "0.1 seconds"],
    [0.04, "0.1 seconds"],
    [1, "1 second"],
    [2.5, "2.5 seconds"],
    [9.94, "9.9 seconds"],
    [9.96, "10 seconds"],
    [10, "10 seconds"],
    [59.5, "1 minute"],
    [61, "1 minute 1 second"],
    [120, "2 minutes"],
    [3725, "62 minutes 5 seconds"],
  ])("%d s → %s", (seconds, text) => {
    expect(formatDuration(seconds, "en", t)).toBe(text);
  });

  it("writes the decimal in the current language", () => {
    const german = createCatalogue({ en, de }, "de");
    const tDe = (key: string, options?: Record<string, unknown>) => german.t(key, options) as string;
    expect(formatDuration(2.5, "de", tDe)).toBe("2,5 Sekunden");
  });

  it("groups the minutes as the language does", () => {
    expect(formatDuration(61_000 * 60, "en", t)).toBe("61,000 minutes");
  });
});

describe("formatShare", () => {
  it.each([
    [50, 100, "50%"],
    [1, 1000, "<1%"],
    [0, 1000, "0%"],
    [0, 0, "0%"],
    [999, 1000, "100%"],
    [5, 1000, "1%"],
  ])("%d of %d → %s", (size, parent, text) => {
    expect(formatShare(size, parent, "en")).toBe(text);
  });

  it("writes the percent as the language does", () => {
    expect(formatShare(50, 100, "de")).toBe("50\u00a0%");
    // French spaces are no-break spaces, narrow or not by the CLDR version.
    expect(formatShare(1, 1000, "fr").replace(/\s/g, " ")).toBe("<1 %");
  });
});

describe("formatNumber and formatPercent", () => {
  it.each([
    [100_000, "en", "100,000"],
    [100_000, "de", "100.000"],
    [1234.5, "en", "1,234.5"],
    [100_000, "ar-EG", "١٠٠٬٠٠٠"],
  ])("%d in %s → %s", (value, language, text) => {
    expect(formatNumber(value, language)).toBe(text);
  });

  it("writes whole percents", () => {
    expect(formatPercent(45, "en")).toBe("45%");
    expect(formatPercent(45, "de")).toBe("45\u00a0%");
    expect(formatPercent(44.6, "en")).toBe("45%");
  });
});

it("writes dates with the short month", () => {
  expect(formatDate(Date.UTC(2025, 2, 5, 12) / 1000, "en")).toBe("Mar 5, 2025");
});
