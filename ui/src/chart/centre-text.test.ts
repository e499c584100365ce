import { describe, expect, it } from "vitest";

import { CENTRE_NAME_PX, CENTRE_SIZE_PX, SMALLEST_TEXT_PX, fitCentreTexts, shortenToFit } from "./centre-text";

// Every character half an em wide.
const measure = (text: string, px: number) => Array.from(text).length * px * 0.5;

describe("fitCentreTexts", () => {
  it("keeps both lines at full size in a roomy disc", () => {
    expect(fitCentreTexts(200, "/home/ann", "25.38 GB", measure, measure, true, "/")).toEqual({
      name: "/home/ann",
      namePx: CENTRE_NAME_PX,
      sizePx: CENTRE_SIZE_PX,
    });
  });

  it("shrinks the size until it fits the disc where it stands", () => {
    // "٢٤٫٥١ غ.ب": 9 characters. In a disc of 44 px (40 px of room) the size
    // at 18 px would be 81 px wide against 2·√(40² − 25.2²) = 62 px of room
    // (its lower edge stands 1.4 em below the centre); at 16 px 72 against
    // 65.6; at 15 px 67.5 against 68.1.
    const fit = fitCentreTexts(44, "x", "٢٤٫٥١ غ.ب", measure, measure, false, "/");
    expect(fit.sizePx).toBe(15);
  });

  it("leaves the size out where not even the smallest fits", () => {
    expect(fitCentreTexts(20, "x", "123456789 GB", measure, measure, false, "/").sizePx).toBeNull();
  });

  it("shortens a long path in its middle at the smallest name size", () => {
    const fit = fitCentreTexts(60, "/home/ann/Projects/very/deep/folder", "1 GB", measure, measure, true, "/");
    expect(fit.namePx).toBe(11);
    expect(fit.name).toMatch(/^\/home\/.*…folder$/);
  });

  it.each([20, 44, 60, 120, 300])("never draws a line below the page's smallest text in a disc of %d px", (radius) => {
    const long = "/home/ann/Documents/Projects/2024/clients/north-east-region/quarterly-reports/archive";
    const fit = fitCentreTexts(radius, long, "123,456.78 GB", measure, measure, true, "/");
    expect(fit.namePx).toBeGreaterThanOrEqual(SMALLEST_TEXT_PX);
    if (fit.sizePx !== null) expect(fit.sizePx).toBeGreaterThanOrEqual(SMALLEST_TEXT_PX);
    // What is shown fits where it stands.
    expect(measure(fit.name, fit.namePx)).toBeLessThanOrEqual(2 * (radius - 4));
  });

  it("cuts any other name at its end", () => {
    const fit = fitCentreTexts(40, "A_really_long_folder_name_that_goes_on", "1 GB", measure, measure, false, "/");
    expect(fit.name).toMatch(/^A_really.*…$/);
  });
});

describe("shortenToFit", () => {
  const fitsIn = (n: number) => (text: string) => Array.from(text).length <= n;
  it.each([
    ["/home/ann/Projects", true, 30, "/home/ann/Projects"],
    ["/home/ann/Projects", true, 14, "/home…Projects"],
    ["/home/ann/Projects", true, 6, "…Proj…"],
    ["Projects", false, 5, "Proj…"],
    ["مستندات عربية", false, 6, "مستند…"],
    ["😀😀😀😀", false, 3, "😀😀…"],
    ["Projects", false, 0, ""],
  ])("%s (path: %s) in %d characters: %s", (text, isPath, n, shown) => {
    expect(shortenToFit(text, fitsIn(n), isPath, "/")).toBe(shown);
  });
});
