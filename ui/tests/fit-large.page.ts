// Every screen in each of the 14 languages at 1920 × 1200; see
// tests/harness/fit.ts for what is checked. The same at 700 × 560: tests/fit.page.ts.
import { afterEach, describe, it } from "vitest";

import { LANGUAGE_CODES } from "../src/i18n/languages";
import type { TestApp } from "./harness/app";
import { surveyScreens } from "./harness/fit";

let app: TestApp | undefined;
afterEach(async () => {
  await app?.close();
});

describe("every screen fits in every language at 1920 × 1200", { timeout: 360_000 }, () => {
  it.each(LANGUAGE_CODES)("%s", async (code) => {
    await surveyScreens(code, { width: 1920, height: 1200 }, (started) => (app = started));
  });
});
