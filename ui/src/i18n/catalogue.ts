// The text catalogue: one table per language, resolved by key with the
// platform context, plural forms (and `_zero`), placeholders and the English
// fallback. Built on i18next, whose lookup order is the catalogue's: for each
// language in turn (the current one, then English) the candidates
// key_context_zero, key_context_plural, key_context, key_zero, key_plural and
// the key itself; then `defaultValue`; then the key text.
import i18next, { type i18n as I18n, type Resource } from "i18next";

import { FALLBACK_LANGUAGE, LANGUAGE_CODES } from "./languages";

export type Catalogue = I18n;

/** Creates an initialised catalogue over `tables` (code → translation table). */
export function createCatalogue(tables: Record<string, object>, language: string): Catalogue {
  const resources: Resource = {};
  for (const [code, table] of Object.entries(tables)) resources[code] = { translation: table as Record<string, unknown> };
  const instance = i18next.createInstance();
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
      // escaping; numbers are written as plain digits.
      escapeValue: false,
    },
    react: { useSuspense: false },
  });
  return instance;
}
