import { expect, test } from "vitest";

import { keepInside, relativeTo } from "./EditorMenu";

test.each([
  ["/w", "/w/src/a.ts", "src/a.ts"],
  ["/w/", "/w/a.ts", "a.ts"],
  ["/w", "/w", "."],
  ["/w", "/wx/a.ts", null],
  [null, "/w/a.ts", null],
])("%s holds %s as %s", (root, path, relative) => expect(relativeTo(root, path)).toBe(relative));

test.each([
  ["inside stays", { x: 10, y: 10 }, { right: 230, bottom: 400 }, 1, { x: 10, y: 10 }],
  ["past the bottom moves up", { x: 10, y: 500 }, { right: 230, bottom: 1100 }, 1, { x: 10, y: 500 - 108 }],
  ["past the right moves left", { x: 900, y: 10 }, { right: 1130, bottom: 400 }, 1, { x: 900 - 138, y: 10 }],
  // Under a zoom of 2 the overflow in viewport pixels is half as many CSS pixels.
  ["zoomed", { x: 10, y: 400 }, { right: 460, bottom: 1208 }, 2, { x: 10, y: 400 - 108 }],
  ["never above the top", { x: 10, y: 50 }, { right: 230, bottom: 2000 }, 1, { x: 10, y: 0 }],
])("a menu %s", (_, at, rect, scale, expected) => expect(keepInside(at, rect, { width: 1000, height: 1000 }, scale)).toEqual(expected));
