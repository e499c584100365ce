import { describe, expect, it } from "vitest";

import { settingsAddresses } from "./links";

describe("settingsAddresses", () => {
  it("builds the review, support, terms and privacy addresses", () => {
    expect(
      settingsAddresses({
        storePage: "https://store.example/app/tessarine",
        supportMailbox: "help@example.com",
        webSite: "https://example.com/",
      }),
    ).toEqual({
      store: "https://store.example/app/tessarine",
      review: "https://store.example/app/tessarine?action=write-review",
      support: "mailto:help@example.com?subject=Tessarine%20support",
      terms: "https://example.com/terms/",
      privacy: "https://example.com/privacy/",
    });
  });

  it("leaves every address empty that is not configured", () => {
    expect(settingsAddresses({ storePage: "", supportMailbox: "", webSite: "" })).toEqual({
      store: "",
      review: "",
      support: "",
      terms: "",
      privacy: "",
    });
  });
});
