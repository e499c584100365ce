// Every screen in each of the 14 languages at the window's smallest size, 700 × 560; see
// tests/harness/fit.ts for what is checked. The same at 1920 × 1200: tests/fit-large.page.ts.
import { afterEach, describe, it } from "vitest";

import { LANGUAGE_CODES } from "../src/i18n/languages";
import type { TestApp } from "./harness/app";
import { surveyScreens } from "./harness/fit";

let app: TestApp | undefined;
afterEach(async () => {
  await app?.close();
});

describe("every screen fits in every language at 700 × 560", { timeout: 360_000 }, () => {
  it.each(LANGUAGE_CODES)("%s", async (code) => {
    await surveyScreens(code, { width: 700, height: 560 }, (started) => (app = started));
  });
});
