// The text catalogue: one table per language, resolved by key with the
// platform context, plural forms (and `_zero`), placeholders and the English
// fallback. Built on i18next, whose lookup order is the catalogue's: for each
// language in turn (the current one, then English) the candidates
// key_context_zero, key_context_plural, key_context, key_zero, key_plural and
// the key itself; then `defaultValue`; then the key text.
import i18next, { type FormatterModule, type i18n as I18n, type Resource } from "i18next";

import { formatNumber } from "./format";
import { FALLBACK_LANGUAGE, LANGUAGE_CODES } from "./languages";

export type Catalogue = I18n;

/**
 * The catalogue's formatter: every number placed into a text is written in
 * the number format of the language the text is asked for in ("{{count}}
 * files" reads "100,000 files" in English, "100.000 Dateien" in German);
 * other values pass unchanged. The count still chooses the plural form by
 * its value.
 */
const numberFormatter: FormatterModule = {
  type: "formatter",
  init() {},
  add() {},
  addCached() {},
  // Anything else goes back as it came: i18next tells a placeholder that was
  // not passed by the undefined it gets back.
  format: (value: unknown, _format?: string, lng?: string) =>
    typeof value === "number" ? formatNumber(value, lng ?? FALLBACK_LANGUAGE) : (value as string),
};

/** A language's translation table, or its JSON text, read when the language is first asked for. */
export type Table = object | string;

/**
 * The catalogue's resources, each language registered at once; a table given
 * as text is parsed on the first lookup in its language, so that a page in
 * one language never parses the other thirteen.
 */
function resourcesOf(tables: Record<string, Table>): Resource {
  const resources: Resource = {};
  const settle = (code: string, value: Resource[string]) => {
    Object.defineProperty(resources, code, { value, writable: true, enumerable: true, configurable: true });
    return value;
  };
  for (const [code, table] of Object.entries(tables)) {
    if (typeof table === "string") {
      Object.defineProperty(resources, code, {
        enumerable: true,
        configurable: true,
        get: () => settle(code, { translation: JSON.parse(table) as Record<string, unknown> }),
        set: (value: Resource[string]) => settle(code, value),
      });
    } else {
      resources[code] = { translation: table as Record<string, unknown> };
    }
  }
  return resources;
}

/** Creates an initialised catalogue over `tables` (code → translation table). */
export function createCatalogue(tables: Record<string, Table>, language: string): Catalogue {
  const resources = resourcesOf(tables);
  const instance = i18next.createInstance().use(numberFormatter);
  void instance.init({
    resources,
    lng: language,
    fallbackLng: FALLBACK_LANGUAGE,
    supportedLngs: [...LANGUAGE_CODES],
    // Codes such as zh-Hans and pt-BR are kept as written.
    load: "currentOnly",
    initAsync: false,
    returnNull: false,
    interpolation: {
      // Texts are rendered as text, never as markup, so React does any
      // escaping.
      escapeValue: false,
      // Values without a format name go through the formatter too: numbers
      // in the language's number format.
      alwaysFormat: true,
    },
    react: { useSuspense: false },
  });
  return instance;
}
