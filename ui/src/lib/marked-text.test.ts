import { describe, expect, it } from "vitest";

import { sentencePieces } from "./marked-text";

const SLOT = "\u0001";

describe("sentencePieces", () => {
  it.each([
    {
      name: "a mark at the end and a slot at the start",
      sentence: `${SLOT} was probably deleted, <back>go back</back>`,
      want: [{ kind: "slot" }, { kind: "text", text: " was probably deleted, " }, { kind: "marked", text: "go back" }],
    },
    {
      name: "a slot inside the sentence",
      sentence: `ربما حُذف ${SLOT} أو، <back>ارجع</back>`,
      want: [{ kind: "text", text: "ربما حُذف " }, { kind: "slot" }, { kind: "text", text: " أو، " }, { kind: "marked", text: "ارجع" }],
    },
    {
      name: "text after the mark",
      sentence: `<back>Back</back> to ${SLOT}.`,
      want: [{ kind: "marked", text: "Back" }, { kind: "text", text: " to " }, { kind: "slot" }, { kind: "text", text: "." }],
    },
    { name: "no mark", sentence: `${SLOT} is gone`, want: [{ kind: "slot" }, { kind: "text", text: " is gone" }] },
    { name: "a mark never closed", sentence: "a <back>b", want: [{ kind: "text", text: "a <back>b" }] },
  ])("$name", ({ sentence, want }) => {
    expect(sentencePieces(sentence, "back", SLOT)).toEqual(want);
  });
});
