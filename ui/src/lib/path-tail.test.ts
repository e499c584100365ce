import { describe, expect, it } from "vitest";

import { cutInMiddle, shortenPathComponents, shortenPathMiddle, splitPathTail } from "./path-tail";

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

describe("shortenPathComponents", () => {
  const within = (n: number) => (text: string) => text.length <= n;
  it.each([
    ["fits whole", "/home/ann/Pictures", 18, "/home/ann/Pictures"],
    ["drops whole components after the ones that fit", "/home/ann/Photos/Côte d'Azur/2024", 22, "/home/ann/…/2024"],
    ["keeps as many leading components as fit", "/home/ann/Photos/Côte d'Azur/2024", 27, "/home/ann/Photos/…/2024"],
    ["the root alone before the ellipsis", "/home/ann/Pictures", 12, "/…/Pictures"],
    ["not even that: the last component cut in its middle", "/home/ann/Pictures", 10, "/…/Pic…res"],
    ["a path of one component below the root: cut in its middle", "/Pictures-of-the-lake", 10, "/Pict…lake"],
    ["bytes written out are never cut", "/tmp/" + "\\xFF".repeat(250), 20, "/…/\\xFF\\xFF…\\xFF\\xFF"],
    ["nothing of the last component fits", "/home/ann/Pictures", 4, "/…/…"],
    ["Windows separators", "C:\\Users\\ann\\Desktop", 18, "C:\\Users\\…\\Desktop"],
  ])("%s", (_name, path, room, shown) => {
    expect(shortenPathComponents(path, /^[A-Z]:/.test(path) ? "\\" : "/", within(room))).toBe(shown);
  });
});

describe("cutInMiddle", () => {
  const within = (n: number) => (text: string) => text.length <= n;
  it.each([
    ["fits whole", "archive", 7, "archive"],
    ["half from each end", "archive-2024", 7, "arc…024"],
    ["an odd count keeps one more at the start", "archive-2024", 6, "arc…24"],
    ["graphemes stay whole", "e\u0301e\u0301e\u0301e\u0301", 5, "e\u0301…e\u0301"],
    ["the ellipsis alone", "archive", 1, "…"],
  ])("%s", (_name, text, room, shown) => {
    expect(cutInMiddle(text, within(room))).toBe(shown);
  });
});
