import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { TestApp, type TestWindow } from "./harness/app";

let app: TestApp;
let win: TestWindow;

beforeEach(async () => {
  app = await TestApp.start();
  app.answer("set_app_theme", null);
  win = await app.open({ path: "/fixtures/kit.html" });
});
afterEach(async () => {
  await app?.close();
});

const focused = () => win.page.evaluate(() => document.activeElement?.textContent ?? document.activeElement?.tagName);
const rootInert = () => win.page.evaluate(() => document.getElementById("root")!.hasAttribute("inert"));

describe("ModalDialog", () => {
  it("moves focus in, keeps it inside with Tab and Shift+Tab, and gives it back on close", async () => {
    const opener = win.page.getByRole("button", { name: "Open dialog" });
    await opener.focus();
    await win.page.keyboard.press("Enter");
    const dialog = win.page.getByRole("dialog", { name: "Outer" });
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await focused()).toBe("Nest");
    expect(await rootInert()).toBe(true);

    await win.page.keyboard.press("Tab");
    expect(await focused()).toBe("Close outer");
    await win.page.keyboard.press("Tab");
    expect(await win.page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Name");
    await win.page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Close outer");

    await win.page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await win.page.evaluate(() => (window as unknown as { pageEscapes: number }).pageEscapes)).toBe(0);
    expect(await focused()).toBe("Open dialog");
    expect(await rootInert()).toBe(false);
    expect(await win.problems()).toEqual([]);
  });

  it("nests: the root stays inert until the last dialog closes, each returns focus", async () => {
    await win.page.getByRole("button", { name: "Open dialog" }).click();
    await win.page.getByRole("button", { name: "Nest" }).click();
    await expect.poll(() => win.page.getByRole("dialog", { name: "Inner" }).isVisible()).toBe(true);
    expect(await focused()).toBe("Close inner");
    // Escape closes only the innermost dialog.
    await win.page.keyboard.press("Escape");
    await expect.poll(() => win.page.getByRole("dialog").count()).toBe(1);
    expect(await focused()).toBe("Nest");
    expect(await rootInert()).toBe(true);
    await win.page.getByRole("button", { name: "Close outer" }).click();
    await expect.poll(() => win.page.getByRole("dialog").count()).toBe(0);
    expect(await rootInert()).toBe(false);
  });

  it("closes on a click on the overlay, not inside the dialog", async () => {
    await win.page.getByRole("button", { name: "Open dialog" }).click();
    await win.page.getByRole("heading", { name: "Outer" }).click();
    expect(await win.page.getByRole("dialog").count()).toBe(1);
    await win.page.mouse.click(5, 5);
    await expect.poll(() => win.page.getByRole("dialog").count()).toBe(0);
  });

  it("focuses a dialog without buttons itself and keeps Tab there", async () => {
    await win.page.getByRole("button", { name: "Open bare dialog" }).click();
    const isDialogFocused = () => win.page.evaluate(() => document.activeElement?.getAttribute("role"));
    await expect.poll(isDialogFocused).toBe("dialog");
    await win.page.keyboard.press("Tab");
    expect(await isDialogFocused()).toBe("dialog");
    await win.page.keyboard.press("Shift+Tab");
    expect(await isDialogFocused()).toBe("dialog");
  });

  it("leaves a root that was inert before inert after closing", async () => {
    await win.page.evaluate(() => document.getElementById("root")!.setAttribute("inert", ""));
    await win.page.evaluate(() => (document.querySelector("button") as HTMLButtonElement).click());
    await expect.poll(() => win.page.getByRole("dialog").count()).toBe(1);
    await win.page.keyboard.press("Escape");
    await expect.poll(() => win.page.getByRole("dialog").count()).toBe(0);
    expect(await rootInert()).toBe(true);
  });
});

