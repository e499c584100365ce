// Every plural text in every language, at counts that fall in different
// forms across the languages: each count takes its language's own form by
// the browser's plural rules, a form that serves several counts shows the
// number where the English text does, and a form that serves counts other
// than one never speaks of exactly one item (Russian and Ukrainian use their
// `one` form for 21, 31, 101 ...). Every text that holds a number is such a
// plural text, in every catalogue.
import { describe, expect, it } from "vitest";

import en from "../../locales/en/translation.json";
import de from "../../locales/de/translation.json";
import es from "../../locales/es/translation.json";
import fr from "../../locales/fr/translation.json";
import it_ from "../../locales/it/translation.json";
import ja from "../../locales/ja/translation.json";
import ko from "../../locales/ko/translation.json";
import pl from "../../locales/pl/translation.json";
import ptBR from "../../locales/pt-BR/translation.json";
import ru from "../../locales/ru/translation.json";
import tr from "../../locales/tr/translation.json";
import uk from "../../locales/uk/translation.json";
import zhHans from "../../locales/zh-Hans/translation.json";
import ar from "../../locales/ar/translation.json";
import { createCatalogue } from "./catalogue";
import { formatNumber } from "./format";
import { LANGUAGE_CODES } from "./languages";

const tables: Record<string, object> = {
  en, de, es, fr, it: it_, ja, ko, pl, "pt-BR": ptBR, ru, tr, uk, "zh-Hans": zhHans, ar,
};

const COUNTS = [1, 2, 5, 21, 22, 25, 64, 101, 111, 1_000_000] as const;

// The languages whose `one` form serves more counts than 1, with the words
// that speak of exactly one thing (this, it, its, him...), which their
// `one` forms must therefore leave out. Any other language's `one` form
// serves 1 alone, as the first test checks.
const SINGULAR_WORDS: Record<string, RegExp> = {
  ru: /(?<!\p{L})(этот|эта|это|этого|этой|он|она|оно|его|её|ее|ему|ей|им|ним|ней|нём|него|неё)(?!\p{L})/iu,
  uk: /(?<!\p{L})(цей|ця|це|цього|цієї|він|вона|воно|його|її|йому|ним|нею|ньому|неї|нього)(?!\p{L})/iu,
};

const PLURAL = /_(zero|one|two|few|many|other)$/;
const CONTEXT = /_(windows|mac)$/;

/** Every leaf's key (dotted) and text. */
function leaves(table: object, prefix = ""): [string, unknown][] {
  return Object.entries(table).flatMap(([k, v]) =>
    v !== null && typeof v === "object" && !Array.isArray(v) ? leaves(v, `${prefix}${k}.`) : [[prefix + k, v] as [string, unknown]],
  );
}

function leaf(table: object, key: string): string | undefined {
  let at: unknown = table;
  for (const part of key.split(".")) at = (at as Record<string, unknown> | undefined)?.[part];
  return typeof at === "string" ? at : undefined;
}

/** The plural keys of the English table, without their plural suffix, each with its context if it has one. */
const pluralStems = [...new Set(leaves(en).map(([k]) => k).filter((k) => PLURAL.test(k)).map((k) => k.replace(PLURAL, "")))].map((stem) => {
  const context = CONTEXT.exec(stem)?.[1];
  return { stem, key: context ? stem.replace(CONTEXT, "") : stem, context };
});

// Values for the placeholders other than `count`, as text.
const VALUES = { size: "SIZE", folder: "FOLDER", value: "VALUE", name: "NAME", product: "PRODUCT", needed: "NEEDED" };

// The placeholders that stand for numbers, and the texts where a number
// stands with no word that agrees with it: a share before its percent sign.
const NUMBER = /\{\{(count|limit|needed|value)\}\}/;
const UNCOUNTED = new Set(["toast.percent"]);
// The placeholders that stand for text the page writes whole: names, paths,
// versions, dates, times and sizes with their unit. A placeholder in neither
// list is a new one, to be told apart.
const TEXTS = new Set(["app", "current", "date", "folder", "free", "key", "name", "path", "product", "read", "reason", "size", "time", "total", "used", "version", "where"]);

describe.each(LANGUAGE_CODES)("texts that hold a number in %s", (code) => {
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  const texts = leaves(tables[code]).flatMap(([key, value]) => (Array.isArray(value) ? value.map((v) => [key, v] as const) : [[key, value] as const]));

  it("have a form for each of the language's plural categories", () => {
    const missing: string[] = [];
    for (const [key, text] of texts) {
      if (typeof text !== "string" || !NUMBER.test(text) || UNCOUNTED.has(key)) continue;
      const stem = key.replace(PLURAL, "");
      if (stem === key) missing.push(`${key}: no plural forms`);
      for (const category of categories) if (leaf(tables[code], `${stem}_${category}`) === undefined) missing.push(`${stem}_${category}`);
    }
    expect([...new Set(missing)]).toEqual([]);
  });

  it("hold only placeholders known as numbers or as text", () => {
    const unknown = texts.flatMap(([key, text]) =>
      [...String(text).matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).filter((name) => !NUMBER.test(`{{${name}}}`) && !TEXTS.has(name)).map((name) => `${key}: ${name}`),
    );
    expect(unknown).toEqual([]);
  });
});

describe.each(LANGUAGE_CODES)("plural texts in %s", (code) => {
  const catalogue = createCatalogue(tables, code);
  const rules = new Intl.PluralRules(code);
  const servedBy = (category: string) => COUNTS.filter((n) => rules.select(n) === category);

  it("serve 1 alone with the `one` form, unless the language is listed with its singular words", () => {
    const one = servedBy("one");
    if (code in SINGULAR_WORDS) expect(one.length, code).toBeGreaterThan(1);
    else expect(one.filter((n) => n !== 1), code).toEqual([]);
  });

  it.each(pluralStems)("$stem", ({ stem, key, context }) => {
    for (const count of COUNTS) {
      const category = rules.select(count);
      const own = leaf(tables[code], `${stem}_${category}`);
      const at = `${stem} at ${count}`;
      // The language's own form for the count (never English, never the key).
      expect(own, at).toBeDefined();
      const text = catalogue.t(key, { ...VALUES, count, context, lng: code }) as string;
      expect(text, at).toBe(
        own!.replaceAll("{{count}}", formatNumber(count, code)).replace(/\{\{(\w+)\}\}/g, (_, name: string) => VALUES[name as keyof typeof VALUES]),
      );
      const served = servedBy(category);
      // A form that serves several numbers shows the number, as English does.
      if (served.length > 1 && (leaf(en, `${stem}_other`) ?? "").includes("{{count}}")) {
        expect(text, at).toContain(formatNumber(count, code));
      }
      // A form that serves other numbers than 1 never speaks of one item.
      if (served.some((n) => n !== 1) && code in SINGULAR_WORDS) expect(text, at).not.toMatch(SINGULAR_WORDS[code]);
    }
  });
});
