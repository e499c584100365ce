import { expect, it } from "vitest";

import { pathPieces } from "./PathPieces";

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
