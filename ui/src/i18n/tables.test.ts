// The 14 text tables against the English one: the same keys, each language's
// own plural forms, the same placeholders and the lists present.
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
import { LANGUAGE_CODES } from "./languages";

type Leaf = string | string[];

const tables: Record<string, object> = {
  en, de, es, fr, it: it_, ja, ko, pl, "pt-BR": ptBR, ru, tr, uk, "zh-Hans": zhHans, ar,
};

// The CLDR cardinal categories each language's plural keys carry, exactly.
const PLURAL_FORMS: Record<string, string[]> = {
  en: ["one", "other"],
  de: ["one", "other"],
  tr: ["one", "other"],
  es: ["one", "many", "other"],
  fr: ["one", "many", "other"],
  it: ["one", "many", "other"],
  "pt-BR": ["one", "many", "other"],
  ja: ["other"],
  ko: ["other"],
  "zh-Hans": ["other"],
  pl: ["one", "few", "many", "other"],
  ru: ["one", "few", "many", "other"],
  uk: ["one", "few", "many", "other"],
  ar: ["zero", "one", "two", "few", "many", "other"],
};

const PLURAL = /_(zero|one|two|few|many|other)$/;

function leaves(table: object, prefix = ""): Map<string, Leaf> {
  const out = new Map<string, Leaf>();
  for (const [k, v] of Object.entries(table)) {
    if (v !== null && typeof v === "object" && !Array.isArray(v)) {
      for (const [kk, vv] of leaves(v, `${prefix}${k}.`)) out.set(kk, vv);
    } else {
      out.set(prefix + k, v as Leaf);
    }
  }
  return out;
}

/** Keys without their plural suffix, each with its leaves by plural form ("" for none). */
function byStem(table: object): Map<string, Map<string, Leaf>> {
  const out = new Map<string, Map<string, Leaf>>();
  for (const [key, value] of leaves(table)) {
    const form = PLURAL.exec(key)?.[1] ?? "";
    const stem = key.replace(PLURAL, "");
    if (!out.has(stem)) out.set(stem, new Map());
    out.get(stem)!.set(form, value);
  }
  return out;
}

const placeholders = (values: Iterable<Leaf>) =>
  [...new Set([...values].flatMap((v) => [...JSON.stringify(v).matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1])))].sort();

const english = byStem(en);
const others = LANGUAGE_CODES.filter((code) => code !== "en");

describe("the 14 tables", () => {
  it("cover every supported language and nothing else", () => {
    expect(Object.keys(tables).sort()).toEqual([...LANGUAGE_CODES].sort());
  });

  it.each(others)("%s has the English keys with its own plural forms and the same placeholders", (code) => {
    const table = byStem(tables[code]);
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
    const problems: string[] = [];
    for (const [stem, englishForms] of english) {
      const forms = table.get(stem)!;
      const plural = !englishForms.has("");
      const want = plural ? PLURAL_FORMS[code] : [""];
      if ([...forms.keys()].sort().join() !== [...want].sort().join()) problems.push(`${stem}: forms ${[...forms.keys()]}`);
      // A form may leave a number out ("one file" in Arabic), but together the
      // forms use exactly the English placeholders.
      if (placeholders(forms.values()).join() !== placeholders(englishForms.values()).join()) problems.push(`${stem}: placeholders`);
      for (const [form, value] of forms) {
        const englishValue = englishForms.get(plural ? "other" : "")!;
        if (Array.isArray(englishValue) !== Array.isArray(value)) problems.push(`${stem}${form}: list or text`);
        if (value.length === 0 || (Array.isArray(value) && value.some((v) => v.trim() === ""))) problems.push(`${stem}${form}: empty`);
      }
    }
    expect(problems).toEqual([]);
  });

  it("give every language's plural categories a leaf, as the browser's plural rules pick them", () => {
    for (const code of others) {
      const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
      expect([...categories].sort(), code).toEqual([...PLURAL_FORMS[code]].sort());
    }
  });

  it.each([
    ["ru", 1, "1 файл"],
    ["ru", 3, "3 файла"],
    ["ru", 11, "11 файлов"],
    ["pl", 22, "22 pliki"],
    ["pl", 25, "25 plików"],
    ["ar", 2, "ملفان"],
    ["ar", 11, "11 ملفًا"],
    ["fr", 1_000_000, "1 000 000 de fichiers"],
    ["ja", 1, "1 個のファイル"],
  ] as const)("%s counts %d as %s", (code, count, want) => {
    // Counts are grouped as the language writes them; French groups with
    // no-break spaces (narrow or not by the CLDR version).
    expect(createCatalogue(tables, code).t("files.count", { count }).replace(/\s/g, " ")).toBe(want);
  });
});
