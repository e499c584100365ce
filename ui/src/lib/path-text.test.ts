import { describe, expect, it } from "vitest";

import { displayText, hasRawBytes } from "./path-text";

describe("displayText", () => {
  it.each([
    ["a valid name stays", "notes.txt", "notes.txt", false],
    ["U+FFFD is a character like others", "bad\uFFFD\uFFFDname", "bad\uFFFD\uFFFDname", false],
    ["bytes 0xFF 0xFE", "bad\uEFFF\uEFFEname", "bad\\xFF\\xFEname", true],
    ["a Latin-1 name", "lat1_\uEFE9t\uEFE9", "lat1_\\xE9t\\xE9", true],
    ["the block's ends", "\uEF80/\uEFFF", "\\x80/\\xFF", true],
    ["its neighbours", "\uEF7F\uF000", "\uEF7F\uF000", false],
    ["a whole path", "/home/ann/\uEFC3x", "/home/ann/\\xC3x", true],
  ])("%s", (_what, text, shown, raw) => {
    expect(displayText(text)).toBe(shown);
    expect(hasRawBytes(text)).toBe(raw);
  });

  it("keeps look-alike names apart", () => {
    expect(displayText("bad\uEFFF\uEFFEname")).not.toBe(displayText("bad\uFFFD\uFFFDname"));
  });
});
