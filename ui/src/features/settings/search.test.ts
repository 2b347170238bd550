import { describe, expect, test } from "vitest";

import { pageOfSection, SETTINGS_PAGES, SETTINGS_ROWS } from "./catalogue";
import { highlightSpan, nothingMatches, searchSettings, searchTokens } from "./search";

const brief = (q: string) => searchSettings(q).map((r) => [r.title, r.score, r.location]);

describe("settings search", () => {
  test.each([
    [
      "font",
      [
        ["Code font size", 150, "Appearance · Code"],
        ["Font size", 150, "Terminal · Text"],
        ["Font family", 150, "Terminal · Text"],
        ["Font ligatures", 150, "Terminal · Text"],
        ["Appearance", 60, "Settings"],
        ["Terminal", 60, "Settings"],
      ],
    ],
    [
      "shell",
      [
        ["Shell", 250, "Terminal · Shell"],
        ["Command execution timeout", 60, "Permissions & Rules · Execution Safety"],
        ["Terminal", 60, "Settings"],
      ],
    ],
    ["cursor blink", [["Blinking cursor", 300, "Terminal · Cursor"]]],
    // Every word is in both the page's and the row's terms: a tie, the page first.
    [
      "push to talk",
      [
        ["Voice & Speech", 180, "Settings"],
        ["Activation mode", 180, "Voice & Speech · Dictation"],
      ],
    ],
    // Inside a word a title hit weighs its plain 100; "SHELL" is the same query.
    [
      "  SHELL ",
      [
        ["Shell", 250, "Terminal · Shell"],
        ["Command execution timeout", 60, "Permissions & Rules · Execution Safety"],
        ["Terminal", 60, "Settings"],
      ],
    ],
    ["zzzz", []],
    ["   ", []],
    ["!!", []],
  ])("%j gives the golden results", (query, expected) => {
    expect(brief(query)).toEqual(expected);
  });

  test("a two-word query lists only candidates matching both words", () => {
    const both = searchSettings("terminal cursor");
    expect(both.map((r) => r.title)).toEqual(["Terminal", "Cursor style", "Blinking cursor"]);
    const cursor = new Set(searchSettings("cursor").map((r) => r.title));
    const terminal = new Set(searchSettings("terminal").map((r) => r.title));
    for (const r of both) expect(cursor.has(r.title) && terminal.has(r.title)).toBe(true);
  });

  test("tokens are runs of letters, digits and / $ & ' _", () => {
    expect(searchTokens("Push-to-talk, a/b $x don't snake_case é9")).toEqual(["push", "to", "talk", "a/b", "$x", "don't", "snake_case", "é9"]);
  });

  test.each([
    ["Blinking cursor", ["cursor", "blink"], { start: 0, length: 5 }],
    ["Code font size", ["size", "font"], { start: 5, length: 4 }],
    // A tie at the same place goes to the first token.
    ["Font family", ["fon", "font"], { start: 0, length: 3 }],
    ["Font family", ["font", "fon"], { start: 0, length: 4 }],
    ["Shell", ["zsh"], null],
  ])("the highlight of %j for %j", (title, tokens, span) => {
    expect(highlightSpan(title, tokens)).toEqual(span);
  });

  test("the empty text names the trimmed query", () => {
    expect(nothingMatches("  qq zz ")).toBe("Nothing matches “qq zz”.");
  });

  test("every row belongs to a page of the catalogue and row keys are unique", () => {
    const ids = new Set(SETTINGS_PAGES.map((p) => p.id));
    expect(SETTINGS_ROWS.every((r) => ids.has(r.page))).toBe(true);
    expect(new Set(SETTINGS_ROWS.map((r) => r.key)).size).toBe(SETTINGS_ROWS.length);
  });
});

describe("sections reach their pages", () => {
  test.each([
    ["extensions", "MCP Servers"],
    ["cli", "About"],
    ["bogus", "General"],
    [null, "General"],
    ["providers", "Models & Keys"],
    ["memory", "Bots & Memory"],
    ["agents", "Notifications"],
    ["plugins", "Plugins"],
    ["voice", "Voice & Speech"],
  ])("%j shows %s", (section, label) => {
    expect(pageOfSection(section).label).toBe(label);
  });
});
