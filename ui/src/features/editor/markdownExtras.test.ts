import { expect, test } from "vitest";

import { markdownCodeLanguages } from "./markdownMode";
import { SYNTAX_MODES } from "./modes";
import { taskToggleAt, urlAt } from "./markdownExtras";

test.each([
  ["see https://a.example/x.", 6, "https://a.example/x"],
  ["(http://b.example/p?q=1)", 5, "http://b.example/p?q=1"],
  ["[x](https://c.example/a)", 10, "https://c.example/a"],
  ["ftp://no.example", 3, null],
  ["text https://d.example", 2, null],
])("the URL under %j at %i", (line, offset, url) => expect(urlAt(line, offset)).toBe(url));

test.each([
  ["- [ ] todo", 3, { at: 3, insert: "x" }],
  ["* [x] done", 2, { at: 3, insert: " " }],
  ["12) [X] done", 7, { at: 5, insert: " " }],
  ["+ [ ] edge", 5, { at: 3, insert: "x" }],
  ["- [ ] far", 7, null],
  ["-[ ] no space", 2, null],
  ["text [ ] no marker", 6, null],
])("the task box of %j at %i", (line, offset, toggle) => expect(taskToggleAt(line, offset)).toEqual(toggle));

test("fences use every mode but Markdown and theme files; a mode that is no language says so", async () => {
  const names = markdownCodeLanguages(SYNTAX_MODES).map((d) => d.name);
  expect(names).toHaveLength(SYNTAX_MODES.length - 2);
  expect(names).not.toContain("Markdown");
  const [broken] = markdownCodeLanguages([{ name: "Odd", extensions: ["odd"], load: async () => [] }]);
  await expect(broken!.load()).rejects.toThrow("Odd is not usable inside markdown fences");
  const rust = markdownCodeLanguages(SYNTAX_MODES).find((d) => d.name === "Rust")!;
  expect((await rust.load()).language.name).toBe("rust");
  const yaml = markdownCodeLanguages(SYNTAX_MODES).find((d) => d.name === "YAML")!;
  expect((await yaml.load()).language).toBeDefined();
});