describe("LoadingText and Spinner", () => {
  it("swaps texts: the old one leaves and is removed once the new one has come in", async () => {
    const box = win.page.getByTestId("loading-text");
    expect(await box.locator("span span").allTextContents()).toEqual(["first"]);
    // Both texts are there only while the swap runs: it stands still until finished.
    await win.freezeAnimations();
    await win.page.getByRole("button", { name: "Change text" }).click();
    await expect.poll(() => box.locator(".loading-text-out").count()).toBe(1);
    expect(await box.locator("span span").allTextContents()).toEqual(["first", "second"]);
    await win.finishAnimations();
    await expect.poll(() => box.locator("span span").allTextContents()).toEqual(["second"]);
  });

  it("shows the loading text by default and a not-allowed disabled button", async () => {
    await expect.poll(() => win.page.getByText("Loading...").isVisible()).toBe(true);
    const cursor = await win.page.getByRole("button", { name: "Disabled" }).evaluate((b) => getComputedStyle(b).cursor);
    expect(cursor).toBe("not-allowed");
  });
});

describe("PathText on two lines", () => {
  it("fits the box as drawn, whose width is not a whole number of pixels", async () => {
    const box = win.page.getByTestId("path-box");
    // A box a fraction of a pixel narrower than the first two components on
    // one line, where its width rounded to whole pixels would hold them (the
    // letters spaced until it does): they go on two lines as drawn, so the
    // rest is shortened to keep to two.
    const line = await box.evaluate((element) => {
      const text = element.querySelector<HTMLElement>(".path-text")!;
      for (let spacing = 0; spacing < 64; spacing++) {
        element.style.letterSpacing = `${spacing / 640}px`;
        element.style.width = "1000px";
        const pieces = text.querySelectorAll(".path-piece");
        const first = pieces[0].getBoundingClientRect();
        const whole = pieces[1].getBoundingClientRect().right - first.left;
        element.style.width = `${whole - 0.1}px`;
        if (text.clientWidth >= whole) return first.height;
      }
      return null;
    });
    expect(line, "a box whose rounded width holds what it does not").not.toBeNull();
    const text = box.locator(".path-text");
    const height = () => text.evaluate((e) => e.getBoundingClientRect().height);
    await expect.poll(height).toBeLessThanOrEqual(2 * line! + 0.5);
    expect(await text.locator(".path-piece").first().textContent()).toBe("/tmp");
    expect(await text.locator(".path-piece").last().textContent()).toBe("/Côte d'Azur 2024");
  });
});

