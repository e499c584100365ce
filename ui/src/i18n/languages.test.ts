import { describe, expect, it } from "vitest";

import { LANGUAGES, chooseLanguage, directionOf, normalizeLanguage } from "./languages";

describe("normalizeLanguage", () => {
  it.each([
    ["zh-TW", "zh-Hans"],
    ["zh-Hant", "zh-Hans"],
    ["zh-hans", "zh-Hans"],
    ["be-BY", "ru"],
    ["pt-PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["PT-br", "pt-BR"],
    ["en_GB", "en"],
    ["fr_CA", "fr"],
    ["de-AT", "de"],
    ["uk-UA", "uk"],
    ["ar", "ar"],
    ["nl-NL", "en"],
    ["garbage", "en"],
    ["", "en"],
  ])("%s → %s", (tag, code) => {
    expect(normalizeLanguage(tag)).toBe(code);
  });

  it("replaces only the first underscore", () => {
    // "zh_hant_tw" → "zh-hant_tw": not a code, base "zh".
    expect(normalizeLanguage("zh_hant_tw")).toBe("zh-Hans");
    expect(normalizeLanguage("de_x_y")).toBe("de");
  });

  it("answers every supported code as itself", () => {
    expect(LANGUAGES).toHaveLength(14);
    for (const { code } of LANGUAGES) expect(normalizeLanguage(code)).toBe(code);
  });
});

describe("chooseLanguage", () => {
  it.each([
    { name: "stored choice wins", stored: "de", preferred: ["fr-FR", "en-US"], single: "fr-FR", want: "de" },
    { name: "first preferred decides", stored: null, preferred: ["nl-NL", "de-DE"], single: "nl-NL", want: "en" },
    { name: "zh-TW", stored: null, preferred: ["zh-TW"], single: "zh-TW", want: "zh-Hans" },
    { name: "empty stored value is skipped", stored: "", preferred: ["de-DE"], single: "de-DE", want: "de" },
    { name: "unsupported stored value gives English", stored: "xx", preferred: ["de-DE"], single: "de-DE", want: "en" },
    { name: "stored pt normalised", stored: "pt", preferred: [], single: undefined, want: "pt-BR" },
    { name: "single preferred only", stored: null, preferred: [], single: "ko-KR", want: "ko" },
    { name: "no candidate", stored: null, preferred: [], single: undefined, want: "en" },
  ])("$name", ({ stored, preferred, single, want }) => {
    expect(chooseLanguage(stored, preferred, single)).toBe(want);
  });
});

it("writes only Arabic right to left", () => {
  expect(LANGUAGES.filter((l) => directionOf(l.code) === "rtl").map((l) => l.code)).toEqual(["ar"]);
});
