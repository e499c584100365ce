import { describe, expect, it } from "vitest";

import { fitsInLines, shortenPathMiddle, splitPathTail } from "./path-tail";

describe("splitPathTail", () => {
  it.each([
    ["/home/ann/Pictures", "/", "/home/ann/", "Pictures"],
    ["/home", "/", "/", "home"],
    ["/home/ann/", "/", "/home/", "ann/"],
    ["/", "/", "", "/"],
    ["notes", "/", "", "notes"],
    ["", "/", "", ""],
    ["C:\\Users\\ann", "\\", "C:\\Users\\", "ann"],
    ["C:\\", "\\", "", "C:\\"],
    ["\\\\server\\share\\dir\\\\", "\\", "\\\\server\\share\\", "dir\\\\"],
    // "\" is an ordinary character in a POSIX path.
    ["/tmp/a\\b", "/", "/tmp/", "a\\b"],
  ])("%s", (path, separator, head, tail) => {
    expect(splitPathTail(path, separator)).toEqual({ head, tail });
    expect(head + tail).toBe(path);
  });
});

describe("shortenPathMiddle", () => {
  const within = (n: number) => (text: string) => text.length <= n;
  it.each([
    ["fits whole", "/home/ann/Pictures", 18, "/home/ann/Pictures"],
    ["cuts the head, keeps the last component", "/home/ann/Pictures", 14, "/home…Pictures"],
    ["down to the ellipsis alone before it", "/home/ann/Pictures", 9, "…Pictures"],
    ["a last component longer than the room: left to the caller", "/home/ann/Pictures", 5, "…Pictures"],
    ["a path that is all last component", "Pictures-of-the-lake", 10, "…Pictures-of-the-lake"],
    ["Windows separators", "C:\\Users\\ann\\Desktop", 15, "C:\\User…Desktop"],
  ])("%s", (_name, path, room, shown) => {
    expect(shortenPathMiddle(path, path.includes("\\") ? "\\" : "/", within(room))).toBe(shown);
  });
});

describe("fitsInLines", () => {
  const within = (n: number) => (text: string) => Array.from(text).length <= n;
  it.each([
    ["one line", "abcdef", 1, 6, true],
    ["one line too many", "abcdef", 1, 5, false],
    ["two full lines", "abcdefghij", 2, 5, true],
    ["one character over two lines", "abcdefghijk", 2, 5, false],
    ["the empty text", "", 1, 3, true],
    ["a line holds one character even when none fits", "ab", 2, 0, true],
    ["characters, not code units", "😀😀😀😀", 2, 2, true],
  ])("%s", (_name, text, lines, room, fits) => {
    expect(fitsInLines(text, lines, within(room))).toBe(fits);
  });

  it("with shortenPathMiddle, keeps a path to two lines", () => {
    const path = "/home/ann/Projects/archive/2024/very-long-folder-name";
    const shown = shortenPathMiddle(path, "/", (text) => fitsInLines(text, 2, within(20)));
    expect(shown).toBe("/home/ann/Projects…very-long-folder-name");
    expect(Array.from(shown)).toHaveLength(40);
  });
});
