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
  // piece, as drawn (soft hyphens shown as "~", no-break spaces as "_")
  ["/ann", "/~a~n~n"],
  ["/Côte d'Azur", "/~C~ô~t~e~_~d~'~A~z~u~r"],
  ["/e\u0301t\u00e9", "/~e\u0301~t~\u00e9"],
  ["/👩‍👩‍👧 photos", "/~👩‍👩‍👧~_~p~h~o~t~o~s"],
  ["/مستندات", "/~م~س~ت~ن~د~ا~ت"],
])("breakablePiece(%s): a long piece breaks only between whole characters, never at a space", (piece, drawn) => {
  const shown = breakablePiece(piece);
  expect(shown.replaceAll("\u00ad", "~").replaceAll("\u00a0", "_")).toBe(drawn);
  expect(piecesText(shown)).toBe(piece);
});
