import { describe, expect, it } from "vitest";

import { displayText, hasHiddenCharacters, hasRawBytes, nameMarks } from "./path-text";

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

  it.each([
    ["a right-to-left override", "\u202Egnp.exe", "\\u202Egnp.exe"],
    ["marks and isolates", "a\u200Fb\u2066c\u2069\u061C", "a\\u200Fb\\u2066c\\u2069\\u061C"],
    ["zero-width space, word joiner, byte-order mark", "x\u200By\u2060z\uFEFF", "x\\u200By\\u2060z\\uFEFF"],
    ["a soft hyphen", "pay\u00ADroll", "pay\\u00ADroll"],
    ["a tag character beyond U+FFFF", "flag\u{E0041}", "flag\\u{E0041}"],
    ["with a byte that is not text", "\uEFFF\u202E", "\\xFF\\u202E"],
    ["a newline, a tab and escape", "two\nlines\tand\u001B", "two\\u000Alines\\u0009and\\u001B"],
  ])("shows invisible characters: %s", (_what, text, shown) => {
    expect(displayText(text)).toBe(shown);
    expect(hasHiddenCharacters(text)).toBe(true);
    expect(nameMarks(text)).toContain("files.hiddenCharacters");
  });

  it.each([
    ["joiners that scripts and emoji need", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u{1F469}\u200D\u{1F4BB}"],
    ["right-to-left letters alone", "\u05E9\u05DC\u05D5\u05DD.txt"],
    ["ordinary text", "notes.txt"],
  ])("leaves visible text as it is: %s", (_what, text) => {
    expect(displayText(text)).toBe(text);
    expect(nameMarks(text)).toEqual([]);
  });

  it("names each mark a path carries, not valid text first", () => {
    expect(nameMarks("/a/\uEF80\u202E")).toEqual(["files.notValidText", "files.hiddenCharacters"]);
    expect(nameMarks("/a/\uEF80")).toEqual(["files.notValidText"]);
  });

  it("keeps look-alike names apart", () => {
    expect(displayText("bad\uEFFF\uEFFEname")).not.toBe(displayText("bad\uFFFD\uFFFDname"));
  });
});
