import { HighlightStyle } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { describe, expect, test } from "vitest";

import { EDITOR_SCHEME_IDS } from "../../kit/theme";
import { BUILT_PALETTES, buildScheme, loadScheme, schemeSource } from "./schemes";

const flat = (ext: unknown): unknown[] => (Array.isArray(ext) ? ext.flatMap(flat) : [ext]);

describe("editor colour schemes", () => {
  test("all sixteen exist: eight built from palettes, eight from packages", async () => {
    expect(EDITOR_SCHEME_IDS).toHaveLength(16);
    expect(EDITOR_SCHEME_IDS.filter((id) => schemeSource(id) === "built")).toEqual(Object.keys(BUILT_PALETTES));
    const loaded = await Promise.all(EDITOR_SCHEME_IDS.map(loadScheme));
    for (const ext of loaded) expect(flat(ext).length).toBeGreaterThan(0);
    // None falls back to another scheme's extension.
    expect(new Set(loaded).size).toBe(16);
  });

  test("the builder colours keywords, strings and comments from the palette", () => {
    const style = flat(buildScheme(BUILT_PALETTES.torvanel!))
      .map((e) => (e as { value?: unknown }).value)
      .find((v): v is HighlightStyle => v instanceof HighlightStyle);
    expect(style).toBeDefined();
    const css = style!.module!.getRules();
    const ruleFor = (tag: Parameters<HighlightStyle["style"]>[0][number]) => {
      const cls = style!.style([tag]);
      return css.split("}").find((r) => cls && r.includes(`.${cls.split(" ")[0]}`)) ?? "";
    };
    expect(ruleFor(tags.keyword)).toContain("#c4b5fd");
    expect(ruleFor(tags.string)).toContain("#f472b6");
    expect(ruleFor(tags.comment)).toMatch(/#6b6a8f.*italic|italic.*#6b6a8f/);
    expect(ruleFor(tags.heading)).toContain("bold");
  });
});
