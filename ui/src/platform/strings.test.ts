import { expect, test } from "vitest";

import { visibleName } from "./strings";

test.each([
  ["a plain name", "report final.txt", "report final.txt"],
  ["right-to-left override", "evil\u202Etxt.exe", "evil<U+202E>txt.exe"],
  ["isolates and marks", "a\u2067b\u2069\u200Fc\u061C", "a<U+2067>b<U+2069><U+200F>c<U+061C>"],
  ["embeddings and pop", "\u202Ax\u202B\u202C", "<U+202A>x<U+202B><U+202C>"],
  ["a newline, a tab and DEL", "two\nlines\tand\u007F", "two<U+000A>lines<U+0009>and<U+007F>"],
  ["a C1 control", "next\u0085line", "next<U+0085>line"],
  ["letters of a right-to-left script stay", "שלום.txt", "שלום.txt"],
])("%s shows as %j", (_, name, shown) => expect(visibleName(name)).toBe(shown));
