// Names and paths as the native side sends them: the text of a name that is
// valid UTF-8 as it is, and each byte of one that is not as one character of
// the private-use block U+EF80..U+EFFF (byte 0x80 + k is U+EF80 + k). The page
// compares, joins and sends back paths in that form, which names exactly the
// item on disk; only what is shown to the user is turned into something
// legible here.

const RAW_BYTE = /[\uEF80-\uEFFF]/;
const RAW_BYTES = /[\uEF80-\uEFFF]/g;
const FIRST = 0xef80;

/** True when `text` holds bytes of a name that are not valid text. */
export function hasRawBytes(text: string): boolean {
  return RAW_BYTE.test(text);
}

/** `text` as shown: each byte that is not valid text written as "\xHH". */
export function displayText(text: string): string {
  if (!RAW_BYTE.test(text)) return text;
  return text.replace(RAW_BYTES, (c) => {
    const byte = c.charCodeAt(0) - FIRST + 0x80;
    return `\\x${byte.toString(16).toUpperCase()}`;
  });
}
