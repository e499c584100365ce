import { afterEach, describe, expect, it } from "vitest";

import { TestApp, artifactPath, type TestWindow } from "./harness/app";

let app: TestApp;
afterEach(async () => {
  await app?.close();
});

async function start(options: Parameters<typeof TestApp.start>[0] = {}) {
  app = await TestApp.start(options);
  app.answer("set_app_theme", null);
  app.answer("update_settings_menu", null);
  app.answer("open_settings", null);
}

const html = (win: TestWindow) =>
  win.page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    theme: document.documentElement.dataset.theme,
    background: getComputedStyle(document.body).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));

describe("language", () => {
  it("follows the first preferred language, and a stored choice before it", async () => {
    await start({ locale: "de-DE" });
    const plain = await app.open();
    expect((await html(plain)).lang).toBe("de");
    // Nothing is written by the choice at start.
    expect(await plain.page.evaluate(() => localStorage.getItem("i18nextLng"))).toBeNull();
    const stored = await app.open({ label: "other", storage: { i18nextLng: "pt" } });
    expect((await html(stored)).lang).toBe("pt-BR");
    // A stored value is normalised for use but not rewritten.
    expect(await stored.page.evaluate(() => localStorage.getItem("i18nextLng"))).toBe("pt");
  });

  it("switches the other window through preferences-changed and stores the choice", async () => {
    await start();
    const main = await app.open();
    const settings = await app.open({ label: "settings", path: "/index.html?settings" });
    await expect.poll(() => app.listenerCount("preferences-changed")).toBe(2);
    const menuCalls = app.callsOf("update_settings_menu").length;

    await settings.page.getByRole("combobox", { name: "Language" }).selectOption("ar");
    await expect.poll(async () => (await html(main)).lang).toBe("ar");
    expect(await html(main)).toMatchObject({ dir: "rtl" });
    expect(await html(settings)).toMatchObject({ lang: "ar", dir: "rtl" });
    expect(app.callsOf("plugin:event|emit").map((c) => c.args)).toEqual([
      { event: "preferences-changed", payload: { language: "ar" } },
    ]);
    // The settings window stored it; another page sees local storage change
    // a moment later (it reaches each page's process on its own).
    await expect.poll(() => main.page.evaluate(() => localStorage.getItem("i18nextLng"))).toBe("ar");
    // Both windows send the menu texts again after the switch.
    await expect.poll(() => app.callsOf("update_settings_menu").length).toBeGreaterThanOrEqual(menuCalls + 2);
    expect(app.callsOf("update_settings_menu")[0].args).toEqual({
      title: "Settings",
      menuTitle: "Settings…",
      updatesTitle: "Check for updates…",
      menuTexts: { edit: "Edit", help: "Help", undo: "Undo", redo: "Redo", cut: "Cut", copy: "Copy", paste: "Paste", selectAll: "Select All" },
      direction: "ltr",
    });
    expect(app.callsOf("update_settings_menu").at(-1)!.args).toEqual({
      title: "الإعدادات",
      menuTitle: "الإعدادات…",
      updatesTitle: "التحقق من وجود تحديثات…",
      menuTexts: {
        edit: "تحرير",
        help: "مساعدة",
        undo: "تراجع",
        redo: "إعادة",
        cut: "قص",
        copy: "نسخ",
        paste: "لصق",
        selectAll: "تحديد الكل",
      },
      // The native menu bar is mirrored with the page.
      direction: "rtl",
    });

    // The settings page now speaks Arabic: its language list is named "اللغة".
    await settings.page.getByRole("combobox", { name: "اللغة" }).selectOption("de");
    await expect.poll(async () => (await html(main)).dir).toBe("ltr");
    expect((await html(main)).lang).toBe("de");
    await expect.poll(() => app.callsOf("update_settings_menu").at(-1)!.args.direction).toBe("ltr");
    expect(await main.problems()).toEqual([]);
    expect(await settings.problems()).toEqual([]);
  });

  it("takes a language from the event alone, normalised", async () => {
    await start();
    const main = await app.open();
    await expect.poll(() => app.listenerCount("preferences-changed")).toBe(1);
    await app.emit("preferences-changed", { language: "zh_TW" });
    await expect.poll(async () => (await html(main)).lang).toBe("zh-Hans");
    await app.emit("preferences-changed", { language: "" });
    await app.emit("preferences-changed", { other: 1 });
    expect((await html(main)).lang).toBe("zh-Hans");
  });
});

describe("theme", () => {
  it("follows the system until the user chooses, then keeps the choice in every window", async () => {
    await start({ colorScheme: "dark" });
    const main = await app.open();
    const settings = await app.open({ label: "settings", path: "/index.html?settings" });
    expect(await html(main)).toMatchObject({ theme: "dark", background: "rgb(14, 17, 21)", scheme: "dark" });
    expect(await settings.page.getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");
    expect(app.callsOf("set_app_theme").map((c) => c.args)).toEqual([{ theme: null }, { theme: null }]);
    await settings.page.screenshot({ path: artifactPath("settings-dark.png") });

    // The system turns light: both pages follow, nothing is stored.
    await main.page.emulateMedia({ colorScheme: "light" });
    await settings.page.emulateMedia({ colorScheme: "light" });
    await expect.poll(async () => (await html(main)).theme).toBe("light");
    expect(await html(main)).toMatchObject({ background: "rgb(243, 244, 246)", scheme: "light" });
    expect(await main.page.evaluate(() => localStorage.getItem("tessarine.theme"))).toBeNull();

    // The user picks Dark: stored, told to the native side and the other window.
    await settings.page.getByRole("button", { name: "Dark" }).click();
    await expect.poll(async () => (await html(main)).theme).toBe("dark");
    expect(await main.page.evaluate(() => localStorage.getItem("tessarine.theme"))).toBe("dark");
    expect(app.callsOf("set_app_theme").at(-1)!.args).toEqual({ theme: "dark" });
    expect(app.callsOf("plugin:event|emit").at(-1)!.args).toEqual({ event: "preferences-changed", payload: { theme: "dark" } });
    await settings.page.screenshot({ path: artifactPath("settings-dark-chosen.png") });

    // Later system changes no longer matter.
    await main.page.emulateMedia({ colorScheme: "light" });
    expect((await html(main)).theme).toBe("dark");

    await settings.page.getByRole("button", { name: "Light" }).click();
    await expect.poll(async () => (await html(main)).theme).toBe("light");
    await settings.page.screenshot({ path: artifactPath("settings-light.png") });
    expect(await main.problems()).toEqual([]);
    expect(await settings.problems()).toEqual([]);
  });

  it("treats a stored value other than light or dark as none", async () => {
    await start({ colorScheme: "dark" });
    const main = await app.open({ storage: { "tessarine.theme": "purple" } });
    expect((await html(main)).theme).toBe("dark");
    expect(app.callsOf("set_app_theme")[0].args).toEqual({ theme: null });
  });

  it("goes back to the system theme when the stored choice disappears", async () => {
    await start({ colorScheme: "dark" });
    const main = await app.open({ storage: { "tessarine.theme": "light" } });
    const other = await app.open({ label: "settings", path: "/index.html?settings" });
    expect((await html(main)).theme).toBe("light");
    await other.page.evaluate(() => localStorage.clear());
    await expect.poll(async () => (await html(main)).theme).toBe("dark");
  });
});
