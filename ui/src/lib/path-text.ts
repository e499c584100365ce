// Names and paths as the native side sends them: the text of a name that is
// valid UTF-8 as it is, and each byte of one that is not as one character of
// the private-use block U+EF80..U+EFFF (byte 0x80 + k is U+EF80 + k). The page
// compares, joins and sends back paths in that form, which names exactly the
// item on disk; only what is shown to the user is turned into something
// legible here.
//
// Characters that are invisible and steer or hide how text is drawn (format
// characters: direction marks, overrides and isolates, zero-width spaces, the
// byte-order mark, tags, soft hyphens) are shown as "\uHHHH" too, so that a
// name like "\u202Egnp.exe" can never pass for "exe.png"; so are control
// characters (a newline, a tab, escape), which a line of text would show as
// a space or not at all. The two joiners (U+200C, U+200D), which some
// scripts and emoji need and which move nothing, stay as they are.

const RAW_BYTE = /[\uEF80-\uEFFF]/;
const RAW_BYTES = /[\uEF80-\uEFFF]/g;
const FIRST = 0xef80;

const HIDDEN = /(?![\u200C\u200D])[\p{Cf}\p{Cc}]/u;
const HIDDEN_ALL = /(?![\u200C\u200D])[\p{Cf}\p{Cc}]/gu;

/**
 * A character as displayText writes it out ("\xFF", "\u200E", "\u{E0001}"),
 * as the source of a pattern: one unit that is never cut or broken.
 */
export const WRITTEN_OUT_PATTERN = String.raw`\\x[0-9A-F]{2}|\\u\{[0-9A-F]+\}|\\u[0-9A-F]{4}`;

/** True when `text` holds bytes of a name that are not valid text. */
export function hasRawBytes(text: string): boolean {
  return RAW_BYTE.test(text);
}

/** True when `text` holds invisible formatting characters (see above). */
export function hasHiddenCharacters(text: string): boolean {
  return HIDDEN.test(text);
}

/** The translation keys of the marks a name or path carries, in this order: not valid text, invisible characters. */
export function nameMarks(text: string): string[] {
  const marks: string[] = [];
  if (hasRawBytes(text)) marks.push("files.notValidText");
  if (hasHiddenCharacters(text)) marks.push("files.hiddenCharacters");
  return marks;
}

/**
 * `text` as shown: each byte that is not valid text written as "\xHH", each
 * invisible formatting character as "\uHHHH" (or "\u{HHHHH}" beyond U+FFFF).
 */
export function displayText(text: string): string {
  let shown = text;
  if (RAW_BYTE.test(shown)) {
    shown = shown.replace(RAW_BYTES, (c) => {
      const byte = c.charCodeAt(0) - FIRST + 0x80;
      return `\\x${byte.toString(16).toUpperCase()}`;
    });
  }
  if (HIDDEN.test(shown)) {
    shown = shown.replace(HIDDEN_ALL, (c) => {
      const code = (c.codePointAt(0) ?? 0).toString(16).toUpperCase();
      return code.length > 4 ? `\\u{${code}}` : `\\u${code.padStart(4, "0")}`;
    });
  }
  return shown;
}

/**
 * A path (already shown as displayText) for a sentence of plain text, such
 * as a tooltip: set apart left to right (LEFT-TO-RIGHT ISOLATE ... POP
 * DIRECTIONAL ISOLATE), so that a right-to-left sentence around it neither
 * reorders its components nor moves its leading separator. Paths in the
 * page's own markup are set apart by their element (PathPieces, PathText).
 */
export function isolatedPath(shown: string): string {
  return `\u2066${shown}\u2069`;
}

/**
 * A name (already shown as displayText) for a sentence of plain text, such
 * as a notification or a control's label: set apart in its own direction
 * (FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE), so that a Hebrew name
 * in an English sentence, or a name ending in digits in an Arabic one,
 * neither takes the sentence's words into its run nor is broken by them.
 * Names in the page's own markup are set apart by a `bdi` element.
 */
export function isolatedName(shown: string): string {
  return `\u2068${shown}\u2069`;
}
