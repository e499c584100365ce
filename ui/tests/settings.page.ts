import { afterEach, describe, expect, it } from "vitest";

import { TestApp, artifactPath } from "./harness/app";

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function openSettings(options: { sandboxed?: boolean; colorScheme?: "light" | "dark"; bridge?: boolean } = {}) {
  app = await TestApp.start({ colorScheme: options.colorScheme, reducedMotion: "reduce" });
  app.answer("set_app_theme", null);
  app.answer("update_settings_menu", null);
  app.answer("is_sandboxed", options.sandboxed ?? false);
  app.answer("plugin:window|hide", null);
  const win = await app.open({ label: "settings", path: "/index.html?settings", bridge: options.bridge });
  win.page.setDefaultTimeout(8_000);
  await win.page.getByRole("button", { name: "Done" }).waitFor();
  return win;
}

// Each test starts a browser and the page; a loaded machine can take long for that.
describe("settings page", { timeout: 60_000 }, () => {
  it("shows the preferences, the app and legal rows, and version 1.0.2; rows without an address are TODO", async () => {
    const win = await openSettings();
    const page = win.page;
    await app.waitForCall("is_sandboxed");
    expect(await page.getByRole("heading").allTextContents()).toEqual(["Preferences", "App", "Legal"]);
    expect(await page.getByRole("combobox", { name: "Language" }).inputValue()).toBe("en");
    expect(await page.locator("#settings-language option").count()).toBe(14);
    expect(await page.locator(".settings-version").textContent()).toBe("Version 1.0.2");
    // No title bar inside the application (the window has its own).
    expect(await page.locator(".settings-browser-title").count()).toBe(0);
    // Outside a store sandbox there is no Rate row.
    expect(await page.getByText("Rate the app").count()).toBe(0);
    for (const name of ["Share app", "Contact support", "Terms of Service", "Privacy Policy"]) {
      const row = page.getByRole("button", { name: new RegExp(`^${name}`) });
      expect(await row.isDisabled(), name).toBe(true);
      expect(await row.locator(".settings-pending").textContent(), name).toBe("TODO");
    }
    expect(app.callsOf("is_sandboxed")).toHaveLength(1);
    expect(await win.problems()).toEqual([]);
  });

  it("shows Rate the app in a store sandbox", async () => {
    const win = await openSettings({ sandboxed: true });
    await expect.poll(() => win.page.getByText("Rate the app").count()).toBe(1);
  });

  it("hides its window on Done and on Escape", async () => {
    const win = await openSettings();
    await win.page.getByRole("button", { name: "Done" }).click();
    await app.waitForCall("plugin:window|hide", 1);
    await win.page.keyboard.press("Escape");
    await app.waitForCall("plugin:window|hide", 2);
    expect(app.callsOf("plugin:window|hide").every((c) => c.label === "settings")).toBe(true);
  });

  it.each(["light", "dark"] as const)("marks the %s theme in force and switches to the other", async (scheme) => {
    const win = await openSettings({ colorScheme: scheme });
    const group = win.page.getByRole("group", { name: "Theme" });
    const pressed = () => group.locator('[aria-pressed="true"]').textContent();
    expect(await pressed()).toBe(scheme === "light" ? "Light" : "Dark");
    await win.page.screenshot({ path: artifactPath(`settings-page-${scheme}.png`) });
    const other = scheme === "light" ? "Dark" : "Light";
    await group.getByRole("button", { name: other }).click();
    await expect.poll(pressed).toBe(other);
    expect(await win.page.evaluate(() => document.documentElement.dataset.theme)).toBe(other.toLowerCase());
  });

  it("has a title bar in development mode", async () => {
    const win = await openSettings({ bridge: false });
    expect(await win.page.locator(".settings-browser-title").textContent()).toBe("Settings");
  });
});
