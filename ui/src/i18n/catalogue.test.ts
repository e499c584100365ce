import { describe, expect, it } from "vitest";

import en from "../../locales/en/translation.json";
import { createCatalogue } from "./catalogue";

// Small tables that show each step of the lookup order.
const tables = {
  en: {
    k: {
      plain: "en plain",
      both: "en plain",
      both_windows: "en windows",
      both_windows_one: "en windows one",
      both_windows_other: "en windows other",
      both_windows_zero: "en windows zero",
      count_one: "{{count}} thing",
      count_other: "{{count}} things",
      enOnly: "only in English",
      ctxEnglish_windows: "English windows form",
      place: "{{a}} and {{b}}",
    },
  },
  de: {
    k: {
      plain: "de schlicht",
      count_one: "{{count}} Ding",
      count_other: "{{count}} Dinge",
      ctxEnglish: "deutsch schlicht",
    },
  },
  ar: {
    k: {
      count_zero: "ar zero",
      count_one: "ar one",
      count_two: "ar two",
      count_few: "ar few",
      count_many: "ar many",
      count_other: "ar other",
    },
  },
};

describe("key resolution", () => {
  const cases: { name: string; lng: string; key: string; options?: Record<string, unknown>; want: unknown }[] = [
    { name: "context with count 0 takes _context_zero", lng: "en", key: "k.both", options: { context: "windows", count: 0 }, want: "en windows zero" },
    { name: "context with count takes the context plural", lng: "en", key: "k.both", options: { context: "windows", count: 1 }, want: "en windows one" },
    { name: "context plural uses CLDR for decimals", lng: "en", key: "k.both", options: { context: "windows", count: 1.5 }, want: "en windows other" },
    { name: "context without count", lng: "en", key: "k.both", options: { context: "windows" }, want: "en windows" },
    { name: "no context form: plain form", lng: "en", key: "k.plain", options: { context: "windows" }, want: "en plain" },
    { name: "plural one", lng: "en", key: "k.count", options: { count: 1 }, want: "1 thing" },
    { name: "plural other, grouped as English writes it", lng: "en", key: "k.count", options: { count: 1234 }, want: "1,234 things" },
    { name: "a German count grouped as German writes it", lng: "de", key: "k.count", options: { count: 100000 }, want: "100.000 Dinge" },
    { name: "a count that falls back to English is written in the current language", lng: "de", key: "k.place", options: { a: 1234.5, b: "x" }, want: "1.234,5 and x" },
    { name: "0.5 is other in English", lng: "en", key: "k.count", options: { count: 0.5 }, want: "0.5 things" },
    { name: "German plural", lng: "de", key: "k.count", options: { count: 2 }, want: "2 Dinge" },
    { name: "Arabic zero form for 0", lng: "ar", key: "k.count", options: { count: 0 }, want: "ar zero" },
    { name: "Arabic two", lng: "ar", key: "k.count", options: { count: 2 }, want: "ar two" },
    { name: "Arabic few", lng: "ar", key: "k.count", options: { count: 3 }, want: "ar few" },
    { name: "Arabic many", lng: "ar", key: "k.count", options: { count: 11 }, want: "ar many" },
    { name: "missing in German: English", lng: "de", key: "k.enOnly", want: "only in English" },
    { name: "German plain beats English context form", lng: "de", key: "k.ctxEnglish", options: { context: "windows" }, want: "deutsch schlicht" },
    { name: "missing everywhere: defaultValue", lng: "de", key: "k.none", options: { defaultValue: "fallback" }, want: "fallback" },
    { name: "missing everywhere: the key itself", lng: "de", key: "k.none", want: "k.none" },
  ];
  it.each(cases)("$name", ({ lng, key, options, want }) => {
    const catalogue = createCatalogue(tables, lng);
    expect(catalogue.t(key, options)).toBe(want);
  });

  it("interpolates without escaping; unknown placeholders stay, empty ones vanish", () => {
    const catalogue = createCatalogue(tables, "en");
    expect(catalogue.t("k.place", { a: "<b>", b: "&" })).toBe("<b> and &");
    expect(catalogue.t("k.place", { a: 1 })).toBe("1 and {{b}}");
    expect(catalogue.t("k.place", { a: 1, b: undefined })).toBe("1 and ");
  });
});

it("reads a table given as JSON text like the parsed one, parsing it only when its language is asked for", async () => {
  const catalogue = createCatalogue({ en: JSON.stringify(tables.en), de: JSON.stringify(tables.de), ar: "not JSON" }, "en");
  expect(catalogue.t("k.count", { count: 2 })).toBe("2 things");
  await catalogue.changeLanguage("de");
  expect(catalogue.t("k.count", { count: 2 })).toBe("2 Dinge");
  expect(catalogue.t("k.enOnly")).toBe("only in English");
});

describe("the English table", () => {
  const catalogue = createCatalogue({ en }, "en");

  it.each([
    ["trash.confirmTitle", { count: 1, context: "windows" }, "Move 1 item to the Recycle Bin?"],
    ["trash.confirmTitle", { count: 3 }, "Move 3 items to the Trash?"],
    ["trash.moveButton", {}, "Move to Trash"],
    ["trash.failed", { count: 2, context: "windows" }, "2 items couldn't be moved and are still marked:"],
    ["toast.cleanedUp", { size: "1 GB" }, "Nice! 1 GB moved to Trash"],
    ["toast.minutesLeft", { count: 1 }, "About 1 minute left"],
    ["updates.menu", { context: "mac" }, "Check for Updates…"],
    ["updates.menu", {}, "Check for updates…"],
    ["exclude.method1", { key: "Ctrl" }, "Ctrl + click on folder, or"],
    ["exclude.method2", {}, 'Click folder then "Hide", or'],
    ["fileManager.other", {}, "Show in file manager"],
    ["files.other", {}, "Other files"],
  ] as const)("%s %o", (key, options, want) => {
    expect(catalogue.t(key, options)).toBe(want);
  });

  it("holds the four lists whole", () => {
    for (const key of ["ai.reviewMessages", "ai.explainMessages", "ai.sees.sentItems", "ai.sees.neverItems"]) {
      const list = catalogue.t(key, { returnObjects: true });
      expect(Array.isArray(list), key).toBe(true);
      expect((list as string[]).length).toBeGreaterThan(0);
    }
  });

  it("has one and other forms for every plural key and no stray forms", () => {
    const leaves: string[] = [];
    const walk = (o: Record<string, unknown>, prefix: string) => {
      for (const [k, v] of Object.entries(o)) {
        if (v !== null && typeof v === "object" && !Array.isArray(v)) walk(v as Record<string, unknown>, `${prefix}${k}.`);
        else leaves.push(prefix + k);
      }
    };
    walk(en, "");
    const plural = leaves.filter((k) => /_(zero|one|two|few|many|other)$/.test(k));
    for (const key of plural) {
      const stem = key.replace(/_(zero|one|two|few|many|other)$/, "");
      expect(leaves, stem).toContain(`${stem}_one`);
      expect(leaves, stem).toContain(`${stem}_other`);
      expect(key.endsWith("_zero") || key.endsWith("_one") || key.endsWith("_other"), key).toBe(true);
    }
    // Every Windows form has the plain form for the other systems.
    for (const key of leaves.filter((k) => k.includes("_windows"))) {
      const plain = key.replace("_windows", "");
      expect(leaves, key).toContain(plain);
    }
  });
});
