import { expect, it } from "vitest";

import { breakablePiece, pathPieces, piecesText } from "./PathPieces";

it.each([
  ["/home/ann/tmp", "/", ["/home", "/ann", "/tmp"]],
  ["/", "/", ["/"]],
  ["/home/ann/", "/", ["/home", "/ann", "/"]],
  ["C:\\Users\\ann", "\\", ["C:", "\\Users", "\\ann"]],
  ["C:\\", "\\", ["C:", "\\"]],
  ["notes", "/", ["notes"]],
])("pathPieces(%s)", (path, separator, want) => {
  expect(pathPieces(path, separator)).toEqual(want);
  expect(pathPieces(path, separator).join("")).toBe(path);
});

it.each([
  // piece, as drawn (soft hyphens shown as "~") where a line holds 6 characters
  ["/ann", "/ann"],
  ["/Côte d'Azur", "/Côte d'Azur"],
  ["/Sauvegardes et exports", "/~S~a~u~v~e~g~a~r~d~e~s et e~x~p~o~r~t~s"],
  ["/e\u0301t\u00e9 photographies", "/e\u0301t\u00e9 p~h~o~t~o~g~r~a~p~h~i~e~s"],
  ["/👩‍👩‍👧 photographies", "/👩‍👩‍👧 p~h~o~t~o~g~r~a~p~h~i~e~s"],
  // Inside a word, first where it already ends a part of itself, then
  // between characters, but never between two joining letters.
  ["/report-2024-final", "/~r~e~p~o~r~t~-~2024-~final"],
  ["/مستندات عربية", "/~مستندات عربية"],
  ["/تقرير_المبيعات_2024", "/~تقرير_~المبيعات~_~2024"],
  ["/sales_تقريرالمبيعات", "/~sales_~تقريرالمبيعات"],
  ["/ab\\xFF\\xFF\\xFFcd", "/~ab~\\xFF~\\xFF~\\xFF~cd"],
  ["/a  b", "/a  b"],
])("breakablePiece(%s): a long piece breaks at its spaces, and between whole characters only in a word longer than a line", (piece, drawn) => {
  const shown = breakablePiece(piece, (word) => Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(word)).length <= 6);
  expect(shown.replaceAll("\u00ad", "~")).toBe(drawn);
  expect(piecesText(shown)).toBe(piece);
});
