// The 14 languages of the interface, their labels in the language list, and
// the mapping of any language tag onto one of them. A label is the language's
// own name alone: a flag is a character only an emoji font draws, and the
// list is a native one that cannot show the page's drawings.

export interface Language {
  code: string;
  label: string;
}

export const LANGUAGES: readonly Language[] = [
  { code: "en", label: "English" },
  { code: "de", label: "Deutsch" },
  { code: "es", label: "Español" },
  { code: "fr", label: "Français" },
  { code: "it", label: "Italiano" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
  { code: "pl", label: "Polski" },
  { code: "pt-BR", label: "Português (Brasil)" },
  { code: "ru", label: "Русский" },
  { code: "tr", label: "Türkçe" },
  { code: "uk", label: "Українська" },
  { code: "zh-Hans", label: "简体中文" },
  { code: "ar", label: "العربية" },
];

export const LANGUAGE_CODES: readonly string[] = LANGUAGES.map((l) => l.code);
export const FALLBACK_LANGUAGE = "en";

const byLowerCase = new Map(LANGUAGE_CODES.map((code) => [code.toLowerCase(), code]));

/** Maps any language tag onto one of the 14 codes; English when nothing fits. */
export function normalizeLanguage(tag: string): string {
  const lowered = tag.replace("_", "-").toLowerCase();
  const exact = byLowerCase.get(lowered);
  if (exact) return exact;
  const base = lowered.split("-")[0];
  if (base === "pt") return "pt-BR";
  if (base === "zh") return "zh-Hans";
  if (base === "be") return "ru";
  return byLowerCase.get(base) ?? FALLBACK_LANGUAGE;
}

/** Only Arabic is written right to left. */
export function directionOf(code: string): "rtl" | "ltr" {
  return code === "ar" ? "rtl" : "ltr";
}

/**
 * The UI language at start: the first candidate decides, in this order: the
 * stored choice (when not empty), every preferred language, the single
 * preferred language. No candidate at all gives English.
 */
export function chooseLanguage(
  stored: string | null,
  preferred: readonly string[],
  single: string | null | undefined,
): string {
  const candidates = [
    ...(stored ? [stored] : []),
    ...preferred,
    ...(single ? [single] : []),
  ];
  return candidates.length > 0 ? normalizeLanguage(candidates[0]) : FALLBACK_LANGUAGE;
}
