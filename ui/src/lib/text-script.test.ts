import { describe, expect, it } from "vitest";

import { narrowCharacterUnits, needsShaping, textDirection } from "./text-script";

describe("textDirection", () => {
  it.each([
    ["مستندات عربية", "rtl"],
    ["מסמכים", "rtl"],
    // The first letter decides; digits and punctuation are passed over.
    ["2024 تقرير.pdf", "rtl"],
    ["_[مستندات]", "rtl"],
    ["Report تقرير", "ltr"],
    ["A_really_long_file_name.bin", "ltr"],
    ["その他のファイル", "ltr"],
    ["Документы", "ltr"],
    ["2024.tar", "ltr"],
    ["", "ltr"],
  ])("%s reads %s", (text, direction) => {
    expect(textDirection(text)).toBe(direction);
  });
});

describe("needsShaping", () => {
  it.each([
    ["مستندات", true],
    ["photos مستندات", true],
    ["מסמכים", true],
    ["दस्तावेज़", true],
    ["Dokumente Äß", false],
    ["その他のファイル", false],
    ["Документы", false],
  ])("%s: %s", (text, shaped) => {
    expect(needsShaping(text)).toBe(shaped);
  });
});

describe("narrowCharacterUnits", () => {
  it.each([
    ["Other files", 11],
    ["その他のファイル", 16],
    ["기타 파일", 9],
    ["ＡＢ", 4],
    ["مستندات", 7],
  ])("%s takes %d", (text, units) => {
    expect(narrowCharacterUnits(text)).toBe(units);
  });
});
