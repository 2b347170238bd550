import { expect, test } from "vitest";

import { relativeTo } from "./EditorMenu";

test.each([
  ["/w", "/w/src/a.ts", "src/a.ts"],
  ["/w/", "/w/a.ts", "a.ts"],
  ["/w", "/w", "."],
  ["/w", "/wx/a.ts", null],
  [null, "/w/a.ts", null],
])("%s holds %s as %s", (root, path, relative) => expect(relativeTo(root, path)).toBe(relative));
