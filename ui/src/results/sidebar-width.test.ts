import { describe, expect, it } from "vitest";

import { chosenSidebarWidth, clampSidebarWidth, sidebarWidth, widthAfterKey, widthAtPointer } from "./sidebar-width";

describe("sidebar width", () => {
  it.each([
    // [case, stored text, window width, width shown]
    ["stored width fits", "500", 1200, 500],
    ["stored width too wide for the window", "1000", 1200, 880],
    ["narrow window: the minimum wins", "1000", 500, 300],
    ["stored width below the minimum", "120", 1200, 300],
    ["fractions are rounded", "450.6", 1200, 451],
    ["nothing stored", null, 1200, 420],
    ["letters", "wide", 1200, 420],
    ["zero", "0", 1200, 420],
    ["negative", "-50", 1200, 420],
    ["empty text", "", 1200, 420],
    ["default clamped in a small window", null, 700, 380],
    ["window exactly 620 px", null, 620, 300],
    ["nothing stored, a wide window: 30 % of it", null, 1920, 576],
    ["nothing stored, a very wide window: at most 640", null, 3840, 640],
    ["a stored width stays as set in a wide window", "380", 1920, 380],
  ])("%s", (_case, stored, innerWidth, expected) => {
    expect(sidebarWidth(chosenSidebarWidth(stored), innerWidth)).toBe(expected);
  });

  it("clamps to 300 and to the window width less 320", () => {
    expect(clampSidebarWidth(10, 1200)).toBe(300);
    expect(clampSidebarWidth(5000, 1200)).toBe(880);
    expect(clampSidebarWidth(5000, 600)).toBe(300);
  });

  it.each([
    // [case, key, shift, rtl, width after]
    ["Right grows", "ArrowRight", false, false, 436],
    ["Shift+Right grows by 64", "ArrowRight", true, false, 484],
    ["Left shrinks", "ArrowLeft", false, false, 404],
    ["right-to-left: Left grows", "ArrowLeft", false, true, 436],
    ["right-to-left: Shift+Right shrinks by 64", "ArrowRight", true, true, 356],
    ["other keys do nothing", "ArrowUp", false, false, null],
    ["Enter does nothing", "Enter", true, true, null],
  ])("%s", (_case, key, shift, rtl, expected) => {
    expect(widthAfterKey(420, key, shift, rtl, 1200)).toBe(expected);
  });

  it("stops key steps at both limits", () => {
    expect(widthAfterKey(300, "ArrowLeft", true, false, 1200)).toBe(300);
    expect(widthAfterKey(870, "ArrowRight", true, false, 1200)).toBe(880);
  });

  it("measures a drag from the start edge, which is the right edge in right-to-left documents", () => {
    const box = { left: 0, right: 420 };
    expect(widthAtPointer(500, box, false, 1200)).toBe(500);
    expect(widthAtPointer(50, box, false, 1200)).toBe(300);
    expect(widthAtPointer(1190, box, false, 1200)).toBe(880);
    const rtlBox = { left: 780, right: 1200 };
    expect(widthAtPointer(700, rtlBox, true, 1200)).toBe(500);
    expect(widthAtPointer(1100, rtlBox, true, 1200)).toBe(300);
  });
});