describe("PathText on two lines, with a folder name of many words", () => {
  const NAME = "Sauvegardes et exports des appareils photo de toute la famille";
  const COMPONENTS = ["/tmp", "/tessarine-e2e-round-gli_39ft", "/home", "/user", "/Photos de vacances", "/Côte d'Azur 2024"];

  /** How the path stands in the box `width` px wide, its text at `zoom` times its size, in the page language `lang`. */
  const layout = (width: number, zoom: number, lang: string) =>
    win.page.getByTestId("long-path-box").evaluate(
      async (box, [width, zoom, lang]) => {
        document.documentElement.lang = lang as string;
        document.documentElement.dir = lang === "ar" ? "rtl" : "ltr";
        (box.style as unknown as Record<string, string>).zoom = String(zoom);
        box.style.width = `${width}px`;
        const text = box.querySelector<HTMLElement>(".path-text")!;
        // Fitted again after the resize: two frames.
        for (let i = 0; i < 3; i++) await new Promise((done) => requestAnimationFrame(done));
        const line = parseFloat(getComputedStyle(text).lineHeight);
        const pieces = [...text.querySelectorAll<HTMLElement>(".path-piece")];
        // Each word of the last piece on one line: its characters' boxes share one top.
        const last = pieces[pieces.length - 1];
        const node = last.firstChild!;
        const drawn = node.textContent!;
        const brokenWords: string[] = [];
        for (const match of drawn.matchAll(/[^ ]+/g)) {
          const range = document.createRange();
          range.setStart(node, match.index!);
          range.setEnd(node, match.index! + match[0].length);
          const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (tops.size > 1) brokenWords.push(match[0].replaceAll("\u00ad", ""));
        }
        return {
          pieces: pieces.map((p) => (p.textContent ?? "").replaceAll("\u00ad", "")),
          wholeLeading: pieces.slice(0, -1).every((p) => p.getBoundingClientRect().height < 1.5 * line * zoom),
          lines: Math.round(text.getBoundingClientRect().height / (line * zoom)),
          brokenWords,
          wordsFit: drawn.split(" ").every((w) => !w.includes("\u00ad")),
        };
      },
      [width, zoom, lang] as const,
    );

  it("keeps whole leading components, then an ellipsis, then the folder's name, whole where two lines hold it, in every language", async () => {
    const seen = new Map<string, string[]>();
    for (const width of [240, 330, 420, 640]) {
      for (const zoom of [1, 2]) {
        for (const lang of ["en", "de", "fr", "ja", "ar"]) {
          const tag = `${width} px, zoom ${zoom}, ${lang}`;
          const got = await layout(width, zoom, lang);
          // Never more than the two lines asked for.
          expect(got.lines, tag).toBeLessThanOrEqual(2);
          const name = got.pieces[got.pieces.length - 1];
          if (name !== `/${NAME}`) {
            // Too long for the lines even after "/…": cut in its middle, its start and its end kept.
            const [start, end] = name.slice(1).split("…");
            expect(NAME.startsWith(start) && NAME.endsWith(end) && start.length > 0, `${tag}: ${name}`).toBe(true);
            expect(got.pieces.slice(0, -1), tag).toEqual(["/…"]);
          }
          const leading = got.pieces.slice(0, -1);
          const cut = leading.indexOf("/…");
          const kept = cut < 0 ? leading : leading.slice(0, cut);
          expect(kept, tag).toEqual(COMPONENTS.slice(0, kept.length));
          if (cut >= 0) expect(cut, tag).toBe(leading.length - 1);
          else expect(kept, tag).toEqual(COMPONENTS);
          expect(got.wholeLeading, tag).toBe(true);
          if (got.wordsFit) expect(got.brokenWords, tag).toEqual([]);
          // The path text is the same in every language: only the width tells.
          const key = `${width}-${zoom}`;
          if (seen.has(key)) expect(got.pieces, tag).toEqual(seen.get(key));
          else seen.set(key, got.pieces);
        }
      }
    }
    expect(await win.problems()).toEqual([]);
  });

  it("copies a name drawn cut and broken as the whole path, without the breaks it is drawn with", async () => {
    // So narrow that the name is cut in its middle, and what is left of it
    // breaks inside, at soft hyphens: the widest such box below 130 px.
    const box = win.page.getByTestId("long-path-box");
    const brokenInside = () => box.evaluate((b) => ([...b.querySelectorAll(".path-piece")].pop()?.textContent ?? "").includes("\u00ad"));
    let width = 130;
    for (; width >= 40; width -= 5) {
      await layout(width, 1, "en");
      if (await brokenInside()) break;
    }
    expect(width).toBeGreaterThanOrEqual(40);
    const copied = await box.evaluate((box) => {
      const piece = [...box.querySelectorAll(".path-piece")].pop()!;
      const range = document.createRange();
      range.setStart(piece.firstChild!, 1);
      range.setEnd(piece.firstChild!, piece.firstChild!.textContent!.length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
      let written = "";
      window.addEventListener("copy", (e) => (written = e.clipboardData!.getData("text/plain")), { once: true });
      document.execCommand("copy");
      return { selected: getSelection()!.toString(), written };
    });
    expect(copied.selected).toContain("\u00ad");
    expect(copied.written).toBe(`${COMPONENTS.join("")}/${NAME}`);
  });

  it("copies a path drawn shortened whole, as a triple click selects it, never its ellipsis", async () => {
    for (const lang of ["en", "fr", "ja", "ar"]) {
      await layout(260, 1, lang);
      const copied = await win.page.getByTestId("long-path-box").evaluate((box) => {
        const path = box.querySelector<HTMLElement>(".path-text")!;
        const range = document.createRange();
        range.selectNodeContents(box);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
        let written = "";
        window.addEventListener("copy", (e) => (written = e.clipboardData!.getData("text/plain")), { once: true });
        document.execCommand("copy");
        return { drawn: path.textContent ?? "", written };
      });
      expect(copied.drawn, lang).toContain("…");
      expect(copied.written.trim(), lang).toBe(`${COMPONENTS.join("")}/${NAME}`);
    }
  });
});
