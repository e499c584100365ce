import { describe, expect, it } from "vitest";
import { createPageErrorReporter, describePageError, parseStackFrames } from "./page-errors";

const HOST = "tessarine://localhost/";

describe("parseStackFrames", () => {
  it.each([
    [`at render (${HOST}assets/main:12:345)`, { function: "render", file: `${HOST}assets/main`, line: 12 }],
    [`at ${HOST}assets/main:7:9`, { function: "?", file: `${HOST}assets/main`, line: 7 }],
    [`at new Chart (${HOST}assets/main:3:1)`, { function: "new Chart", file: `${HOST}assets/main`, line: 3 }],
    [`render@${HOST}assets/main:12:345`, { function: "render", file: `${HOST}assets/main`, line: 12 }],
    ["  AT f (assets/main:5)  ", { function: "f", file: "assets/main", line: 5 }],
    ["at g (assets/main:0:4)", { function: "g", file: "assets/main", line: null }],
  ])("%s", (line, frame) => {
    expect(parseStackFrames(line)).toEqual([frame]);
  });

  it("skips lines without a line number, the header among them", () => {
    const stack = ["TypeError: x is undefined", "at async all (index 0)", "at h (assets/main:9:1)"].join("\n");
    expect(parseStackFrames(stack)).toEqual([{ function: "h", file: "assets/main", line: 9 }]);
  });

  it("reads only the first 40 lines", () => {
    const lines = Array.from({ length: 45 }, (_, i) => `at f${i} (assets/main:${i + 1}:1)`);
    const frames = parseStackFrames(lines.join("\n"));
    expect(frames).toHaveLength(40);
    expect(frames[39].function).toBe("f39");
  });
});

describe("describePageError", () => {
  it("an error object gives its name, message and frames", () => {
    const error = new RangeError("too far");
    error.stack = "RangeError: too far\n    at walk (assets/main:3:4)";
    expect(describePageError(error, "error")).toEqual({
      source: "webview",
      kind: "RangeError",
      message: "too far",
      frames: [{ function: "walk", file: "assets/main", line: 3 }],
      handled: false,
    });
  });

  it.each([
    ["a text", "text", "string", "text"],
    ["undefined", undefined, "undefined", "unhandled rejection"],
    ["null", null, "object", "unhandled rejection"],
    ["an object", { a: 1 }, "object", "[object Object]"],
    ["a number", 4, "number", "4"],
    ["an object without a text form", Object.create(null), "object", "[object Object]"],
  ])("%s", (_name, value, kind, message) => {
    expect(describePageError(value, "unhandled rejection")).toMatchObject({ kind, message, frames: [] });
  });
});

describe("createPageErrorReporter", () => {
  it("reports each distinct error once and ten at most", () => {
    const sent: Record<string, unknown>[] = [];
    const report = createPageErrorReporter({ track: (_name, properties = {}) => sent.push(properties) });
    for (let i = 0; i < 3; i++) report(new TypeError("x is undefined"), "error");
    for (let i = 0; i < 12; i++) report(`failure ${i}`, "unhandled rejection");
    expect(sent).toHaveLength(10);
    expect(sent[0]).toMatchObject({ kind: "TypeError", message: "x is undefined" });
    expect(sent[9]).toMatchObject({ kind: "string", message: "failure 8" });
  });

  it("never throws, also when sending does", () => {
    const report = createPageErrorReporter({
      track: () => {
        throw new Error("transport gone");
      },
    });
    expect(() => report(new Error("x"), "error")).not.toThrow();
  });
});
