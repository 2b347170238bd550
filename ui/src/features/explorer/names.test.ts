import { expect, test } from "vitest";

import { nameError } from "./names";
import { newFileTarget } from "./newFileTarget";

test.each([
  ["notes.md", null],
  ["a b", null],
  ["..hidden", null],
  ["../moved_out", "A name may not contain “/”"],
  ["sub/x", "A name may not contain “/”"],
  ["..", "“..” is not a name"],
  [".", "“.” is not a name"],
  ["line\nbreak", "A name may not contain control characters"],
  ["tab\there", "A name may not contain control characters"],
  ["nul\u0000", "A name may not contain control characters"],
  ["del\u007f", "A name may not contain control characters"],
])("%j", (name, error) => {
  expect(nameError(name)).toBe(error);
});

test("the New file dialog applies the rule to every name of its path", () => {
  expect(newFileTarget("/ws", "src/a.ts")).toEqual({ path: "/ws/src/a.ts" });
  expect(newFileTarget("/ws", "src/bad\nname.ts")).toEqual({ error: "A name may not contain control characters" });
});
