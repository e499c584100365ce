import { afterAll, describe, expect, it } from "vitest";

import { i18n, switchLanguage } from "../i18n";
import { processedTreeSelector, rootAtom } from "./atoms";
import { pageStore } from "./page";

describe("group rows and the language", () => {
  afterAll(() => switchLanguage("en"));

  it("renames the group rows at once when the language switches", async () => {
    i18n.addResourceBundle("de", "translation", { files: { other: "Andere Dateien" }, items: { smaller: "Kleinere Elemente" } });
    pageStore.set(rootAtom, {
      name: "/data",
      self_size: 30,
      total_size: 30,
      files_size: 10,
      hidden_size: 20,
      file_count: 2,
      hidden_count: 5,
      unreadable_count: 0,
      unreadable: false,
      privacy_protected: false,
      is_file: false,
      children: [],
    });
    const names = () => pageStore.get(processedTreeSelector)!.tree.children.map((c) => c.name);
    expect(names()).toEqual(["Other files", "Smaller items"]);
    await switchLanguage("de");
    expect(names()).toEqual(["Andere Dateien", "Kleinere Elemente"]);
  });
});
