import { describe, expect, test } from "vitest";

import { SuggestionCache, cacheKey, mayFire, nextWord, postProcess, userPrompt } from "./suggest";

const spaces2 = { kind: "spaces" as const, width: 2 };
const tabs = { kind: "tabs" as const };

describe("post-processing, one rule per row", () => {
  test.each([
    ["a fenced answer is unwrapped", "```ts\nfoo()\n```", "x = ", "", spaces2, "foo()"],
    ["the cursor marker goes", "<|cursor|>bar", "x = ", "", spaces2, "bar"],
    ["the typed part of the word is not repeated", "console.log", "cons", "", spaces2, "ole.log"],
    ["at most six lines", "a\nb\nc\nd\ne\nf\ng\nh", "", "", spaces2, "a\nb\nc\nd\ne\nf"],
    ["the start of the suffix is not repeated", "foo(a, b)", "x = ", "(a, b)", spaces2, "foo"],
    ["the line's indent is not repeated", "    return 1", "  {\n    ", "", spaces2, "return 1"],
    ["an answer repeating the current line is empty", "  let x = 1", "  let x = 1", "", spaces2, ""],
    ["trailing white space goes", "done  \n\n", "x = ", "", spaces2, "done"],
    ["text already in the prefix is empty", "const value = compute(alpha, beta)", "const value = compute(alpha, beta)\nfoo();\n", "", spaces2, ""],
    ["after an opening bracket a block starts on a new line", "  a();\n}", "function f() {", "", spaces2, "\n  a();\n}"],
    ["a closer after a semicolon starts on a new line", "}", "  a();", "", spaces2, "\n}"],
    ["several lines before other text keep only the first", "foo(1);\nbar(2);\nbaz(3);", "x = ", "x)", spaces2, "foo(1);"],
    ["tabs become the file's space unit", "a {\n\tb\n}", "", "", { kind: "spaces" as const, width: 4 }, "a {\n    b\n}"],
    ["spaces become tabs in a tab file", "a {\n    b\n        c", "", "", tabs, "a {\n\tb\n\t\tc"],
    ["a closing line is re-indented one unit out", "if (x) {\n    a();\n    }", "", "", { kind: "spaces" as const, width: 4 }, "if (x) {\n    a();\n}"],
  ])("%s", (_, answer, prefix, suffix, indent, out) => expect(postProcess(answer, prefix, suffix, indent)).toBe(out));
});

test.each([
  ["", 0, false],
  ["ab", 2, true],
  ["a", 1, false], // fewer than two non-blank characters before the cursor
  ["x = foo", 4, false], // right before an identifier character
  ["x = $a", 4, false],
  ["x = (a)", 5, false],
  ["x = ()", 5, true],
])("may %j fire at %i", (doc, cursor, fires) => expect(mayFire(doc, cursor)).toBe(fires));

test("the cache keeps 32 entries and evicts the least recently used", () => {
  const cache = new SuggestionCache();
  for (let i = 0; i < 32; i += 1) cache.set(`k${i}`, `v${i}`);
  expect(cache.get("k0")).toBe("v0"); // k0 is now the most recent
  cache.set("k32", "v32");
  expect(cache.has("k1")).toBe(false);
  expect(cache.has("k0")).toBe(true);
  expect(cache.has("k32")).toBe(true);
  expect(cacheKey("ts", "p".repeat(600), "s".repeat(200))).toBe(`ts${"p".repeat(512)} ${"s".repeat(128)}`);
});

test("the prompt and the next word", () => {
  expect(userPrompt({ path: "/a.ts", language: "ts", indent: spaces2, prefix: "P", suffix: "S" })).toBe(
    "File: /a.ts\nLanguage: ts\nIndent: 2 spaces\n\nPREFIX:\n<<<\nP\n>>>\n\nSUFFIX:\n<<<\nS\n>>>\n\nOutput the text to insert at the cursor.",
  );
  expect(userPrompt({ prefix: "P", suffix: "S" }).startsWith("PREFIX:")).toBe(true);
  expect([nextWord("foo bar"), nextWord(" bar baz"), nextWord("(x)"), nextWord("   ")]).toEqual(["foo", " bar", "(", "   "]);
});
