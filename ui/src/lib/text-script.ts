// What the script of a text asks of whoever draws it: the direction it reads
// in, whether its letters must be shaped together or reordered, and how wide
// its characters are. Pure; used where the page places text itself (the
// chart's labels) rather than leaving it to the browser's layout.

// Letters of the scripts written right to left.
const RIGHT_TO_LEFT = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}]/u;

// Scripts whose letters join, reorder or stack when drawn: right-to-left
// scripts and the Brahmic ones.
const SHAPED = new RegExp(
  `${RIGHT_TO_LEFT.source}|[\\p{Script=Devanagari}\\p{Script=Bengali}\\p{Script=Gurmukhi}\\p{Script=Gujarati}` +
    `\\p{Script=Oriya}\\p{Script=Tamil}\\p{Script=Telugu}\\p{Script=Kannada}\\p{Script=Malayalam}` +
    `\\p{Script=Sinhala}\\p{Script=Tibetan}\\p{Script=Myanmar}\\p{Script=Khmer}\\p{Script=Mongolian}]`,
  "u",
);

// Characters that take a full em: Hangul, kana, CJK ideographs and symbols,
// fullwidth forms.
const WIDE = /[\u1100-\u115F\u2E80-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]/;

const LETTER = /\p{L}/u;

// Characters of the scripts whose letters join their neighbours when drawn
// (cursive scripts), with the marks and signs they share (the Arabic tatweel).
const JOINING =
  /[\p{Script_Extensions=Arabic}\p{Script_Extensions=Syriac}\p{Script_Extensions=Nko}\p{Script_Extensions=Mongolian}\p{Script_Extensions=Mandaic}\p{Script_Extensions=Adlam}\p{Script_Extensions=Hanifi_Rohingya}\p{Script_Extensions=Manichaean}\p{Script_Extensions=Psalter_Pahlavi}\p{Script_Extensions=Sogdian}\p{Script_Extensions=Phags_Pa}]/u;

/**
 * The direction a text reads in, by its first strong (letter) character, as
 * the bidirectional algorithm's `dir="auto"` finds it: "rtl" for a name
 * that begins in Arabic or Hebrew, "ltr" for one that begins in Latin, Han,
 * Cyrillic...; "ltr" also for a text without letters.
 */
export function textDirection(text: string): "ltr" | "rtl" {
  for (const char of text) {
    if (RIGHT_TO_LEFT.test(char)) return "rtl";
    if (LETTER.test(char)) return "ltr";
  }
  return "ltr";
}

/** True when the text holds letters that must be shaped together or reordered to read right. */
export function needsShaping(text: string): boolean {
  return SHAPED.test(text);
}

/**
 * The width of a text counted in narrow characters: 1 per UTF-16 code unit,
 * 2 for a wide one (CJK, Hangul, fullwidth), which takes a full em, about
 * twice a Latin letter.
 */
export function narrowCharacterUnits(text: string): number {
  let width = 0;
  for (let i = 0; i < text.length; i++) width += WIDE.test(text[i]) ? 2 : 1;
  return width;
}

/**
 * True when `text` (a character or a grapheme) holds a letter of a script
 * whose letters join: nothing may be put between two such, or each is drawn
 * in its isolated form.
 */
export function joinsLetters(text: string): boolean {
  return JOINING.test(text);
}
