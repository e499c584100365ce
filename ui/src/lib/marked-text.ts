// A translated sentence with one part marked as a control (`<tag>…</tag>`)
// and one placeholder for text from outside. Pure.

export type SentencePiece = { kind: "text"; text: string } | { kind: "marked"; text: string } | { kind: "slot" };

/**
 * The pieces of `sentence` in reading order: plain text, the part between
 * `<tag>` and `</tag>` (at most one), and the place of each `slot`. The
 * sentence is split before the outside text goes in, so a name that looks
 * like a mark stays text. A sentence without the mark is all text.
 */
export function sentencePieces(sentence: string, tag: string, slot: string): SentencePiece[] {
  const open = `<${tag}>`;
  const close = `</${tag}>`;
  const start = sentence.indexOf(open);
  const end = start < 0 ? -1 : sentence.indexOf(close, start + open.length);
  const parts: { text: string; marked: boolean }[] =
    end < 0
      ? [{ text: sentence, marked: false }]
      : [
          { text: sentence.slice(0, start), marked: false },
          { text: sentence.slice(start + open.length, end), marked: true },
          { text: sentence.slice(end + close.length), marked: false },
        ];
  const pieces: SentencePiece[] = [];
  for (const part of parts) {
    if (part.marked) {
      pieces.push({ kind: "marked", text: part.text });
      continue;
    }
    part.text.split(slot).forEach((text, i) => {
      if (i > 0) pieces.push({ kind: "slot" });
      if (text !== "") pieces.push({ kind: "text", text });
    });
  }
  return pieces;
}
